#include "lint/english_tokenizer/english_tokenizer.hpp"

#include <unicode/ustring.h>

#include <array>
#include <mutex>

#include "base/log.hpp"
#include "base/lru_cache.hpp"
#include "base/regex.hpp"
#include "base/utf.hpp"
#include "lint/english_tokenizer/singular.hpp"

namespace english_tokenizer {
namespace {

// Words, single other characters, or runs of white space; the third group marks white space.
const base::Regex& word_pattern() {
  static const base::Regex re = base::Regex::must("(\\w+)|([^\\w\\s])|(\\s+)");
  return re;
}

// LEMMA_CACHE: 4096 singular forms in all, split into shards with a lock each so that checks on
// several threads do not wait on one another.
class LemmaCache {
 public:
  std::string singular_of(const std::string& lower) {
    Shard& shard = shards_[std::hash<std::string>{}(lower) % shards_.size()];
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (auto hit = shard.cache.get(lower)) return *hit;
    std::string form = singular(lower);
    shard.cache.put(lower, form);
    return form;
  }

 private:
  static constexpr size_t kShards = 16;
  struct Shard {
    std::mutex mutex;
    base::LruCache<std::string, std::string> cache{4096 / kShards};
  };
  std::array<Shard, kShards> shards_;
};

LemmaCache& lemma_cache() {
  static LemmaCache* cache = new LemmaCache();
  return *cache;
}

const std::string& star() {
  static const std::string s = "*";
  return s;
}

}  // namespace

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  const std::u16string in = base::utf::to_u16(text);
  std::u16string out(in.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(
      reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
      reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "", &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(n));
  return base::utf::from_u16(out);
}

EnglishTokenizer::EnglishTokenizer(bool pos_tagging, bool lemmatize)
    : pos_tagging_(pos_tagging), lemmatize_(lemmatize) {
  if (!pos_tagging) return;
  auto tagger = PerceptronTagger::load_shipped();
  if (tagger) {
    tagger_ = std::move(*tagger);
  } else {
    base::log::error("english_tokenizer", tagger.error());
  }
}

tokenizer::TokenizeResult EnglishTokenizer::tokenize(std::string_view text) {
  tokenizer::Tokens tokens;
  std::vector<std::string_view> words;
  size_t chars = 0;
  for (const auto& m : word_pattern().find_all(text)) {
    const std::string_view piece = m.str();
    if (!m.has_group(3)) {
      std::vector<std::string> features(8, star());
      if (lemmatize_) features[6] = lemma_cache().singular_of(to_lower(piece));
      tokenizer::Token t;
      t.surface = std::make_shared<const std::string>(piece);
      t.features = std::make_shared<const std::vector<std::string>>(std::move(features));
      t.index = tokens.size();
      t.char_start = chars;
      t.byte_start = m.begin();
      t.byte_end = m.end();
      tokens.push_back(std::move(t));
      words.push_back(piece);
    }
    chars += base::utf::count_code_points(piece);
  }
  if (pos_tagging_ && tagger_) {
    const auto tags = tagger_->tag(words);
    for (size_t i = 0; i < std::min(tags.size(), tokens.size()); ++i) {
      auto features = std::make_shared<std::vector<std::string>>(*tokens[i].features);
      (*features)[0] = tags[i].tag;
      tokens[i].features = std::move(features);
    }
  }
  return tokens;
}

}  // namespace english_tokenizer
