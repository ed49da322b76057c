/*
 * Turns proofreading rules into RE2 patterns and finds the places of a line that they want
 * changed. `create` flattens the rules into one list of sources, notes the rule of each and
 * compiles them all into one set. `match_line` asks the set which sources occur, compiles those
 * singly on first use, walks each along the line and filters its matches. A source's index ties
 * set, cache and rule together, so the sources must keep their order once the set is built.
 */
#include "lint/prh_lint/rule_matcher.hpp"

#include <re2/re2.h>
#include <re2/set.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <unordered_map>

#include "base/utf.hpp"

namespace prh_lint {
namespace {

// 10 MiB, given to the set as a whole and again to each pattern compiled on its own.
constexpr int64_t kMaxProgramBytes = 10 << 20;
// The error text in `create` spells this number out, so the two must change together.
constexpr int kMaxNesting = 250;

RE2::Options engine_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_max_mem(kMaxProgramBytes);
  o.set_log_errors(false);
  return o;
}

// Deepest group nesting of a pattern, counting parentheses outside character classes.
int nesting_depth(std::string_view p) {
  int depth = 0, deepest = 0;
  bool in_class = false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      // The escaped character is skipped, so `\(` opens no group and `\[` no class.
      ++i;
    } else if (in_class) {
      in_class = c != ']';
    } else if (c == '[') {
      in_class = true;
      // A `]` right after `[` is a member of the class, not its end: in `[](]` the parenthesis is
      // still inside the class.
      if (i + 1 < p.size() && p[i + 1] == ']') ++i;
    } else if (c == '(') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ')' && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Text between two slashes is an expression and anything else is quoted to match literally.
// `/colour/i` does not end in a slash, so it is literal, and so is a lone `/`.
std::string source_of(std::string_view pattern) {
  if (pattern.size() >= 2 && pattern.front() == '/' && pattern.back() == '/') {
    return std::string(pattern.substr(1, pattern.size() - 2));
  }
  return RE2::QuoteMeta(re2::StringPiece(pattern.data(), pattern.size()));
}

void append_class_member(std::string& out, char32_t c) {
  // Callers add width offsets to a character, which can pass the last Unicode code point; such a
  // member is left out, as RE2 would reject the pattern.
  if (c > 0x10FFFF) return;
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(c), 16);
  out += "\\x{";
  out.append(buf, end);
  out += '}';
}

