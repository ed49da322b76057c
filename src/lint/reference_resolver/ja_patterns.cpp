#include "lint/reference_resolver/ja_patterns.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/regex.hpp"
#include "base/utf.hpp"

namespace reference_resolver::ja {
namespace {

using zarvi_lint_core::Definition;
using zarvi_lint_core::Line;
using zarvi_lint_core::Span;
using zarvi_lint_core::Token;

#define SEPARATORS ",、､，。｡.）)\\s　"
#define SPACES "\\s\\x{3000}\\x{A0}\\t"
#define KANJI_NUMERALS "〇一二三四五六七八九十百千万億兆"
#define LIST_LABEL                                                                                                                          \
  "^[" SPACES "]*(?:(?:[" KANJI_NUMERALS "]+)|(?:[" KANJI_NUMERALS "]+の[" KANJI_NUMERALS                                                   \
  "]+)|(?:[(（]?(?:[0-9０-９]+[.．])*(?:[0-9０-９]+[.．]?)[)）]?)|(?:[①②③④⑤⑥⑦⑧⑨⑩⑪⑫⑬⑭⑮⑯⑰⑱⑲⑳" \
  "㉑㉒㉓㉔㉕㉖㉗㉘㉙㉚㉛㉜㉝㉞㉟㊱㊲㊳㊴㊵㊶㊷㊸㊹㊺㊻㊼㊽㊾㊿]+)|(?:[(（][a-zA-Zａ-ｚＡ-Ｚ]{1,"        \
  "2}[)）])|"                                                                                                                              \
  "(?:[(（][ixvｉｘｖIXVＩＸＶ]{1,7}[)）])|(?:[(（][ア-ンｱ-ﾝヲｦ][)）])|(?:[(（][ア-ンｱ-ﾝヲｦヰヱ]["           \
  ")）]))[" SPACES "]+"

// The last clause of a text: after its last separator or from its start, with an optional
// bracketed part, an optional parenthesised note and spaces up to the end.
#define LAST_CLAUSE \
  "(?:^|[" SEPARATORS "\\n])([^" SEPARATORS "\\n]*?(?:[｢「]([^｢「｣」]+)[｣」])?)[" SPACES "]*"

// A run of bracketed terms, each but the last followed by または, 又は or a comma (group 1).
#define TERM_RUN "((?:[｢「][^｢「｣」]+[｣」](?:または|又は|[、，,､])?)+)"
// と and a verb that names a term, in its plain, polite, past and joining forms: という,
// といいます, といった, と称する, と総称します, と略称した, と呼ぶ, と呼びます, と呼び…
#define VERB_ENDINGS "(?:する|します|した|しました|し)"
#define NAMING_VERB                                                                   \
  "と(?:[い言](?:う|います|った|いました|い)|(?:総称|略称|呼称|称|定義)" VERB_ENDINGS \
  "|呼(?:ぶ|びます|んだ|びました|び))"
#define COMMA "[、，,､]"
// What may stand between 以下 (or the を before a term) and the term: 以下、, 以下単に…
#define TERM_LEAD \
  COMMA "?[" SPACES "]*(?:(?:単に|総称して|併せて|それぞれ)" COMMA "?[" SPACES "]*)?"

// From the first bracket after 以下: the terms, then the verb or the aside's end. After 以下 a
// bracketed term also takes とする (以下「甲」とする。); a bare one does not (以下同様とする).
const base::Regex& hereinafter_terms_pattern() {
  static const auto re =
      base::Regex::must(TERM_RUN "[" SPACES "]*(?:" NAMING_VERB "|と" VERB_ENDINGS "|[)）])");
  return re;
}
const base::Regex& term_lead_pattern() {
  static const auto re = base::Regex::must(TERM_LEAD);
  return re;
}
const base::Regex& naming_verb_pattern() {
  static const auto re = base::Regex::must(NAMING_VERB);
  return re;
}
// …を「X」という。 without 以下: the verb ends a clause.
const base::Regex& named_pattern() {
  static const auto re = base::Regex::must("を" TERM_LEAD TERM_RUN "[" SPACES "]*" NAMING_VERB
                                           "(?:[" SEPARATORS "]|$)");
  return re;
}
const base::Regex& bracketed_term_pattern() {
  static const auto re = base::Regex::must("[｢「]([^｢「｣」]+)[｣」]");
  return re;
}
const base::Regex& referee_before_pattern() {
  static const auto re = base::Regex::must(LAST_CLAUSE "(?:[(（][^)）]*?[)）]|、)?[" SPACES "]*$");
  return re;
}
const base::Regex& term_before_pattern() {
  static const auto re =
      base::Regex::must("(?:^|[" SEPARATORS "\\n])([^" SEPARATORS "\\n]*?)[" SPACES
                        "]*(?:[(（][^)）]*?[)）])?[" SPACES "]*$");
  return re;
}
const base::Regex& meaning_paren_pattern() {
  static const auto re = base::Regex::must("[(（]([^)）]*?)(?:をいう|をいいます)");
  return re;
}
const base::Regex& toha_pattern() {
  static const auto re = base::Regex::must("[｢「]([^｢「｣」]*?)[｣」][" SPACES "]*とは[" SEPARATORS
                                           "]?(.*?|.*?総称|.*?意味)(?:を|して)?(?:いう。|いい、|"
                                           "いいます。|有す。|有します。|する。|します。)");
  return re;
}
const base::Regex& block_header_pattern() {
  static const auto re = base::Regex::must("次に掲げる用語は.*?次に定義する意味を有する");
  return re;
}
const base::Regex& meaning_pattern() {
  static const auto re = base::Regex::must("^(.*?)(?:をいう|をいいます)");
  return re;
}
const base::Regex& term_line_pattern() {
  static const auto re = base::Regex::must("^" LIST_LABEL "([^" SPACES "]+?)$");
  return re;
}
const base::Regex& item_pattern() {
  static const auto re =
      base::Regex::must(LIST_LABEL "([^" SPACES "]+?)[" SPACES "]+(.*?)(?:をいう|をいいます)");
  return re;
}
const base::Regex& party_clause_pattern() {
  static const auto re = base::Regex::must("(?:.*?を[甲乙丙丁])+と(?:し|する)");
  return re;
}
const base::Regex& party_letter_pattern() {
  static const auto re = base::Regex::must("を([甲乙丙丁])(?:と(?:し|する)|[" SEPARATORS "])");
  return re;
}
const base::Regex& party_name_pattern() {
  static const auto re = base::Regex::must(LAST_CLAUSE "(?:[(（][^)）]*?[)）])?[" SPACES "]*$");
  return re;
}

// `chars` counts the characters of `text` once for all the spans of the line.
TextSpan text_span(zarvi_lint_core::LineChars& chars, std::string_view text, ByteRange range,
                   size_t block, size_t base) {
  return {std::string(text.substr(range.first, range.second - range.first)),
          chars.span({block, range.first, range.second}, base)};
}

// Where a search for the last clause before a byte `end` of the line may begin. The clause
// patterns (referee_before, term_before, party_name) match from a separator or the subject's
// start to its end; between, a separator stands only inside their one bracketed term or their
// one parenthesised note, as a space, as the one closing parenthesis of that note, or as the one
// 、 after the clause. Counted from the line's start (never later than a subject's), a bracket
// or parenthesis is open all through such a term or note. So a match that ends after them
// begins at or after the last hard separator (not a space, 、 or parenthesis) with neither open,
// and at or after the second last closing parenthesis and the second last 、 with no bracket
// open, of which the note takes one and the clause's own separator the other. Each search then
// costs its clause, not the line before it, also when every clause ends in a note.
class ClauseStarts {
 public:
  explicit ClauseStarts(std::string_view text) {
    bool bracket_open = false, paren_open = false;
    for (size_t i = 0; i < text.size();) {
      const std::string_view c = text.substr(i, char_length(text, i));
      const auto at = static_cast<uint32_t>(i);
      if (!bracket_open && !paren_open && is_hard_separator(c)) hard_.push_back(at);
      if (!bracket_open && (c == ")" || c == "）")) closing_.push_back(at);
      if (!bracket_open && !paren_open && c == "、") commas_.push_back(at);
      if (c == "「" || c == "｢") bracket_open = true;
      if (c == "」" || c == "｣") bracket_open = false;
      if (c == "(" || c == "（") paren_open = true;
      if (c == ")" || c == "）") paren_open = false;
      i += c.size();
    }
  }

