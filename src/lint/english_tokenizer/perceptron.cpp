/*
 * Gives each word of a line a part-of-speech tag, working from left to right. Loading numbers the
 * classes first, then reads the weights into one row per feature with a column per class, and last
 * the dictionary of words with a fixed tag. Tagging takes the dictionary's answer where there is
 * one; otherwise it adds up the rows of the word's features and picks the class with the highest
 * sum. Each tag chosen becomes part of the features of the next two words, so words cannot be
 * tagged out of order.
 */
#include "lint/english_tokenizer/perceptron.hpp"

#include <cctype>

#include "base/embedded.hpp"
#include "base/json_reader.hpp"
#include "base/utf.hpp"

TAVU_EMBEDDED(tagger_weights);
TAVU_EMBEDDED(tagger_classes);
TAVU_EMBEDDED(tagger_tags);

namespace english_tokenizer {
namespace {

using base::json::Error;
using base::json::Reader;

// Walks the members of the object ahead, calling `member(key)` with the reader on each value.
template <class F>
base::expected<void, Error> for_each_member(Reader& r, F&& member) {
  if (r.peek_ws() != '{') return base::unexpected(r.invalid_type("a map"));
  return base::json::read_members(r, std::forward<F>(member));
}

// Puts the name of the data set before a reader's error, so that the caller can tell which input
// failed; success passes through.
base::expected<void, std::string> named(base::expected<void, Error> result, const char* set) {
  if (result) return {};
  return base::unexpected(std::string(set) +
                          " failed to convert to a JSON value: " + result.error().text());
}

// The reader keeps a number in the member its kind names, so a weight written as 2 and one written
// as 2.0 give the same float.
float to_float(const base::json::Number& n) {
  switch (n.kind) {
    case base::json::Number::Kind::kUnsigned:
      return static_cast<float>(n.u);
    case base::json::Number::Kind::kSigned:
      return static_cast<float>(n.i);
    case base::json::Number::Kind::kFloat:
      return static_cast<float>(n.f);
  }
  return 0;
}

// The last three bytes of an entry of four bytes or more, widened to whole characters.
std::string_view suffix(std::string_view w) {
  if (w.size() < 4) return {};
  // Bytes of the form 10xxxxxx continue a character, so the start moves back to its first byte: in
  // "aébc" the last three bytes begin inside the é, and the result is "ébc".
  size_t start = w.size() - 3;
  while (start > 0 && (static_cast<unsigned char>(w[start]) & 0xC0) == 0x80) --start;
  return w.substr(start);
}

// The word's second character; empty when it has fewer than two.
std::string_view second_char(std::string_view w) {
  size_t i = 0;
  if (w.empty()) return {};
  base::utf::next(w, i);
  if (i >= w.size()) return {};
  const size_t start = i;
  base::utf::next(w, i);
  return w.substr(start, i - start);
}

}  // namespace

std::string normalize_word(std::string_view w) {
  if (w.find("'-'") != std::string_view::npos && w.front() != '-') return "!HYPHEN";
  if (w.size() == 4) {
    const std::string_view digits = w.front() == '+' ? w.substr(1) : w;
    bool all = !digits.empty();
    for (char c : digits) all = all && c >= '0' && c <= '9';
    if (all) return "!YEAR";
  }
  // Must follow the year test, since "1990" has a digit second too. "12" becomes !DIGITS, while
  // "7" has no second character and stays as it is.
  const std::string_view second = second_char(w);
  if (second.size() == 1 && second[0] >= '0' && second[0] <= '9') return "!DIGITS";
  return std::string(w);
}

base::expected<PerceptronTagger, std::string> PerceptronTagger::load_shipped() {
  return load(TAVU_EMBEDDED_DATA(tagger_weights), TAVU_EMBEDDED_DATA(tagger_classes),
              TAVU_EMBEDDED_DATA(tagger_tags));
}

base::expected<PerceptronTagger, std::string> PerceptronTagger::load(
    std::string_view weights_json, std::string_view classes, std::string_view tagdict_json) {
  PerceptronTagger t;
  std::unordered_map<std::string, size_t> class_index;
  // The bound includes the size so that a last line without a line feed is read; `pos` then passes
  // the size and the loop ends. Blank lines add no class.
  for (size_t pos = 0; pos <= classes.size();) {
    size_t lf = classes.find('\n', pos);
    if (lf == std::string_view::npos) lf = classes.size();
    std::string_view piece = classes.substr(pos, lf - pos);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front())))
      piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back())))
      piece.remove_suffix(1);
    if (!piece.empty()) {
      // The number is taken before the name is appended, so it is the name's position in
      // `classes_` and its column in every row.
      class_index.emplace(std::string(piece), t.classes_.size());
      t.classes_.emplace_back(piece);
    }
    pos = lf + 1;
  }

  Reader weights(weights_json);
  auto read_weights = for_each_member(weights, [&](const std::string& feature) {
    // The row's length comes from the classes, which must therefore be loaded already. Tags the
    // feature does not mention keep a weight of zero.
    std::vector<float> row(t.classes_.size(), 0.0f);
    auto ok = for_each_member(weights, [&](const std::string& tag) -> base::expected<void, Error> {
      auto n = weights.read_number("a number");
      if (!n) return base::unexpected(n.error());
      // The number is read before this test, so a tag outside the class list is skipped without
      // losing the reader's place.
      if (auto it = class_index.find(tag); it != class_index.end()) row[it->second] = to_float(*n);
      return {};
    });
    t.weights_[feature] = std::move(row);
    return ok;
  });
  // Text after the object is an error as well, looked for only when the members were read, so that
  // the first error is the one reported.
  if (read_weights) read_weights = weights.end();
  if (auto ok = named(read_weights, "weights.json"); !ok) return base::unexpected(ok.error());

  Reader tags(tagdict_json);
  auto read_tags = for_each_member(tags, [&](const std::string& word) {
    std::string tag;
    auto ok = tags.read_string(tag, "a string");
    t.tagdict_[word] = std::move(tag);
    return ok;
  });
  if (read_tags) read_tags = tags.end();
  if (auto ok = named(read_tags, "tags.json"); !ok) return base::unexpected(ok.error());
  return t;
}