// The number N of the first "$N" in `text`; nothing when there is none or it does not fit.
std::optional<uint64_t> first_group_reference(std::string_view text) {
  for (size_t i = text.find('$'); i != std::string_view::npos; i = text.find('$', i + 1)) {
    size_t j = i + 1;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // A `$` without digits is passed over, so "$x $2" gives 2.
    if (j == i + 1) continue;
    uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(text.data() + i + 1, text.data() + j, n);
    if (ec != std::errc()) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

// `expected` with each "$N" (the whole digit run, so $10 is group 10, never group 1 and a 0)
// replaced by group N when the pattern has that group and it took part in the match.
std::string fill_groups(std::string_view expected, const std::vector<re2::StringPiece>& groups) {
  std::string out;
  for (size_t i = 0; i < expected.size();) {
    if (expected[i] != '$') {
      out += expected[i++];
      continue;
    }
    size_t j = i + 1;
    while (j < expected.size() && expected[j] >= '0' && expected[j] <= '9') ++j;
    uint64_t n = 0;
    const bool number =
        j > i + 1 &&
        std::from_chars(expected.data() + i + 1, expected.data() + j, n).ec == std::errc();
    // `$0` stays as written. A null `data()` marks a group that took no part in the match, which
    // also stays as written; a group that matched empty text is not null and is replaced by
    // nothing.
    if (number && n >= 1 && n < groups.size() && groups[n].data() != nullptr) {
      out.append(groups[n].data(), groups[n].size());
    } else {
      out.append(expected.substr(i, j - i));
    }
    // Scanning goes on after the reference, so a `$` inside inserted text is not expanded again.
    i = j;
  }
  return out;
}

}  // namespace

std::string pattern_from_expected(std::string_view expected) {
  std::string out;
  for (size_t i = 0; i < expected.size();) {
    const size_t at = i;
    char32_t c = base::utf::next(expected, i);
    const bool ascii_letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool wide_letter = (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
    if (ascii_letter || wide_letter) {
      // Both widths are folded to the small ASCII letter first: Ｃ is 0xFF23, less 0xFEE0 is 0x43,
      // plus 0x20 is 0x63. The loop below then derives the four forms 0x63, 0x43, 0xFF43 and
      // 0xFF23 from it.
      char32_t small = wide_letter ? c - 0xFEE0 : c;
      if (small >= 'A' && small <= 'Z') small += 'a' - 'A';
      out += '[';
      for (char32_t m :
           {small, char32_t(small - 0x20), char32_t(small + 0xFEE0), char32_t(small + 0xFEC0)}) {
        append_class_member(out, m);
      }
      out += ']';
    } else if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
      out += '[';
      append_class_member(out, c);
      // A character without case, such as す, comes back unchanged and just repeats itself in the
      // class.
      const std::u16string one = base::utf::to_u16(expected.substr(at, i - at));
      UChar upper[16];
      UErrorCode status = U_ZERO_ERROR;
      const int32_t n = u_strToUpper(upper, 16, reinterpret_cast<const UChar*>(one.data()),
                                     static_cast<int32_t>(one.size()), "", &status);
      // On overflow `n` is the length needed, which is more than the buffer holds, so the result
      // is read only on success.
      if (U_SUCCESS(status)) {
        for (char32_t u : base::utf::to_u32(base::utf::from_u16(std::u16string_view(
                 reinterpret_cast<const char16_t*>(upper), static_cast<size_t>(n))))) {
          append_class_member(out, u);
        }
      }
      append_class_member(out, char32_t(c + 0xFEE0));
      append_class_member(out, char32_t(c + 0xFEC0));
      out += ']';
    } else {
      out += RE2::QuoteMeta(re2::StringPiece(expected.data() + at, i - at));
    }
  }
  return out;
}

struct RuleMatcher::Impl {
  struct Rule {
    ProofreadItem item;
    // The group that must have matched no text for a match to count; none when the rule sets no
    // such condition.
    std::optional<uint64_t> must_be_empty;
    std::shared_ptr<const RuleTexts> texts;  // as written
    bool fills = false;                      // its expected text names groups ($N)
  };
  // Held by pointer so that the addresses in `rule_for_source` stay valid while this vector grows.
  std::vector<std::unique_ptr<Rule>> rules;
  std::vector<std::string> sources;
  // Parallel to `sources`; a rule with three patterns appears three times.
  std::vector<const Rule*> rule_for_source;
  // Null when there are no sources.
  std::unique_ptr<RE2::Set> set;
  std::unordered_map<size_t, std::unique_ptr<RE2>> cache;

  // The pattern sits on the heap, so the reference stays valid when the cache grows.
  const RE2& compiled(size_t source) {
    auto& slot = cache[source];
    if (!slot) slot = std::make_unique<RE2>(sources[source], engine_options());
    return *slot;
  }

  std::vector<size_t> candidates(std::string_view text) const {
    std::vector<size_t> out;
    if (!set) return out;
    std::vector<int> hits;
    RE2::Set::ErrorInfo info{};
    if (set->Match(re2::StringPiece(text.data(), text.size()), &hits, &info)) {
      out.assign(hits.begin(), hits.end());
      // Hits are sorted to give matches in pattern order.
      std::sort(out.begin(), out.end());
    } else if (info.kind != RE2::Set::kNoError) {
      // The set ran out of memory on this line: try every pattern on its own.
      for (size_t i = 0; i < sources.size(); ++i) out.push_back(i);
    }
    return out;
  }
};

RuleMatcher::RuleMatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RuleMatcher::RuleMatcher(RuleMatcher&&) noexcept = default;
RuleMatcher& RuleMatcher::operator=(RuleMatcher&&) noexcept = default;
// The special members are defined here, where `Impl` is complete. A moved-from matcher holds no
// `Impl` and must not match again.
RuleMatcher::~RuleMatcher() = default;

base::expected<RuleMatcher, std::string> RuleMatcher::create(std::vector<ProofreadItem> rules) {
  auto impl = std::make_unique<Impl>();
  for (auto& item : rules) {
    auto rule = std::make_unique<Impl::Rule>();
    if (item.regexp_must_empty) {
      rule->must_be_empty = first_group_reference(*item.regexp_must_empty);
      if (!rule->must_be_empty) {
        return base::unexpected(std::string("regex_must_empty must be in the form of $1"));
      }
    }
    // `pattern` wins over `patterns`, and a source is derived from `expected` only when both are
    // missing.
    if (item.pattern) {
      impl->sources.push_back(source_of(*item.pattern));
    } else if (!item.patterns.empty()) {
      for (const auto& p : item.patterns) impl->sources.push_back(source_of(p));
    } else {
      impl->sources.push_back(pattern_from_expected(item.expected));
    }
    // The texts and the `$` test read `item`, so they must come before it is moved into the rule.
    rule->texts = std::make_shared<const RuleTexts>(RuleTexts{item.expected, item.message});
    rule->fills = item.expected.find('$') != std::string::npos;
    rule->item = std::move(item);
    // `resize` fills just the new entries, so exactly the sources added for this item point to its
    // rule.
    impl->rule_for_source.resize(impl->sources.size(), rule.get());
    impl->rules.push_back(std::move(rule));
  }
  if (impl->sources.empty()) return RuleMatcher(std::move(impl));

  impl->set = std::make_unique<RE2::Set>(engine_options(), RE2::UNANCHORED);
  for (const auto& source : impl->sources) {
    if (nesting_depth(source) > kMaxNesting) {
      return base::unexpected("pattern nests groups deeper than 250: " + source);
    }
    std::string error;
    // `Add` numbers patterns from 0 in order, and any failure ends creation, so the set's numbers
    // equal the indexes into `sources`.
    if (impl->set->Add(re2::StringPiece(source), &error) < 0) {
      return base::unexpected("invalid pattern " + source + ": " + error);
    }
  }
  // The set must be compiled once, after the last `Add` and before the first match.
  if (!impl->set->Compile()) {
    return base::unexpected(std::string("the rule patterns exceed the compiled size limit"));
  }
  return RuleMatcher(std::move(impl));
}

std::vector<RuleMatch> RuleMatcher::match_line(std::string_view text,
                                               const TokenBoundaries& boundaries) {
  std::vector<RuleMatch> out;
  const re2::StringPiece subject(text.data(), text.size());
  for (size_t source : impl_->candidates(text)) {
    const RE2& re = impl_->compiled(source);
    if (!re.ok()) continue;
    const Impl::Rule& rule = *impl_->rule_for_source[source];
    std::vector<re2::StringPiece> groups(static_cast<size_t>(re.NumberOfCapturingGroups()) + 1);
    std::optional<size_t> last_end;
    // `pos` may equal the line's size, so that an empty match at the very end is found.
    for (size_t pos = 0; pos <= text.size();) {
      // The whole line is passed along with `pos`, not a cut-off rest, so `\b` still sees the
      // character before `pos`.
      if (!re.Match(subject, pos, text.size(), RE2::UNANCHORED, groups.data(),
                    static_cast<int>(groups.size()))) {
        break;
      }
      const size_t begin = static_cast<size_t>(groups[0].data() - text.data());
      const size_t end = begin + groups[0].size();
      const bool empty = begin == end;
      size_t next = end;
      // After an empty match the search moves on by a whole character, or it would find the same
      // place again. An empty pattern on the 6 bytes of 日本 matches at 0, 3 and 6, then `pos`
      // becomes 7 and the loop ends.
      if (empty) {
        if (next >= text.size()) {
          next = text.size() + 1;
        } else {
          base::utf::next(text, next);
        }
      }
      // An empty match where the previous match ended belongs to that match.
      const bool skip = empty && last_end == begin;
      // `pos` and `last_end` are updated before the filters below, so a match they drop still uses
      // up its text.
      pos = next;
      if (skip) continue;
      last_end = end;

      if (std::string_view(groups[0].data(), groups[0].size()) == rule.item.expected) continue;
      if (rule.item.options.word_boundary &&
          (!boundaries.contains(begin) || !boundaries.contains(end))) {
        continue;
      }
      if (rule.must_be_empty) {
        const uint64_t n = *rule.must_be_empty;
        // A group that the pattern does not have, that took no part or that matched empty text
        // lets the match through. Group 0 is the whole match, so `$0` drops each match that has
        // text.
        if (n < groups.size() && groups[n].data() != nullptr && !groups[n].empty()) continue;
      }
      std::shared_ptr<const RuleTexts> texts = rule.texts;
      if (rule.fills) {
        std::string expected = fill_groups(rule.item.expected, groups);
        // New texts are made only when filling changed something; otherwise the match shares the
        // rule's own.
        if (expected != rule.item.expected) {
          texts =
              std::make_shared<const RuleTexts>(RuleTexts{std::move(expected), rule.item.message});
        }
      }
      out.push_back({begin, end, std::move(texts)});
    }
  }
  return out;
}

}  // namespace prh_lint
