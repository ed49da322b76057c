#include "lint/english_tokenizer/english_tokenizer.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <mutex>
#include <string>

#include "base/log.hpp"
#include "base/lru_cache.hpp"
#include "base/utf.hpp"
#include "lint/english_tokenizer/singular.hpp"

namespace english_tokenizer {
namespace {

// The classes of the word pattern \w+|[^\w\s]|\s+ with Unicode classes, as PCRE2 defines
// them: \w is a letter, a number or the low line; \s is a separator or one of the horizontal
// and vertical spaces. Scanning by class gives the same pieces without a regex match per piece.
enum class CharClass { kWord, kSpace, kOther };

CharClass classify(char32_t c) {
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      return CharClass::kWord;
    }
    return c == ' ' || (c >= 0x09 && c <= 0x0D) ? CharClass::kSpace : CharClass::kOther;
  }
  if (c == 0x85 || c == 0x180E) return CharClass::kSpace;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return CharClass::kWord;
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return CharClass::kSpace;
    default:
      return CharClass::kOther;
  }
}

// LEMMA_CACHE: 4096 singular forms in all, split into shards with a lock each so that checks on
// several threads do not wait on one another.
// An entry holds the whole feature list of a word (slot 6 its singular form), which the tokens
// of that word share.
using Features = tokenizer::FeatureList;

class LemmaCache {
 public:
  // `surface` is the text of the word's piece: a singular form equal to it shares its text.
  Features features_of(const std::string& lower, const tokenizer::Text& surface) {
    Shard& shard = shards_[std::hash<std::string>{}(lower) % shards_.size()];
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (auto hit = shard.cache.get(lower)) return *hit;
    std::string lemma = singular(lower);
    auto shared = tokenizer::FeatureList::make(
        8, 6, lemma == *surface ? surface : tokenizer::Text::make(std::move(lemma)));
    shard.cache.put(lower, shared);
    return shared;
  }

 private:
  static constexpr size_t kShards = 16;
  struct Shard {
    std::mutex mutex;
    base::LruCache<std::string, Features> cache{4096 / kShards};
  };
  std::array<Shard, kShards> shards_;
};

LemmaCache& lemma_cache() {
  static LemmaCache* cache = new LemmaCache();
  return *cache;
}

// Tokens of a line looked up in the shared cache only; past them the line keeps its own table.
constexpr size_t kSharedCacheTokens = 1024;

const Features& plain_features() {
  static const Features f = tokenizer::FeatureList::make(8, "*");
  return f;
}

// The tokens of one line that first had each distinct piece, by number, in an open-addressed
// table of twice their count or more: a piece costs a few bytes where a map's entry took about
// fifty. A token's piece is its bytes in the line.
class LineTable {
 public:
  // The number of the first token with `piece`; else none, and the token about to be appended
  // to `tokens` is the first.
  const uint32_t* find_or_add(std::string_view piece, const tokenizer::Tokens& tokens,
                              std::string_view line) {
    if (2 * (count_ + 1) > slots_.size()) grow(tokens, line);
    const size_t mask = slots_.size() - 1;
    for (size_t i = std::hash<std::string_view>{}(piece)&mask;; i = (i + 1) & mask) {
      if (slots_[i] == kFree) {
        slots_[i] = static_cast<uint32_t>(tokens.size());
        ++count_;
        return nullptr;
      }
      if (piece_of(tokens[slots_[i]], line) == piece) return &slots_[i];
    }
  }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;
  static std::string_view piece_of(const tokenizer::Token& t, std::string_view line) {
    return line.substr(t.byte_start, t.byte_end - t.byte_start);
  }
  void grow(const tokenizer::Tokens& tokens, std::string_view line) {
    std::vector<uint32_t> old(std::max<size_t>(64, 2 * slots_.size()), kFree);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (uint32_t k : old) {
      if (k == kFree) continue;
      size_t i = std::hash<std::string_view>{}(piece_of(tokens[k], line)) & mask;
      while (slots_[i] != kFree) i = (i + 1) & mask;
      slots_[i] = k;
    }
  }
  std::vector<uint32_t> slots_;
  size_t count_ = 0;
};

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

const tokenizer::Text& EnglishTokenizer::surface_of(std::string_view piece) {
  tokenizer::Text& slot =
      recent_surfaces_[std::hash<std::string_view>{}(piece) % recent_surfaces_.size()];
  if (!slot || *slot != piece) slot = tokenizer::Text::make(piece);
  return slot;
}

tokenizer::TokenizeResult EnglishTokenizer::tokenize(std::string_view text) {
  if (text.size() > tokenizer::kMaxLineBytes) {
    return base::unexpected(tokenizer::TokenizerError::tokenize(
        "line longer than " + std::to_string(tokenizer::kMaxLineBytes) + " bytes"));
  }
  // The pieces in turn: each a run of word characters, or one character that is neither a word
  // character nor white space. `each(begin, end)` gets the piece's bytes.
  auto pieces = [&text](auto&& each) {
    for (size_t i = 0; i < text.size();) {
      const size_t begin = i;
      const CharClass cls = classify(base::utf::next(text, i));
      if (cls != CharClass::kOther) {
        // Runs of word characters and of white space are maximal.
        for (size_t j = i; j < text.size();) {
          if (classify(base::utf::next(text, j)) != cls) break;
          i = j;
        }
      }
      if (cls != CharClass::kSpace) each(begin, i);
    }
  };
  tokenizer::Tokens tokens;
  // A long line's list is counted first and made at its size, not grown.
  constexpr size_t kCountedBytes = 4096;
  if (text.size() > kCountedBytes) {
    size_t count = 0;
    pieces([&count](size_t, size_t) { ++count; });
    tokens.reserve(count);
  }
  // Past the shared cache's tokens, a long line's words come back after the shared caches have
  // let them go: each distinct piece keeps one surface and one feature list for the line, those
  // of the first token past them that has it, found by its number in this table.
  LineTable seen;
  std::vector<std::string_view> words;
  pieces([&](size_t begin, size_t i) {
    const std::string_view piece = text.substr(begin, i - begin);
    tokenizer::Token t;
    if (tokens.size() < kSharedCacheTokens) {
      t.surface = surface_of(piece);
      t.features =
          !lemmatize_ ? plain_features() : lemma_cache().features_of(to_lower(piece), t.surface);
    } else if (const uint32_t* first = seen.find_or_add(piece, tokens, text)) {
      t.surface = tokens[*first].surface;
      t.features = tokens[*first].features;
    } else {
      t.surface = surface_of(piece);
      t.features =
          !lemmatize_ ? plain_features() : lemma_cache().features_of(to_lower(piece), t.surface);
    }
    t.byte_start = begin;
    t.byte_end = i;
    tokens.push_back(std::move(t));
    if (pos_tagging_) words.push_back(piece);
  });
  if (pos_tagging_ && tagger_) {
    const auto tags = tagger_->tag(words);
    for (size_t i = 0; i < std::min(tags.size(), tokens.size()); ++i) {
      std::vector<std::string> features = *tokens[i].features;
      features[0] = tags[i].tag;
      tokens[i].features = tokenizer::FeatureList::make(std::move(features));
    }
  }
  return tokens;
}

}  // namespace english_tokenizer
