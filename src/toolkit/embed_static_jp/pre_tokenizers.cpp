// Pre-tokenisers: each piece of text is cut into smaller pieces that the model encodes alone.
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "toolkit/embed_static_jp/pipeline.hpp"

namespace toolkit::embed_static_jp::pipeline {

namespace {

using json = nlohmann::json;
using Ranges = std::vector<std::pair<size_t, size_t>>;

// What becomes of a match. For "a--b" with each "-" matched separately, split_at gives: Removed
// "a", "b"; Isolated "a", "-", "-", "b"; MergedWithPrevious "a--", "b"; MergedWithNext "a", "-",
// "-b"; Contiguous "a", "--", "b".
enum class Behaviour { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// Cuts `text` at the matched ranges and treats the matches as `b` says. A piece is handed on once
// the next one starts, when nothing can join it any more.
void split_at(std::string_view text, const Ranges& matches, Behaviour b, bool invert,
              const PieceSink& out) {
  size_t begin = 0, end = 0;  // the piece being built
  bool open = false;
  bool pending_next = false;  // MergedWithNext: the last piece waits for what follows
  // Hands on the piece that was open, then opens a new one. Joining is done by moving end instead,
  // which works because joined segments touch.
  const auto start = [&](size_t s, size_t e) {
    if (open) out(text.substr(begin, end - begin));
    begin = s;
    end = e;
    open = true;
  };
  const auto segment = [&](size_t s, size_t e, bool match) {
    switch (b) {
      case Behaviour::Removed:
        // A removed match opens nothing; the piece before it goes out at the next start or at the
        // end.
        if (!match) start(s, e);
        break;
      case Behaviour::Isolated:
        start(s, e);
        break;
      case Behaviour::MergedWithPrevious:
        // Successive matches all join the same piece. A match at the very beginning has no piece
        // to join and starts one.
        if (match && open && end == s)
          end = e;
        else
          start(s, e);
        break;
      case Behaviour::MergedWithNext:
        if (pending_next && !match)
          end = e;
        else
          start(s, e);
        pending_next = match;
        break;
      case Behaviour::Contiguous:
        // Here pending_next means that the last segment was a match, so a run of touching matches
        // grows into one piece.
        if (match && pending_next)
          end = e;
        else
          start(s, e);
        pending_next = match;
        break;
    }
  };
  size_t last = 0;
  for (auto [s, e] : matches) {
    // An empty match neither cuts the text nor makes a piece.
    if (e == s) continue;
    // The matches must be in order and must not overlap. The gap before each one is a segment too,
    // and invert swaps the roles: the gaps are then treated as matches and the matches as ordinary
    // text.
    if (s > last) segment(last, s, invert);
    segment(s, e, !invert);
    last = e;
  }
  // The tail after the last match, or the whole text if nothing matched.
  if (last < text.size()) segment(last, text.size(), invert);
  // The last piece has no successor to push it out. An empty text opens none and gives no output.
  if (open) out(text.substr(begin, end - begin));
}

// The ranges of single characters (or runs of them with `runs`) for which `pred` holds.
Ranges char_ranges(std::string_view text, const std::function<bool(char32_t)>& pred, bool runs) {
  Ranges out;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t cp = base::utf::next(text, i);
    if (!pred(cp)) continue;
    // With runs, a character that begins where the last range ends extends that range; without
    // runs, neighbours keep separate ranges.
    if (runs && !out.empty() && out.back().second == start)
      out.back().second = i;
    else
      out.emplace_back(start, i);
  }
  return out;
}

bool is_punctuation(char32_t cp) {
  // In ASCII, symbols such as "$", "+" and "<" count as punctuation although Unicode puts them in
  // symbol categories. Above ASCII only the Unicode punctuation categories count.
  if (cp < 0x80)
    return (cp >= 33 && cp <= 47) || (cp >= 58 && cp <= 64) || (cp >= 91 && cp <= 96) ||
           (cp >= 123 && cp <= 126);
  return u_ispunct(static_cast<UChar32>(cp));
}

class Sequence final : public PreTokenizer {
 public:
  std::vector<std::unique_ptr<PreTokenizer>> parts;
  void split(std::string_view piece, bool first, const PieceSink& out) const override {
    split_from(0, piece, first, out);
  }