std::vector<TaggedWord> PerceptronTagger::tag(const std::vector<std::string_view>& words) const {
  // Two markers on each side let the features reach two words either way without bounds checks.
  // Word i is at i + 2: for a single word the list has five entries and i + 4 is the last.
  std::vector<std::string> context;
  context.reserve(words.size() + 4);
  context.emplace_back("-START-");
  context.emplace_back("-START2-");
  for (auto w : words) context.push_back(normalize_word(w));
  context.emplace_back("-END-");
  context.emplace_back("-END2-");

  std::vector<TaggedWord> out;
  out.reserve(words.size());
  std::string prev = "-START-", prev2 = "-START2-";
  std::vector<float> scores(classes_.size());
  std::vector<std::string> features;
  features.reserve(16);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    std::string tag;
    // Looked up as written, not normalized. A hit skips the scoring but still serves as context
    // for the words after it.
    if (auto it = tagdict_.find(std::string(word)); it != tagdict_.end()) {
      tag = it->second;
    } else {
      const std::string& own = context[i + 2];
      features.clear();
      features.emplace_back("bias");
      // These strings must match the keys of the weights byte for byte. The word's own suffix
      // comes from its raw text, its neighbours' from the normalized form: before "1990" the next
      // suffix is "EAR", from !YEAR.
      features.push_back("i suffix " + std::string(suffix(word)));
      features.push_back("i pref1 " + std::string(second_char(word)));
      features.push_back("i-1 tag " + prev);
      features.push_back("i-2 tag " + prev2);
      features.push_back("i tag+i-2 tag " + prev + " " + prev2);
      features.push_back("i word " + own);
      features.push_back("i-1 tag+i word " + prev + " " + own);
      features.push_back("i-1 word " + context[i + 1]);
      features.push_back("i-2 word " + context[i]);
      features.push_back("i+1 word " + context[i + 3]);
      features.push_back("i+2 word " + context[i + 4]);
      features.push_back("i+1 suffix " + std::string(suffix(context[i + 3])));
      features.push_back("i-1 suffix " + std::string(suffix(context[i + 1])));
      std::fill(scores.begin(), scores.end(), 0.0f);
      for (const auto& f : features) {
        auto it = weights_.find(f);
        // A feature without weights adds nothing to any class.
        if (it == weights_.end()) continue;
        for (size_t c = 0; c < scores.size(); ++c) scores[c] += it->second[c];
      }
      size_t best = 0;
      for (size_t c = 0; c < scores.size(); ++c) {
        // On a tie the later class wins: scores 0, 2, 2 pick the third, and a word with no known
        // feature gets the last class.
        if (scores[c] >= scores[best]) best = c;
      }
      if (!classes_.empty()) tag = classes_[best];
    }
    // The tag is copied here because it is moved away below, where `prev` must pass to `prev2`
    // before it is overwritten.
    out.push_back({tag, std::string(word), 1.0});
    prev2 = std::move(prev);
    prev = std::move(tag);
  }
  return out;
}

}  // namespace english_tokenizer
