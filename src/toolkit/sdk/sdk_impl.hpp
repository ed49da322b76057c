// The facade's state: its components, its seven caches and the locks that keep two ingestions of
// one path apart. Private to the sdk component.
#pragma once

#include <atomic>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "toolkit/rag/fusion.hpp"
#include "toolkit/rag/similarity.hpp"
#include "toolkit/sdk/sdk.hpp"

namespace toolkit::sdk {

// One cached value behind its own lock, held only to read or write the slot.
template <class T>
class CacheSlot {
 public:
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Keeps a value another task stored first and gives the one that stays.
  T put_if_empty(T value) {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = std::move(value);
    return *value_;
  }
  // The same while `fresh()` holds, asked under the lock; otherwise nothing is stored and
  // `value` is given back.
  template <class Fresh>
  T put_if_empty(T value, const Fresh& fresh) {
    std::lock_guard lock(mutex_);
    if (!fresh()) return value;
    if (!value_) value_ = std::move(value);
    return *value_;
  }
  void put(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Stores `value` while `fresh()` holds, asked under the lock.
  template <class Fresh>
  void put(T value, const Fresh& fresh) {
    std::lock_guard lock(mutex_);
    if (fresh()) value_ = std::move(value);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// Store-wide item lists with the character-pair sets of their texts, computed once per list.
// From a store that keeps places, each item's source and place too, so that a change of a few
// sources is brought in without listing the store again.
struct ItemList {
  std::vector<CaptionItem> items;
  rag::BigramSets bigrams;          // index-aligned with items
  std::vector<base::Uuid> sources;  // index-aligned with items when placed
  std::vector<int64_t> places;      // index-aligned with items when placed
  bool placed = false;
};
using SharedItems = std::shared_ptr<const ItemList>;

// The rarity map with the caption list it was built from.
struct RarityOf {
  SharedItems list;
  std::shared_ptr<const rag::CaptionRarity> rarity;
};

// Lets one ingestion per key run at a time; later ones wait in order.
class KeyLocks {
 public:
  using Gate = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  class Held {
   public:
    Held(KeyLocks& owner, std::string key, std::shared_ptr<Gate> gate)
        : owner_(&owner), key_(std::move(key)), gate_(std::move(gate)) {}
    Held(Held&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          key_(std::move(other.key_)),
          gate_(std::move(other.gate_)),
          owns_token_(other.owns_token_) {}
    Held(const Held&) = delete;
    ~Held();
    // False when the wait was cancelled: the key is not held.
    bool owned() const { return owns_token_; }

   private:
    friend class KeyLocks;
    KeyLocks* owner_;
    std::string key_;
    std::shared_ptr<Gate> gate_;
    bool owns_token_ = false;
  };
  boost::asio::awaitable<Held> acquire(const std::string& key);
  // Whether no ingestion holds or waits for the key at this moment.
  bool free(const std::string& key);

 private:
  struct Entry {
    std::shared_ptr<Gate> gate;
    size_t users = 0;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::atomic<size_t> keys_{0};  // entries_.size(), readable without the lock
};

struct Sdk::Impl {
  IngestPipeline pipeline;
  std::shared_ptr<core::Embedder> embedder;
  std::shared_ptr<store_core::ChunkStore> store;
  std::shared_ptr<core::Llm> llm;
  std::shared_ptr<core::IntentClassifier> intent_classifier;
  std::shared_ptr<IndexCache> index_cache;
  std::shared_ptr<core::QueryRewriter> rewriter;
  std::shared_ptr<Reranker> reranker;
  std::shared_ptr<SourceInfoProvider> source_info;
  base::Uuid notebook_id;

  CacheSlot<SharedItems> caption_cache;
  CacheSlot<RarityOf> caption_rarity_cache;
  CacheSlot<SharedItems> heading_path_cache;
  CacheSlot<SharedItems> defined_term_cache;
  CacheSlot<uint64_t> source_count_cache;
  CacheSlot<float> heading_share_cache;
  // Chunk id → whether its text is low-content (2^17 ids, about 8 MB at most).
  rag::LowContentMemo low_content_cache{size_t{1} << 17};

  KeyLocks key_locks;

  // Raised by every change brought into the caches: a value read from the store before it is not
  // stored. Refreshes run one at a time, through `cache_refreshes`.
  std::atomic<uint64_t> cache_generation{0};
  // Whether no change came into the caches since the generation was `generation`.
  auto unchanged_since(uint64_t generation) const {
    return [this, generation] { return cache_generation.load() == generation; };
  }
  auto unchanged() const { return unchanged_since(cache_generation.load()); }
  KeyLocks cache_refreshes;
  // The changed sources no refresh has taken yet: a refresh takes those of the ones waiting too.
  std::mutex refresh_mutex;
  std::vector<base::Uuid> refresh_pending;
  bool changes_pending();

  // A sweep of every unowned source succeeded: within the facade's life only interrupted
  // ingestions, which the store holds open, leave sources without an owner.
  std::atomic<bool> swept_unowned{false};
  // Source ids that an ingestion of this facade is writing; recover passes them over.
  std::mutex writing_mutex;
  std::unordered_set<base::Uuid> writing;
  // A failed ingestion could not remove what it stored (a disk too full even for that): the
  // next ingestion recovers it.
  std::atomic<bool> unremoved{false};
};

// Wraps a listing into an ItemList with its pair sets.
SharedItems make_item_list(std::vector<CaptionItem> items);
// The same for a listing with places, in place order.
SharedItems make_placed_list(std::vector<store_core::PlacedItem> items);

// The share of `chunks` whose heading path is long and not plain ASCII; 0 without chunks.
float heading_share_of(std::span<const CaptionItem> paths, uint64_t chunks);

// The number of variants the hybrid road asks the rewriter for: known from the question and the
// options alone, before any other step. 0 when it asks none.
uint64_t rewrite_count(const std::string& q, const RetrievalOptions& o);

}  // namespace toolkit::sdk
