/*
 * Thesaurus JSON is parsed into a sorted map of entries, which is then indexed by each term's
 * first character and used to write synonyms and scenario phrases into a chunk's caption. Parsing
 * runs on one reader that is passed down by reference; where a value may have two shapes, copies
 * of the reader try it and the original moves on only after a match. The constructor builds its
 * term list and index once, as views and pointers into the map, so the map must not change
 * afterwards. Enriching only reads these members: it collects the terms in the head, keeps the
 * longest, gathers their values and replaces the text last.
 */
#include "toolkit/jp_law_thesaurus/jp_law_thesaurus.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/embedded.hpp"
#include "base/json_reader.hpp"

TAVU_EMBEDDED(jp_law_thesaurus_json);

namespace toolkit::jp_law_thesaurus {
namespace {

using base::expected;
using base::unexpected;
using base::json::Error;
using base::json::Reader;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "賃料" is 6 bytes but 2
// characters. Stray continuation bytes add nothing.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Bytes of the UTF-8 character whose lead byte is `lead`.
size_t char_bytes(unsigned char lead) {
  // The E8 that starts 賃 gives 3. A continuation byte in lead position gives 1, so malformed text
  // still yields a usable key.
  return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// The bytes of the first `limit` characters of `s`.
std::string_view head_of(std::string_view s, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // The cut falls on the lead byte of character `limit` + 1, so the last kept character retains
    // its continuation bytes. A text with no more than `limit` characters is returned whole below.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && chars++ == limit)
      return s.substr(0, i);
  }
  return s;
}

expected<void, Error> read_strings(Reader& r, std::vector<std::string>& out) {
  if (r.peek_ws() != '[') return unexpected(r.invalid_type("a sequence"));
  // Takes one level of the nesting budget, which leave() gives back after the closing bracket.
  // Error returns skip leave() because parsing stops with that reader.
  if (auto ok = r.enter(); !ok) return ok;
  r.eat();
  for (bool first = true;;) {
    auto more = r.next_element(first);
    if (!more) return unexpected(more.error());
    if (!*more) break;
    std::string s;
    if (auto ok = r.read_string(s, "a string"); !ok) return ok;
    out.push_back(std::move(s));
  }
  if (auto ok = r.end_seq(); !ok) return ok;
  r.leave();
  return {};
}

// Reads one value of any shape fully, so malformed JSON gives the faults of a full read; the
// nesting budget bounds the recursion.
expected<void, Error> read_any(Reader& r) {
  const int c = r.peek_ws();
  if (c == '[' || c == '{') {
    if (auto ok = r.enter(); !ok) return ok;
    r.eat();
    bool first = true;
    if (c == '[') {
      for (;;) {
        auto more = r.next_element(first);
        if (!more) return unexpected(more.error());
        if (!*more) break;
        if (auto ok = read_any(r); !ok) return ok;
      }
      if (auto ok = r.end_seq(); !ok) return ok;
    } else {
      for (std::string key;;) {
        auto more = r.next_key(first, key);
        if (!more) return unexpected(more.error());
        if (!*more) break;
        if (auto ok = r.colon(); !ok) return ok;
        if (auto ok = read_any(r); !ok) return ok;
      }
      if (auto ok = r.end_map(); !ok) return ok;
    }
    r.leave();
    return {};
  }
  if (c == '"') {
    std::string s;
    return r.read_string(s, "any value");
  }
  if (c == 't' || c == 'f') {
    auto b = r.read_bool("any value");
    if (!b) return unexpected(b.error());
    return {};
  }
  if (c == 'n') return r.read_null("any value");
  // Whatever matched no branch above ends here, including end of input and stray characters, so
  // the number reader reports the fault.
  auto n = r.read_number("any value");
  if (!n) return unexpected(n.error());
  return {};
}

// One entry object; any fault means the value is not an entry.
bool read_entry(Reader& r, ThesaurusEntry& entry) {
  if (r.peek_ws() != '{') return false;
  bool has_category = false, has_synonyms = false, has_scenarios = false, has_mode = false;
  // Returns true on the first sighting of a key and false on a repeat.
  auto once = [](bool& seen) {
    if (seen) return false;
    seen = true;
    return true;
  };
  auto ok = base::json::read_members(r, [&](const std::string& key) -> expected<void, Error> {
    // The texts of these errors are lost, because the function reduces its result to a bool;
    // read_value gives the message instead.
    auto dup = unexpected(base::json::data_error("duplicate field"));
    if (key == "category") {
      if (!once(has_category)) return dup;
      return r.read_string(entry.category, "a string");
    }
    if (key == "synonyms") {
      if (!once(has_synonyms)) return dup;
      return read_strings(r, entry.synonyms);
    }
    if (key == "scenarios") {
      if (!once(has_scenarios)) return dup;
      return read_strings(r, entry.scenarios);
    }
    if (key == "enrich_mode") {
      if (!once(has_mode)) return dup;
      std::string mode;
      if (auto got = r.read_string(mode, "a string"); !got) return got;
      if (mode == "both") {
        entry.enrich_mode = EnrichMode::kBoth;
      } else if (mode == "literal_only") {
        entry.enrich_mode = EnrichMode::kLiteralOnly;
      } else if (mode == "scenario_only") {
        entry.enrich_mode = EnrichMode::kScenarioOnly;
      } else {
        return unexpected(base::json::data_error("unknown variant"));
      }
      return {};
    }
    // Unknown keys are passed over, so an entry may carry extra members of any shape.
    return r.skip();
  });
  // `category` is the one required member: {"synonyms":[]} reads without a fault and is still no
  // entry. A missing `enrich_mode` leaves kBoth.
  return ok && has_category;
}

// The value of one term: true for an entry (tried first), false for a comment string. Malformed
// JSON fails with the reader's own fault.
expected<bool, Error> read_value(Reader& r, ThesaurusEntry& entry) {
  // This copy runs over the whole value first. A syntax fault such as a trailing comma is thus
  // reported where it stands, not as a value of the wrong shape, and `after` marks where the value
  // ends.
  Reader after = r;
  if (auto ok = read_any(after); !ok) return unexpected(ok.error());
  // A failed attempt moves only this copy, so `r` still stands at the value for the string test
  // below.
  Reader probe = r;
  if (read_entry(probe, entry)) {
    r = probe;
    return true;
  }
  if (r.peek_ws() == '"') {
    r = after;
    return false;
  }
  // Placed at the end of the value: for {"entries":{"a":5}} that is column 17, just after the 5.
  return unexpected(after.fix(
      base::json::data_error("data did not match any variant of untagged enum ThesaurusValue")));
}

expected<void, Error> read_entries(Reader& r, std::map<std::string, ThesaurusEntry>& entries) {
  if (r.peek_ws() != '{') return unexpected(r.invalid_type("a map"));
  return base::json::read_members(r, [&](const std::string& term) -> expected<void, Error> {
    // Fresh for each row, so fields half filled by a value that turns out to be no entry are
    // dropped with it.
    ThesaurusEntry entry;
    auto is_entry = read_value(r, entry);
    if (!is_entry) return unexpected(is_entry.error());
    if (*is_entry) {
      // The last row of a term wins, and replaces the earlier entry entirely without merging.
      entries.insert_or_assign(term, std::move(entry));
    } else {
      entries.erase(term);  // a later comment row replaces an earlier entry of that key
    }
    return {};
  });
}

expected<void, Error> read_file(Reader& r, std::string& name,
                                std::map<std::string, ThesaurusEntry>& entries) {
  if (r.peek_ws() != '{') return unexpected(r.invalid_type("struct ThesaurusFile"));
  if (auto ok = r.enter(); !ok) return ok;
  r.eat();
  bool has_name = false, has_comment = false, has_entries = false;
  for (bool first = true;;) {
    std::string key;
    auto more = r.next_key(first, key);
    if (!more) return unexpected(more.error());
    if (!*more) break;
    // Unknown keys get no flag, so they may repeat and are skipped.
    bool* seen = key == "name"      ? &has_name
                 : key == "comment" ? &has_comment
                 : key == "entries" ? &has_entries
                                    : nullptr;
    // Tested before the colon is read, so the position is the end of the repeated key.
    if (seen != nullptr && *seen) {
      return unexpected(r.fix(base::json::data_error("duplicate field `" + key + "`")));
    }
    if (seen != nullptr) *seen = true;
    if (auto ok = r.colon(); !ok) return ok;
    expected<void, Error> ok;
    if (key == "name") {
      ok = r.read_string(name, "a string");
    } else if (key == "comment") {
      // Read as a string and dropped; a comment of another type fails the parse.
      std::string comment;
      ok = r.read_string(comment, "a string");
    } else if (key == "entries") {
      ok = read_entries(r, entries);
    } else {
      ok = r.skip();
    }
    if (!ok) return ok;
  }
  if (auto ok = r.end_map(); !ok) return ok;
  r.leave();
  // Only `entries` is required. Without a `name` the string stays empty.
  if (!has_entries) return unexpected(r.fix(base::json::data_error("missing field `entries`")));
  return r.end();
}

}  // namespace

ThesaurusEnricher::ThesaurusEnricher(std::string name,
                                     std::map<std::string, ThesaurusEntry> entries)
    : name_(std::move(name)), entries_(std::move(entries)) {
  terms_.reserve(entries_.size());
  for (const auto& [term, entry] : entries_) {
    // Position in terms_, which follows the map's byte order; enrich relies on this when it sorts
    // hits by index.
    const auto k = static_cast<uint32_t>(terms_.size());
    if (term.empty()) {
      empty_term_ = k;  // a substring of every head
    } else {
      // The key is a view of the map's own key string. For a malformed term shorter than its lead
      // byte announces, substr stops at the end.
      by_first_char_[std::string_view(term).substr(0,
                                                   char_bytes(static_cast<unsigned char>(term[0])))]
          .push_back(k);
    }
    terms_.push_back({term, char_count(term), &entry});
  }
}

base::expected<ThesaurusEnricher, std::string> ThesaurusEnricher::from_json(std::string_view text) {
  Reader r(text);
  std::string name;
  std::map<std::string, ThesaurusEntry> entries;
  if (auto ok = read_file(r, name, entries); !ok) {
    return unexpected("parse thesaurus json: " + ok.error().text());
  }
  // The result owns all its strings, so `text` need not outlive the call.
  return ThesaurusEnricher(std::move(name), std::move(entries));
}

std::string_view ThesaurusEnricher::builtin_text() {
  return TAVU_EMBEDDED_DATA(jp_law_thesaurus_json);
}

ThesaurusEnricher ThesaurusEnricher::builtin() {
  auto t = from_json(builtin_text());
  if (!t) {
    std::fprintf(stderr, "bundled thesaurus must parse: %s\n", t.error().c_str());
    std::abort();
  }
  return std::move(t).value();
}

bool ThesaurusEnricher::enrich(core::Chunk& chunk) const {
  const std::string& text = chunk.text;
  const std::string_view head = head_of(text, kHeadChars);
  // Every term that occurs, overlaps included: at each byte of the head, the terms whose first
  // character starts there. Stepping by bytes finds what a plain substring search finds, also in
  // text that is not well-formed UTF-8.
  std::vector<uint32_t> hits;
  if (empty_term_) hits.push_back(*empty_term_);
  for (size_t i = 0; i < head.size(); ++i) {
    const std::string_view rest = head.substr(i);
    // Looks up the candidates by the bytes of one character. `rest` ends with the head, so a term
    // that crosses the head's end fails starts_with.
    auto it = by_first_char_.find(rest.substr(0, char_bytes(static_cast<unsigned char>(rest[0]))));
    if (it == by_first_char_.end()) continue;
    for (uint32_t k : it->second) {
      if (rest.starts_with(terms_[k].text)) hits.push_back(k);
    }
  }
  // A term that occurs twice was pushed twice; sorting by index makes repeats adjacent and puts
  // the terms in byte order.
  std::sort(hits.begin(), hits.end());
  hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
  std::vector<const Term*> found;
  found.reserve(hits.size());
  for (uint32_t k : hits) found.push_back(&terms_[k]);
  // Longest first, with ties left in byte order by the stable sort. For 国民健康保険料 the four nested
  // terms have 7, 6, 4 and 3 characters, and the last is cut below.
  std::stable_sort(found.begin(), found.end(),
                   [](const Term* a, const Term* b) { return a->chars > b->chars; });
  // The cut comes before the values are gathered, so a kept term without values still takes one of
  // the places.
  if (found.size() > kKeptTerms) found.resize(kKeptTerms);

  std::vector<std::string_view> values;
  for (const Term* t : found) {
    const ThesaurusEntry& e = *t->entry;
    if (e.enrich_mode != EnrichMode::kScenarioOnly) {
      values.insert(values.end(), e.synonyms.begin(), e.synonyms.end());
    }
    if (e.enrich_mode != EnrichMode::kLiteralOnly) {
      values.insert(values.end(), e.scenarios.begin(), e.scenarios.end());
    }
  }
  // The caption lists values in byte order, whatever term they came from, and a value shared by
  // two terms appears once.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  if (values.empty()) return false;

  std::string joined;
  for (std::string_view v : values) {
    if (!joined.empty()) joined += ", ";
    joined += v;
  }
  std::string out;
  // Only an ASCII bracket opens a caption. The closing one is sought in the whole text, not just
  // the head; if there is none, a new caption line is put in front.
  const size_t close = text.starts_with('(') ? text.find(')', 1) : std::string::npos;
  if (close != std::string::npos) {
    // The separator takes 19 bytes in UTF-8, so 24 covers it without a second allocation.
    out.reserve(text.size() + joined.size() + 24);
    out.append(text, 0, close);
    out += " ｜ シナリオ: ";
    out += joined;
    out.append(text, close);
  } else {
    out.reserve(text.size() + joined.size() + 3);
    out += '(';
    out += joined;
    out += ")\n";
    out += text;
  }
  // Must stay last: `text` and `head` refer to this string until here.
  chunk.text = std::move(out);
  return true;
}

}  // namespace toolkit::jp_law_thesaurus