  // The latest of these bounds in [from, end), or `from` when there is none.
  size_t search_start(size_t from, size_t end) const {
    return std::max({from, nth_last(hard_, from, end, 1), nth_last(closing_, from, end, 2),
                     nth_last(commas_, from, end, 2)});
  }

 private:
  // The n-th last position of `at` in [from, end), or `from` when there are fewer.
  static size_t nth_last(const std::vector<uint32_t>& at, size_t from, size_t end, size_t n) {
    const auto past = std::lower_bound(at.begin(), at.end(), end);
    if (static_cast<size_t>(past - at.begin()) < n) return from;
    const size_t p = *(past - static_cast<long>(n));
    return p >= from ? p : from;
  }
  static size_t char_length(std::string_view s, size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(n, s.size() - i);
  }
  static bool is_hard_separator(std::string_view c) {
    return c == "," || c == "､" || c == "，" || c == "。" || c == "｡" || c == ".";
  }

  // Ascending byte positions: a line's text is shorter than 4 GiB.
  std::vector<uint32_t> hard_, closing_, commas_;
};

// The last clause of text[from, end) by `re`, searched from where it can begin.
std::optional<base::RegexMatch> last_clause(const base::Regex& re, const ClauseStarts& starts,
                                            std::string_view text, size_t from, size_t end) {
  const std::string_view subject = text.substr(from, end - from);
  return re.search(subject, starts.search_start(from, end) - from);
}

Definition make_definition(const TextSpan& referrer, const TextSpan& referee) {
  return {{referrer.text, referrer.span}, {referee.text, referee.span}, {}, {}};
}

ByteRange shifted(ByteRange range, size_t by) { return {range.first + by, range.second + by}; }

std::optional<TextSpan> first_group(const base::Regex& re, const Line& line, size_t block,
                                    size_t base) {
  auto m = re.search(line.text());
  if (!m || !m->has_group(1)) return std::nullopt;
  zarvi_lint_core::LineChars chars(line.text());
  return text_span(chars, line.text(), m->span(1), block, base);
}

// Where a line's parentheses stand, to tell the aside a place lies in.
class Asides {
 public:
  explicit Asides(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '(' || text[i] == ')') {
        parens_.push_back({static_cast<uint32_t>(i), 1, text[i] == '('});
      } else if (text.compare(i, 3, "（") == 0 || text.compare(i, 3, "）") == 0) {
        parens_.push_back({static_cast<uint32_t>(i), 3, text.compare(i, 3, "（") == 0});
        i += 2;
      }
    }
  }

