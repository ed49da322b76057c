// Normalisers: the text is rewritten as a whole before it is split.
#include <openssl/evp.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "toolkit/embed_static_jp/onig_regex.hpp"
#include "toolkit/embed_static_jp/pipeline.hpp"
#include "toolkit/embed_static_jp/precompiled.hpp"

namespace toolkit::embed_static_jp::pipeline {

namespace {

using json = nlohmann::json;

// Each part receives the whole output of the one before it, so the order of parts changes the
// result. With no parts the text comes back as it was.
class Sequence final : public Normalizer {
 public:
  std::vector<std::unique_ptr<Normalizer>> parts;
  std::string apply(std::string_view text) const override {
    std::string s(text);
    for (const auto& p : parts) s = p->apply(s);
    return s;
  }
};

// Applies one ICU normalisation form. The instance belongs to ICU, which shares it for the life of
// the process, so it is held as a plain pointer and not deleted here.
class Unicode final : public Normalizer {
 public:
  explicit Unicode(const icu::Normalizer2* n) : n_(n) {}
  std::string apply(std::string_view text) const override {
    UErrorCode status = U_ZERO_ERROR;
    // ICU normalises UTF-16, so the text is converted here and back again below. Ill-formed UTF-8
    // turns into U+FFFD in this step.
    icu::UnicodeString in = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString out = n_->normalize(in, status);
    // A failed normalisation is not reported: the text passes through unchanged.
    if (U_FAILURE(status)) return std::string(text);
    std::string s;
    out.toUTF8String(s);
    return s;
  }

 private:
  const icu::Normalizer2* n_;
};

class Lowercase final : public Normalizer {
 public:
  std::string apply(std::string_view text) const override { return base::unicode::to_lower(text); }
};

class Strip final : public Normalizer {
 public:
  bool left = true, right = true;
  std::string apply(std::string_view text) const override {
    // Trimming only narrows the view; the bytes are copied once, at the return.
    std::string_view s = text;
    if (left) s = base::unicode::trim_start_white_space(s);
    if (right) s = base::unicode::trim_end_white_space(s);
    return std::string(s);
  }
};

class Prepend final : public Normalizer {
 public:
  std::string prefix;
  std::string apply(std::string_view text) const override {
    // An empty text stays empty, so the prefix alone is not produced as a text of its own.
    return text.empty() ? std::string() : prefix + std::string(text);
  }
};

// Removes combining marks (general category Mn).
std::string strip_marks(std::string_view text) {
  std::string out;
  // next() moves i past the character, so [start, i) is its original bytes and kept characters are
  // copied without re-encoding. Only separate marks go: "e" followed by U+0301 becomes "e", but
  // the single character U+00E9 is a letter and stays. Callers that want accents gone from such
  // characters must decompose first.
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t cp = base::utf::next(text, i);
    if (u_charType(static_cast<UChar32>(cp)) != U_NON_SPACING_MARK)
      out.append(text.substr(start, i - start));
  }
  return out;
}

const icu::Normalizer2* nfd() {
  UErrorCode status = U_ZERO_ERROR;
  return icu::Normalizer2::getNFDInstance(status);
}

// Does not decompose by itself, so in a Sequence it needs an NFD or NFKD part before it to affect
// precomposed letters.
class StripAccents final : public Normalizer {
 public:
  std::string apply(std::string_view text) const override { return strip_marks(text); }
};

class Replace final : public Normalizer {
 public:
  Pattern pattern;
  std::string content;
  // The content goes in literally, with no group references. For the literal " " in "a b" the
  // match is [1, 2): "a" is copied, then the content, then last becomes 2 and the tail "b"
  // follows.
  std::string apply(std::string_view text) const override {
    std::string out;
    size_t last = 0;
    for (auto [b, e] : pattern.find_all(text)) {
      // An empty match replaces nothing, so the content is not inserted between characters by a
      // pattern such as "x*".
      if (e == b) continue;
      out.append(text.substr(last, b - last));
      out += content;
      last = e;
    }
    // Without a match last is still 0 and this copies the whole text; after a match at the very
    // end it adds nothing.
    out.append(text.substr(last));
    return out;
  }
};

class Precompiled final : public Normalizer {
 public:
  explicit Precompiled(PrecompiledMap m) : map_(std::move(m)) {}
  std::string apply(std::string_view text) const override { return map_.normalize(text); }