 private:
  // Each piece of part k goes through the parts after it before the next one is made.
  void split_from(size_t k, std::string_view piece, bool first, const PieceSink& out) const {
    // Past the last part the piece is final. A Sequence without parts therefore passes its input
    // on uncut.
    if (k == parts.size()) {
      out(piece);
      return;
    }
    // A sub-piece is readable only during this call, so it goes down through the later parts at
    // once instead of being collected. The value of first is passed on unchanged, so a later part
    // that looks at it treats each sub-piece of a first section as first.
    parts[k]->split(piece, first,
                    [&](std::string_view sub) { split_from(k + 1, sub, first, out); });
  }
};

class SplitBy final : public PreTokenizer {
 public:
  // Must be set before split() is called, and must give ranges in text order without overlap, as
  // split_at expects.
  std::function<Ranges(std::string_view)> find;
  Behaviour behaviour = Behaviour::Removed;
  bool invert = false;
  void split(std::string_view piece, bool, const PieceSink& out) const override {
    split_at(piece, find(piece), behaviour, invert, out);
  }
};

class Metaspace final : public PreTokenizer {
 public:
  std::string replacement = "\xE2\x96\x81";
  enum class Prepend { Always, First, Never } prepend = Prepend::Always;
  bool split_pieces = true;
  void split(std::string_view piece, bool first, const PieceSink& out) const override {
    // Each space of one byte grows to the size of the replacement. With a replacement of 3 bytes,
    // "a b" reserves 3 + 1 * 2 + 3 = 8 bytes, exactly what two replacements and two letters need.
    const size_t spaces = static_cast<size_t>(std::count(piece.begin(), piece.end(), ' '));
    std::string s;
    // Room for the replacements and the one put in front, which then moves the text in place.
    s.reserve(piece.size() + spaces * (replacement.size() - 1) + replacement.size());
    // Going byte by byte is sound in UTF-8, where the space byte does not occur inside a longer
    // character. Tabs and newlines are left alone.
    for (char c : piece) {
      if (c == ' ')
        s += replacement;
      else
        s += c;
    }
    const bool add = prepend == Prepend::Always || (prepend == Prepend::First && first);
    // A text that already begins with the replacement, for instance because it began with a space,
    // does not get a second one. An empty piece becomes the replacement alone.
    if (add && !s.starts_with(replacement)) s.insert(0, replacement);
    if (!split_pieces) {
      out(s);
      return;
    }
    // Each replacement starts a piece, which runs to the next one.
    const std::string_view text = s;
    size_t begin = 0;
    for (size_t at = text.find(replacement); at != std::string_view::npos;
         at = text.find(replacement, at + replacement.size())) {
      // The test avoids an empty piece when the text opens with a replacement. With "_" as the
      // replacement, "_a_b" is found at 0, which emits nothing, then at 2, which emits "_a"; the
      // tail "_b" follows after the loop.
      if (at > begin) out(text.substr(begin, at - begin));
      begin = at;
    }
    if (begin < text.size()) out(text.substr(begin));
  }
};

// GPT-2's byte-to-character table: printable bytes stand for themselves, the others move
// to U+0100 and up.
const std::vector<std::string>& byte_chars() {
  // Built on first use and shared from then on; initialisation of a local static is thread-safe.
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    int n = 0;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE;
      // n counts the bytes moved so far, so they get consecutive code points: byte 0 becomes
      // U+0100, and the space, after 32 others, becomes U+0120. No two bytes share a character, so
      // the mapping can be reversed.
      t[static_cast<size_t>(b)] =
          base::utf::encode(static_cast<char32_t>(printable ? b : 256 + n++));
    }
    return t;
  }();
  return table;
}

class ByteLevel final : public PreTokenizer {
 public:
  bool add_prefix_space = true;
  std::optional<OnigRegex> regex;
  void split(std::string_view piece, bool first, const PieceSink& out) const override {
    // Declared outside the condition because s may point into it until the end of the call.
    std::string prefixed;
    std::string_view s = piece;
    // The space makes a word at the start of a text look like the same word in the middle. Later
    // sections do not get it, nor does a piece that has one already.
    if (add_prefix_space && first && !piece.starts_with(' ')) {
      prefixed = " " + std::string(piece);
      s = prefixed;
    }
    const auto& table = byte_chars();
    std::string mapped;
    // The bytes are mapped after the split, so the regex sees real letters and spaces. The buffer
    // is reused for each part, so a sink must not keep the view.
    const auto map = [&](std::string_view part) {
      mapped.clear();
      for (unsigned char c : part) mapped += table[c];
      out(mapped);
    };
    if (regex)
      split_at(s, regex->find_all(s), Behaviour::Isolated, false, map);
    else
      map(s);
  }
};