  // The opening parenthesis of the aside that `at` stands in: the last parenthesis before it,
  // when that one opens.
  std::optional<ByteRange> opening(size_t at) const {
    const auto past = std::lower_bound(parens_.begin(), parens_.end(), at,
                                       [](const Paren& p, size_t a) { return p.at < a; });
    if (past == parens_.begin() || !std::prev(past)->opens) return std::nullopt;
    const Paren& paren = *std::prev(past);
    return ByteRange{paren.at, paren.at + paren.length};
  }

 private:
  struct Paren {
    uint32_t at;  // a line's text is shorter than 4 GiB
    uint8_t length;
    bool opens;
  };
  std::vector<Paren> parens_;
};

// The first bracket, parenthesis or full stop at or after a byte: a bracket there holds the term
// of a 以下 phrase with more words between (以下この条において「X」という). The places asked
// for ascend, and each search begins where the last one left off or later.
class StopAhead {
 public:
  explicit StopAhead(std::string_view text) : text_(text) {}
  size_t at_or_after(size_t at) {
    if (from_ == kNone || at < from_ || at > found_) {
      from_ = at;
      found_ = text_.size();
      for (size_t i = at; i < text_.size(); ++i) {
        const std::string_view rest = text_.substr(i);
        if (rest[0] == '(' || rest[0] == ')' || rest.starts_with("（") || rest.starts_with("）") ||
            rest.starts_with("「") || rest.starts_with("｢") || rest.starts_with("。") ||
            rest.starts_with("｡")) {
          found_ = i;
          break;
        }
      }
    }
    return found_;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  std::string_view text_;
  size_t from_ = kNone, found_ = kNone;  // the last search: from where, and what it found
};

// A place of a line that names terms for the clause before it: 以下「X」という, …を「X」という.
struct Naming {
  size_t cut = 0;             // the meaning is the last clause before here
  size_t from = 0;            // and begins no earlier: inside the aside the naming stands in
  bool respectively = false;  // それぞれ: the terms take the clauses before from the back
  size_t end = 0;
  std::vector<ByteRange> terms;  // left to right
};

bool term_part(const Token& token) {
  if (!token.features || token.features->size() < 2) return false;
  // The analyser may take a half-width bracket or parenthesis for an unknown noun.
  for (std::string_view mark :
       {"(", ")", "（", "）", "｢", "「", "｣", "」", ",", "、", "､", "，", "。", "｡", "."}) {
    if (token.surface_text().find(mark) != std::string_view::npos) return false;
  }
  const std::string_view pos = (*token.features)[0], sub = (*token.features)[1];
  if (pos == "名詞") return sub != "非自立";
  if (pos == "記号") {
    return sub == "アルファベット" || token.surface_text() == "・" || token.surface_text() == "･";
  }
  return pos == "接頭詞";
}

// A term written without brackets from byte `at`: nouns and prefixes (and ・ or letters among
// them) in one run of tokens, up to the と of a naming verb. Nothing when another token comes
// first (a particle, a verb, a space, a bracket), so it never takes in a phrase or a sentence.
std::optional<ByteRange> bare_term(std::string_view text, std::span<const Token> tokens,
                                   size_t at) {
  auto it = std::lower_bound(tokens.begin(), tokens.end(), at,
                             [](const Token& t, size_t byte) { return t.byte_start < byte; });
  for (size_t end = at; it != tokens.end() && it->byte_start == end && term_part(*it); ++it) {
    end = it->byte_end;
    if (naming_verb_pattern().match_at(text, end)) return ByteRange{at, end};
  }
  return std::nullopt;
}

// The start of the object that 以下 at `at` names: (のこと)を, a comma and spaces before it.
std::optional<size_t> object_before(std::string_view text, size_t at) {
  std::string_view before = text.substr(0, at);
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view space : {" ", "\t", "　", "\u00A0"}) {
      if (before.ends_with(space)) {
        before.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  for (std::string_view comma : {"、", "，", ",", "､"}) {
    if (before.ends_with(comma)) {
      before.remove_suffix(comma.size());
      break;
    }
  }
  if (!before.ends_with("を")) return std::nullopt;
  before.remove_suffix(std::string_view("を").size());
  if (before.ends_with("のこと")) before.remove_suffix(std::string_view("のこと").size());
  return before.size();
}

std::vector<ByteRange> bracketed_terms(std::string_view text, ByteRange run) {
  std::vector<ByteRange> terms;
  const std::string_view part = text.substr(run.first, run.second - run.first);
  for (const auto& term : bracketed_term_pattern().find_all(part)) {
    terms.push_back(shifted(term.span(1), run.first));
  }
  return terms;
}

// 以下 at byte `at`, then a term (with or without brackets) and a naming verb, inside or outside
// an aside. Outside an aside and not after …を, only 、, 単に, 総称して, 併せて or それぞれ may
// stand between 以下 and the bracket.
std::optional<Naming> hereinafter_at(const Line& line, const Asides& asides, StopAhead& stops,
                                     size_t at) {
  const std::string_view text = line.text();
  const size_t after = at + std::string_view("以下").size();
  const size_t term_at = term_lead_pattern().match_at(text, after)->end();
  const std::optional<ByteRange> aside = asides.opening(at);
  const std::optional<size_t> object = object_before(text, at);
  // After …を the meaning is that object (in the aside, if there is one); in an aside, the
  // clause before the aside; else the clause before 以下.
  Naming naming;
  naming.cut = object ? *object : aside ? aside->first : at;
  naming.from = object && aside ? aside->second : 0;
  size_t terms_at = term_at;
  if (auto bare = bare_term(text, line.tokens(), term_at)) {
    naming.terms = {*bare};
    naming.end = bare->second;
  } else {
    if (object || aside) terms_at = stops.at_or_after(after);
    const auto run = hereinafter_terms_pattern().match_at(text, terms_at);
    if (!run) return std::nullopt;
    naming.terms = bracketed_terms(text, run->span(1));
    naming.end = run->end();
  }
  const size_t lead = aside && !object ? aside->second : at;
  naming.respectively =
      text.substr(lead, terms_at - lead).find("それぞれ") != std::string_view::npos;
  return naming;
}

// …を「X」という, を、単に「X」と呼ぶ… at the を at byte `at`.
std::optional<Naming> named_at(std::string_view text, const Asides& asides, size_t at) {
  const auto m = named_pattern().match_at(text, at);
  if (!m) return std::nullopt;
  Naming naming;
  const std::string_view of_thing = "のこと";
  naming.cut = text.substr(0, at).ends_with(of_thing) ? at - of_thing.size() : at;
  if (const auto aside = asides.opening(at)) naming.from = aside->second;
  naming.respectively =
      text.substr(at, m->span(1).first - at).find("それぞれ") != std::string_view::npos;
  naming.end = m->end();
  naming.terms = bracketed_terms(text, m->span(1));
  return naming;
}

// The namings of a line, left to right.
std::vector<Naming> namings(const Line& line) {
  const std::string_view text = line.text();
  const Asides asides(text);
  StopAhead stops(text);
  std::vector<Naming> out;
  constexpr std::string_view kHereinafter = "以下", kObject = "を";
  size_t hereinafter = text.find(kHereinafter), object = text.find(kObject);
  while (hereinafter != std::string_view::npos || object != std::string_view::npos) {
    const bool is_hereinafter = hereinafter < object;
    const size_t at = std::min(hereinafter, object);
    auto naming =
        is_hereinafter ? hereinafter_at(line, asides, stops, at) : named_at(text, asides, at);
    size_t next = at + (is_hereinafter ? kHereinafter : kObject).size();
    if (naming) {
      next = std::max(next, naming->end);
      out.push_back(std::move(*naming));
    }
    if (hereinafter < next) hereinafter = text.find(kHereinafter, next);
    if (object < next) object = text.find(kObject, next);
  }
  return out;
}

// The meaning of a naming's term: the last clause of text[from, end), its leading particles
// trimmed (empty when there is none); with the byte where its match begins.
struct Clause {
  ByteRange range{0, 0};
  size_t begin = 0;
  bool empty() const { return range.first >= range.second; }
};
Clause meaning_clause(const Line& line, const ClauseStarts& starts, size_t from, size_t end) {
  if (end < from) return {};
  const auto clause = last_clause(referee_before_pattern(), starts, line.text(), from, end);
  if (!clause) return {};
  ByteRange range;
  if (clause->has_group(1)) {
    range = clause->span(1);
  } else if (clause->has_group(2)) {
    range = clause->span(2);
  } else {
    return {};
  }
  return {trim_leading_particles(shifted(range, from), line.tokens()), from + clause->begin()};
}

}  // namespace

ByteRange trim_leading_particles(ByteRange range, std::span<const Token> tokens) {
  // Tokens are in text order: start at the first one inside the range.
  const auto first =
      std::lower_bound(tokens.begin(), tokens.end(), range.first,
                       [](const Token& t, size_t byte) { return t.byte_start < byte; });
  for (auto it = first; it != tokens.end() && it->byte_start < range.second; ++it) {
    const Token& token = *it;
    const bool particle = token.features && !token.features->empty() &&
                          ((*token.features)[0] == "接続詞" || (*token.features)[0] == "助詞");
    if (!particle) return {token.byte_start, range.second};
  }
  return range;
}

std::vector<Definition> referrer_first_definitions(const Line& line, size_t block, size_t base) {
  const std::string_view text = line.text();
  // Checked once for the many searches anchored along the line.
  std::optional<base::CheckedUtf8Scope> checked;
  if (base::utf::valid(text)) checked.emplace(text);
  const std::vector<Naming> found = namings(line);
  if (found.empty()) return {};
  // A definition a term at most: room for them at once, as a long line names very many.
  size_t terms = 0;
  for (const Naming& naming : found) terms += naming.terms.size();
  std::vector<Definition> out;
  out.reserve(terms);
  zarvi_lint_core::LineChars chars(text);
  const ClauseStarts starts(text);
  for (const Naming& naming : found) {
    // Without それぞれ every term takes the last clause before the naming; with it, the terms
    // from the back take the clauses from the back, each before the one taken last.
    size_t cut = naming.cut;
    size_t searched = std::string_view::npos;  // the end of the clause last looked for
    Clause clause;
    for (auto term = naming.terms.rbegin(); term != naming.terms.rend(); ++term) {
      const size_t limit = naming.respectively ? cut : naming.cut;
      if (limit != searched) {
        searched = limit;
        clause = meaning_clause(line, starts, naming.from, limit);
      }
      if (clause.empty()) continue;
      out.push_back(make_definition(text_span(chars, text, *term, block, base),
                                    text_span(chars, text, clause.range, block, base)));
      cut = clause.begin;
    }
  }
  return out;
}

std::vector<Definition> referee_first_definitions(const Line& line, size_t block, size_t base) {
  std::vector<Definition> out;
  zarvi_lint_core::LineChars chars(line.text());
  const std::string_view text = line.text();
  const ClauseStarts starts(text);
  for (const auto& m : meaning_paren_pattern().find_all(text)) {
    const TextSpan referee = text_span(chars, text, m.span(1), block, base);
    auto clause = last_clause(term_before_pattern(), starts, text, 0, m.begin());
    if (!clause || !clause->has_group(1)) continue;
    const ByteRange range = trim_leading_particles(clause->span(1), line.tokens());
    if (range.first >= range.second) continue;
    out.push_back(make_definition(text_span(chars, text, range, block, base), referee));
  }
  return out;
}

std::vector<Definition> simaltaneously_definitions(const Line& line, size_t block, size_t base) {
  std::vector<Definition> out;
  zarvi_lint_core::LineChars chars(line.text());
  for (const auto& m : toha_pattern().find_all(line.text())) {
    if (!m.has_group(1) || !m.has_group(2)) continue;
    out.push_back(make_definition(text_span(chars, line.text(), m.span(1), block, base),
                                  text_span(chars, line.text(), m.span(2), block, base)));
  }
  return out;
}

bool is_definition_block_header(std::string_view text) {
  return block_header_pattern().contains(text);
}

std::optional<TextSpan> definition_meaning(const Line& line, size_t block, size_t base) {
  return first_group(meaning_pattern(), line, block, base);
}

std::optional<TextSpan> definition_term_line(const Line& line, size_t block, size_t base) {
  return first_group(term_line_pattern(), line, block, base);
}

std::vector<Definition> definition_items(const Line& line, size_t block, size_t base) {
  std::vector<Definition> out;
  zarvi_lint_core::LineChars chars(line.text());
  for (const auto& m : item_pattern().find_all(line.text())) {
    if (!m.has_group(1) || !m.has_group(2)) continue;
    out.push_back(make_definition(text_span(chars, line.text(), m.span(1), block, base),
                                  text_span(chars, line.text(), m.span(2), block, base)));
  }
  return out;
}

std::vector<Definition> find_party_designations(const Line& line, size_t block, size_t base) {
  std::vector<Definition> out;
  zarvi_lint_core::LineChars chars(line.text());
  const std::string_view text = line.text();
  const ClauseStarts starts(text);
  for (const auto& clause_match : party_clause_pattern().find_all(text)) {
    const size_t c = clause_match.begin();
    const std::string_view clause = clause_match.str();
    for (const auto& letter : party_letter_pattern().find_all(clause)) {
      const TextSpan referrer = text_span(chars, text, shifted(letter.span(1), c), block, base);
      auto name = last_clause(party_name_pattern(), starts, text, c, c + letter.begin());
      if (!name || !name->has_group(1)) continue;
      const ByteRange range = trim_leading_particles(shifted(name->span(1), c), line.tokens());
      if (range.first >= range.second) continue;
      out.push_back(make_definition(referrer, text_span(chars, text, range, block, base)));
    }
  }
  return out;
}

}  // namespace reference_resolver::ja