 private:
  PrecompiledMap map_;
};

bool is_bert_control(char32_t cp) {
  // These three are control characters by category, but they must survive this test so that
  // Bert::apply can turn them into spaces instead of joining the words around them.
  if (cp == '\t' || cp == '\n' || cp == '\r') return false;
  const int8_t t = u_charType(static_cast<UChar32>(cp));
  return t == U_CONTROL_CHAR || t == U_FORMAT_CHAR || t == U_PRIVATE_USE_CHAR || t == U_SURROGATE ||
         t == U_UNASSIGNED;
}

// Covers ideographs only. Kana and Hangul fall outside the ranges, so Bert puts no spaces around
// them.
bool is_cjk(char32_t cp) {
  return (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x20000 && cp <= 0x2A6DF) || (cp >= 0x2A700 && cp <= 0x2B73F) ||
         (cp >= 0x2B740 && cp <= 0x2B81F) || (cp >= 0x2B920 && cp <= 0x2CEAF) ||
         (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0x2F800 && cp <= 0x2FA1F);
}

// The steps run in a fixed order: clean and space out the characters, then strip accents, then
// lowercase. The first two share one pass over the text.
class Bert final : public Normalizer {
 public:
  bool clean_text = true, chinese = true, lowercase = true;
  // Has three states: unset means that accents are stripped exactly when lowercase is on.
  std::optional<bool> strip_accents;
  std::string apply(std::string_view text) const override {
    std::string s;
    for (size_t i = 0; i < text.size();) {
      const char32_t cp = base::utf::next(text, i);
      if (clean_text) {
        if (cp == 0 || cp == 0xFFFD || is_bert_control(cp)) continue;
        if (base::unicode::is_white_space(cp)) {
          // Each white-space character gives one space; runs are not collapsed.
          s += ' ';
          continue;
        }
      }
      // Spaces make each ideograph a word of its own for a later split on white space. "a漢b"
      // becomes "a 漢 b", and two ideographs in a row end up with two spaces between them.
      if (chinese && is_cjk(cp)) {
        s += ' ';
        base::utf::append(s, cp);
        s += ' ';
        continue;
      }
      base::utf::append(s, cp);
    }
    // NFD splits letters from their marks so that strip_marks can drop them: U+00C9 becomes "E"
    // plus U+0301, then "E", and "e" after lowercasing. Kana are affected too: が decomposes to か
    // plus U+3099, a nonspacing mark, and comes out as か. The result is not recomposed.
    if (strip_accents.value_or(lowercase)) s = strip_marks(Unicode(nfd()).apply(s));
    if (lowercase) s = base::unicode::to_lower(s);
    return s;
  }
};

Built<std::string> decode_base64(const std::string& text) {
  if (text.size() % 4 != 0)
    return base::unexpected(std::string("precompiled charsmap: bad base64"));
  // Four characters decode to three bytes, and the decoder writes all three even for a padded
  // group, so the buffer has the full size.
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return base::unexpected(std::string("precompiled charsmap: bad base64"));
  size_t pad = 0;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they have to be cut off here. "QUI="
  // gives n = 3 and pad = 1, which leaves the two bytes "AB".
  for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && pad < 2; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Built<std::string> string_field(const json& j, const char* key) {
  auto it = j.find(key);
  // A missing key and a value of another type give the same error.
  if (it == j.end() || !it->is_string())
    return base::unexpected("normalizer: missing string `" + std::string(key) + "`");
  return it->get<std::string>();
}

// A value that is not a boolean counts as absent and yields the fallback, without an error.
bool bool_field(const json& j, const char* key, bool fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> Pattern::find_all(std::string_view text) const {
  // A compiled regex takes precedence; the literal is searched only when there is none.
  if (regex) return regex->find_all(text);
  std::vector<std::pair<size_t, size_t>> out;
  // An empty literal would match at each position and the loop below would advance by zero,
  // without end.
  if (literal.empty()) return out;
  for (size_t at = text.find(literal); at != std::string_view::npos;
       at = text.find(literal, at + literal.size()))
    out.emplace_back(at, at + literal.size());
  return out;
}

Built<Pattern> read_pattern(const json& p, std::string_view section) {
  // Regex is tried first and wins if both keys are present. The section name appears only in the
  // "bad pattern" message; a compile error is passed on as it is.
  if (p.is_object() && p.contains("Regex") && p["Regex"].is_string()) {
    auto re = OnigRegex::compile(p["Regex"].get<std::string>());
    if (!re) return base::unexpected(re.error());
    return Pattern{std::move(*re), {}};
  }
  if (p.is_object() && p.contains("String") && p["String"].is_string())
    return Pattern{std::nullopt, p["String"].get<std::string>()};
  return base::unexpected(std::string(section) + ": bad pattern");
}

Built<std::unique_ptr<Normalizer>> build_normalizer(const json& j, int depth) {
  // Bounds the recursion on nested input. Starting from 0, depth 8 is still accepted and depth 9
  // is refused.
  if (depth > kMaxSequenceDepth)
    return base::unexpected(std::string("normalizer: Sequence nested too deeply"));
  // Success with a null pointer means that there is nothing to apply, so callers must test the
  // pointer as well as the result.
  if (j.is_null()) return std::unique_ptr<Normalizer>();
  if (!j.is_object() || !j.contains("type") || !j["type"].is_string())
    return base::unexpected(std::string("normalizer: missing type"));
  const std::string type = j["type"].get<std::string>();
  if (type == "Sequence") {
    auto seq = std::make_unique<Sequence>();
    const auto it = j.find("normalizers");
    if (it == j.end() || !it->is_array())
      return base::unexpected(std::string("normalizer: Sequence without normalizers"));
    for (const auto& part : *it) {
      auto p = build_normalizer(part, depth + 1);
      // The first part that fails ends the build, and its error becomes that of the whole
      // Sequence.
      if (!p) return p;
      // Parts that come back null are left out, because Sequence::apply calls each part without a
      // check.
      if (*p) seq->parts.push_back(std::move(*p));
    }
    return std::unique_ptr<Normalizer>(std::move(seq));
  }
  UErrorCode status = U_ZERO_ERROR;
  if (type == "NFC")
    return std::unique_ptr<Normalizer>(
        std::make_unique<Unicode>(icu::Normalizer2::getNFCInstance(status)));
  if (type == "NFD") return std::unique_ptr<Normalizer>(std::make_unique<Unicode>(nfd()));
  if (type == "NFKC")
    return std::unique_ptr<Normalizer>(
        std::make_unique<Unicode>(icu::Normalizer2::getNFKCInstance(status)));
  if (type == "NFKD")
    return std::unique_ptr<Normalizer>(
        std::make_unique<Unicode>(icu::Normalizer2::getNFKDInstance(status)));
  if (type == "Lowercase") return std::unique_ptr<Normalizer>(std::make_unique<Lowercase>());
  if (type == "StripAccents") return std::unique_ptr<Normalizer>(std::make_unique<StripAccents>());
  if (type == "Strip") {
    auto s = std::make_unique<Strip>();
    s->left = bool_field(j, "strip_left", true);
    s->right = bool_field(j, "strip_right", true);
    return std::unique_ptr<Normalizer>(std::move(s));
  }
  if (type == "Prepend") {
    auto s = std::make_unique<Prepend>();
    auto p = string_field(j, "prepend");
    if (!p) return base::unexpected(p.error());
    s->prefix = std::move(*p);
    return std::unique_ptr<Normalizer>(std::move(s));
  }
  if (type == "Replace") {
    auto r = std::make_unique<Replace>();
    // An absent pattern becomes JSON null, which read_pattern rejects with its usual error.
    auto pat = read_pattern(j.value("pattern", json()), "normalizer Replace");
    if (!pat) return base::unexpected(pat.error());
    r->pattern = std::move(*pat);
    auto c = string_field(j, "content");
    if (!c) return base::unexpected(c.error());
    r->content = std::move(*c);
    return std::unique_ptr<Normalizer>(std::move(r));
  }
  if (type == "Precompiled") {
    const auto it = j.find("precompiled_charsmap");
    // No character map is a valid configuration that leaves nothing to do, so it yields null and
    // not an error.
    if (it == j.end() || it->is_null()) return std::unique_ptr<Normalizer>();
    if (!it->is_string())
      return base::unexpected(std::string("normalizer: bad precompiled_charsmap"));
    auto blob = decode_base64(it->get<std::string>());
    if (!blob) return base::unexpected(blob.error());
    auto map = PrecompiledMap::parse(*blob);
    if (!map) return base::unexpected(map.error());
    return std::unique_ptr<Normalizer>(std::make_unique<Precompiled>(std::move(*map)));
  }
  if (type == "BertNormalizer") {
    auto b = std::make_unique<Bert>();
    b->clean_text = bool_field(j, "clean_text", true);
    b->chinese = bool_field(j, "handle_chinese_chars", true);
    b->lowercase = bool_field(j, "lowercase", true);
    // bool_field would not do here: it cannot tell an absent or null value from false, and the
    // unset state has to be kept.
    if (auto it = j.find("strip_accents"); it != j.end() && it->is_boolean())
      b->strip_accents = it->get<bool>();
    return std::unique_ptr<Normalizer>(std::move(b));
  }
  // An unknown type fails the build and is not skipped, since skipping it would silently change
  // the text that the model sees.
  return base::unexpected(unsupported("normalizer", type));
}

}  // namespace toolkit::embed_static_jp::pipeline