// The script of a character, with kana and the prolonged sound mark joined to Han; a space
// belongs to no script.
std::optional<UScriptCode> script_of(char32_t cp) {
  if (cp == ' ') return std::nullopt;
  // Unicode gives the prolonged sound mark the script Common, so without this case it would cut a
  // katakana word in two.
  if (cp == 0x30FC) return USCRIPT_HAN;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode sc = uscript_getScript(static_cast<UChar32>(cp), &status);
  if (sc == USCRIPT_HIRAGANA || sc == USCRIPT_KATAKANA) return USCRIPT_HAN;
  return sc;
}

// A piece starts at each character whose script differs from the last script seen.
class UnicodeScripts final : public PreTokenizer {
 public:
  void split(std::string_view piece, bool, const PieceSink& out) const override {
    size_t begin = 0;
    std::optional<UScriptCode> last;
    for (size_t i = 0; i < piece.size();) {
      const size_t start = i;
      const auto sc = script_of(base::utf::next(piece, i));
      // A space leaves last as it is and so stays in the current piece: "ab cd" is one piece, and
      // "東京タワーabc" gives "東京タワー" and "abc". Spaces at the start become a piece of their own,
      // because the first script seen opens a new one.
      if (sc && sc != last) {
        if (start > begin) out(piece.substr(begin, start - begin));
        begin = start;
        last = sc;
      }
    }
    if (begin < piece.size()) out(piece.substr(begin));
  }
};

// The lookahead in \s+(?!\S) gives back the last space of a run, so that the following word can
// take it as its optional leading space: "a  b" splits into "a", " " and " b".
constexpr const char* kGpt2Pattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

Built<Behaviour> behaviour_of(const json& j) {
  // An absent key means Isolated, while an unknown name is an error.
  const std::string b = j.value("behavior", std::string("Isolated"));
  if (b == "Removed") return Behaviour::Removed;
  if (b == "Isolated") return Behaviour::Isolated;
  if (b == "MergedWithPrevious") return Behaviour::MergedWithPrevious;
  if (b == "MergedWithNext") return Behaviour::MergedWithNext;
  if (b == "Contiguous") return Behaviour::Contiguous;
  return base::unexpected("pre_tokenizer: unknown behavior `" + b + "`");
}

// Builds a splitter from a test on single characters. The closure owns the predicate, so nothing
// of the caller has to outlive this call.
std::unique_ptr<PreTokenizer> by_chars(std::function<bool(char32_t)> pred, Behaviour b, bool runs) {
  auto s = std::make_unique<SplitBy>();
  s->find = [pred = std::move(pred), runs](std::string_view t) {
    return char_ranges(t, pred, runs);
  };
  s->behaviour = b;
  return s;
}

bool is_ws(char32_t cp) { return base::unicode::is_white_space(cp); }

}  // namespace

