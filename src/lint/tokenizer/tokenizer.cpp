#include "lint/tokenizer/tokenizer.hpp"

#include <memory>
#include <mutex>

#include "base/lru_cache.hpp"
#include "lint/tokenizer/text_key.hpp"

namespace tokenizer {
namespace {

struct CacheKey {
  std::string_view type_name;  // lives as long as the program
  TextKey text;
  bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
  size_t operator()(const CacheKey& k) const {
    return std::hash<std::string_view>{}(k.type_name) ^ TextKeyHash {}(k.text);
  }
};

// 64 lines, and no more bytes of tokens than a few long lines take. A line whose tokens take
// more than kLineBytes is tokenised again rather than kept: a copy of its tokens here would
// double them while the check runs, and the document's block cache keeps them already.
constexpr size_t kCacheBytes = size_t{64} << 20;
constexpr size_t kLineBytes = size_t{1} << 20;

struct TokenizeCache {
  std::mutex mutex;
  base::LruCache<CacheKey, std::shared_ptr<const Tokens>, CacheKeyHash> entries{64, kCacheBytes};
};

size_t bytes_of(const Tokens& tokens) { return tokens.capacity() * sizeof(Token); }

TokenizeCache& tokenize_cache() {
  static TokenizeCache cache;
  return cache;
}

}  // namespace

std::string TokenizerError::message() const {
  switch (kind_) {
    case Kind::Load:
      return "Tokenizer load error: " + text_;
    case Kind::Tokenize:
      return "Tokenize error: " + text_;
    case Kind::CacheLock:
      return "Cache lock error";
    case Kind::Cancelled:
      return "Cancelled";
  }
  return {};
}

// The lock is held only for the lookup and the insert; two callers may tokenise the same line
// at once, and the later insert replaces the earlier, equal list.
TokenizeResult Tokenizer::tokenize_cached(std::string_view text) {
  const CacheKey key{type_name(), text_key(text)};
  auto& cache = tokenize_cache();
  std::shared_ptr<const Tokens> hit;
  {
    std::lock_guard lock(cache.mutex);
    if (auto found = cache.entries.get(key)) hit = std::move(*found);
  }
  if (hit) return Tokens(*hit);
  auto tokens = tokenize(text);
  if (!tokens) return tokens;
  const size_t bytes = bytes_of(*tokens);
  if (bytes > kLineBytes) return tokens;
  auto shared = std::make_shared<const Tokens>(*tokens);
  std::lock_guard lock(cache.mutex);
  cache.entries.put(key, std::move(shared), bytes);
  return tokens;
}

}  // namespace tokenizer