Built<std::unique_ptr<PreTokenizer>> build_pre_tokenizer(const json& j, int depth) {
  // The same limit as for normalisers: a depth of up to 8 is accepted.
  if (depth > kMaxSequenceDepth)
    return base::unexpected(std::string("pre_tokenizer: Sequence nested too deeply"));
  if (j.is_null()) return std::unique_ptr<PreTokenizer>();
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string())
    return base::unexpected(std::string("pre_tokenizer: missing type"));
  const std::string type = j["type"].get<std::string>();
  if (type == "Sequence") {
    auto seq = std::make_unique<Sequence>();
    const auto it = j.find("pretokenizers");
    if (it == j.end() || !it->is_array())
      return base::unexpected(std::string("pre_tokenizer: Sequence without pretokenizers"));
    for (const auto& part : *it) {
      auto p = build_pre_tokenizer(part, depth + 1);
      if (!p) return p;
      // Null parts are dropped because Sequence calls each part without a check.
      if (*p) seq->parts.push_back(std::move(*p));
    }
    return std::unique_ptr<PreTokenizer>(std::move(seq));
  }
  if (type == "Metaspace") {
    auto m = std::make_unique<Metaspace>();
    if (auto it = j.find("replacement"); it != j.end() && it->is_string())
      m->replacement = it->get<std::string>();
    // A string prepend_scheme takes precedence over add_prefix_space, which is read only without
    // it. If neither is usable, the default Always stands.
    if (auto it = j.find("prepend_scheme"); it != j.end() && it->is_string()) {
      const std::string p = it->get<std::string>();
      if (p == "always")
        m->prepend = Metaspace::Prepend::Always;
      else if (p == "first")
        m->prepend = Metaspace::Prepend::First;
      else if (p == "never")
        m->prepend = Metaspace::Prepend::Never;
      else
        return base::unexpected("pre_tokenizer: unknown prepend_scheme `" + p + "`");
    } else if (auto a = j.find("add_prefix_space"); a != j.end() && a->is_boolean()) {
      m->prepend = a->get<bool>() ? Metaspace::Prepend::Always : Metaspace::Prepend::Never;
    }
    if (auto it = j.find("split"); it != j.end() && it->is_boolean())
      m->split_pieces = it->get<bool>();
    // Metaspace relies on this: an empty replacement would make its size computation wrap and its
    // search loop stand still.
    if (m->replacement.empty())
      return base::unexpected(std::string("pre_tokenizer: empty replacement"));
    return std::unique_ptr<PreTokenizer>(std::move(m));
  }
  if (type == "Whitespace") {
    auto re = OnigRegex::compile(R"(\w+|[^\w\s]+)");
    if (!re) return base::unexpected(re.error());
    auto s = std::make_unique<SplitBy>();
    s->find = [re = std::move(*re)](std::string_view t) { return re.find_all(t); };
    s->behaviour = Behaviour::Removed;
    // The pattern describes the pieces to keep, so inverting makes the gaps the matches and
    // Removed drops them: "hi, you" gives "hi", "," and "you".
    s->invert = true;
    return std::unique_ptr<PreTokenizer>(std::move(s));
  }
  if (type == "WhitespaceSplit") return by_chars(is_ws, Behaviour::Removed, true);
  if (type == "BertPreTokenizer") {
    // White space is dropped first, then each punctuation character is cut out of the remaining
    // words: "don't stop" gives "don", "'", "t" and "stop".
    auto seq = std::make_unique<Sequence>();
    seq->parts.push_back(by_chars(is_ws, Behaviour::Removed, true));
    seq->parts.push_back(by_chars(is_punctuation, Behaviour::Isolated, false));
    return std::unique_ptr<PreTokenizer>(std::move(seq));
  }
  if (type == "Punctuation") {
    auto b = behaviour_of(j);
    if (!b) return base::unexpected(b.error());
    return by_chars(is_punctuation, *b, false);
  }
  if (type == "Digits") {
    const bool single = j.value("individual_digits", false);
    // Digits are matched one at a time in both cases, and Contiguous joins those that touch: "a12"
    // gives "a", "1", "2" when individual and "a", "12" otherwise.
    return by_chars(base::unicode::is_numeric, single ? Behaviour::Isolated : Behaviour::Contiguous,
                    false);
  }
  if (type == "Split") {
    auto pat = read_pattern(j.value("pattern", json()), "pre_tokenizer Split");
    if (!pat) return base::unexpected(pat.error());
    auto b = behaviour_of(j);
    if (!b) return base::unexpected(b.error());
    auto s = std::make_unique<SplitBy>();
    // The compiled pattern moves into the closure and lives as long as the splitter.
    s->find = [p = std::move(*pat)](std::string_view t) { return p.find_all(t); };
    s->behaviour = *b;
    s->invert = j.value("invert", false);
    return std::unique_ptr<PreTokenizer>(std::move(s));
  }
  if (type == "ByteLevel") {
    auto b = std::make_unique<ByteLevel>();
    b->add_prefix_space = j.value("add_prefix_space", true);
    // Without the regex the piece is still mapped byte by byte, but is handed on uncut.
    if (j.value("use_regex", true)) {
      auto re = OnigRegex::compile(kGpt2Pattern);
      if (!re) return base::unexpected(re.error());
      b->regex = std::move(*re);
    }
    return std::unique_ptr<PreTokenizer>(std::move(b));
  }
  if (type == "UnicodeScripts")
    return std::unique_ptr<PreTokenizer>(std::make_unique<UnicodeScripts>());
  return base::unexpected(unsupported("pre_tokenizer", type));
}

}  // namespace toolkit::embed_static_jp::pipeline
