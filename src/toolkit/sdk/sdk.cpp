/*
 * Keeps the facade's cached lists and counts in step with the store. Changed source ids gather in
 * a queue under refresh_mutex, either through note_changed or refresh_caches, and one refresh at a
 * time drains it, merges the new items into the cached lists and reads the counts again. KeyLocks
 * provides that turn-taking as a coroutine lock per key. Cached lists are replaced by new ones
 * rather than edited, so a reader holding an old list can go on using it.
 */
#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/utf.hpp"
#include "toolkit/rag/fusion.hpp"
#include "toolkit/sdk/sdk_impl.hpp"

namespace toolkit::sdk {

namespace asio = boost::asio;

// Fields left unset keep the struct's defaults, such as vector_weight 0.5. AskOptions takes its
// default retrieval from here, so a change here also changes a plain ask.
RetrievalOptions notebook_retrieval_options() {
  RetrievalOptions r;
  r.limit = 6;
  r.max_variants = 2;
  r.rerank_top_n = 12;
  r.expand = false;
  r.term_coverage_boost = true;
  r.title_boost = true;
  r.recency_boost = true;
  return r;
}

Sdk::Sdk(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl, which the public header
// only declares.
Sdk::~Sdk() = default;

// The accessors return references into impl_, valid no longer than the facade lives.
const std::shared_ptr<core::Embedder>& Sdk::embedder() const { return impl_->embedder; }
const std::shared_ptr<store_core::ChunkStore>& Sdk::store() const { return impl_->store; }
const base::Uuid& Sdk::notebook_id() const { return impl_->notebook_id; }
const IngestPipeline& Sdk::pipeline() const { return impl_->pipeline; }
const std::shared_ptr<core::Llm>& Sdk::llm() const { return impl_->llm; }
const std::shared_ptr<core::IntentClassifier>& Sdk::intent_classifier() const {
  return impl_->intent_classifier;
}
const std::shared_ptr<IndexCache>& Sdk::index_cache() const { return impl_->index_cache; }

void Sdk::invalidate_caches() {
  // A refresh that took its generation number earlier no longer holds the current one after this.
  ++impl_->cache_generation;
  impl_->caption_cache.clear();
  impl_->caption_rarity_cache.clear();
  impl_->heading_path_cache.clear();
  impl_->defined_term_cache.clear();
  impl_->heading_share_cache.clear();
  impl_->source_count_cache.clear();
  impl_->low_content_cache.clear();
}

// Fills neither sources nor places and does not set placed, the flag refresh_caches tests before
// it merges into a list.
SharedItems make_item_list(std::vector<CaptionItem> items) {
  auto list = std::make_shared<ItemList>();
  list->bigrams.reserve(items.size());
  for (const CaptionItem& item : items) list->bigrams.add(item.text);
  list->bigrams.shrink_to_fit();
  list->items = std::move(items);
  return list;
}

namespace {

// Keeps the four sequences parallel: index i means the same item in each. The text must be read
// before the item is moved away.
void append_placed(ItemList& list, store_core::PlacedItem& placed) {
  list.bigrams.add(placed.item.text);
  list.sources.push_back(placed.source_id);
  list.places.push_back(placed.place);
  list.items.push_back(std::move(placed.item));
}

// `old` without the items of `changed`, with `fresh`, the items of those sources' records now,
// in place: the order in which the store lists them.
SharedItems replace_sources(const ItemList& old, const store_core::UuidSet& changed,
                            std::vector<store_core::PlacedItem> fresh) {
  // The merge below needs ascending places; stable, so items with equal places keep the store's
  // order.
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const auto& a, const auto& b) { return a.place < b.place; });
  auto list = std::make_shared<ItemList>();
  list->placed = true;
  const size_t size = old.items.size() + fresh.size();
  list->items.reserve(size);
  list->bigrams.reserve(size, old.bigrams.pair_count());
  list->sources.reserve(size);
  list->places.reserve(size);
  size_t next = 0;
  // A merge of two ordered runs. With old places 1, 4, 7, where 4 belongs to a changed source, and
  // fresh places 3 and 9: 1 is kept, 4 skipped, 3 goes in before 7, and 9 follows in the final
  // loop, giving 1, 3, 7, 9.
  for (size_t i = 0; i < old.items.size(); ++i) {
    if (changed.contains(old.sources[i])) continue;
    while (next < fresh.size() && fresh[next].place < old.places[i]) {
      append_placed(*list, fresh[next++]);
    }
    list->items.push_back(old.items[i]);
    // Takes over the bigrams already computed for the kept item instead of deriving them from its
    // text again.
    list->bigrams.add(old.bigrams[i]);
    list->sources.push_back(old.sources[i]);
    list->places.push_back(old.places[i]);
  }
  while (next < fresh.size()) append_placed(*list, fresh[next++]);
  list->bigrams.shrink_to_fit();
  return list;
}

bool holds_any(const ItemList& list, const store_core::UuidSet& sources) {
  return std::any_of(list.sources.begin(), list.sources.end(),
                     [&](const base::Uuid& id) { return sources.contains(id); });
}

// Past this many changed sources the lists are read again whole on next use.
constexpr size_t kMostRefreshed = 256;

}  // namespace

SharedItems make_placed_list(std::vector<store_core::PlacedItem> items) {
  // With an empty old list only the sort and the final append have work to do.
  return replace_sources(ItemList{}, {}, std::move(items));
}

// Queues the ids without touching the lists or the generation, so its cost does not depend on the
// size of the lists.
void Sdk::note_changed(std::vector<base::Uuid> sources) {
  Impl& s = *impl_;
  if (sources.empty()) return;
  {
    std::lock_guard lock(s.refresh_mutex);
    s.refresh_pending.insert(s.refresh_pending.end(), sources.begin(), sources.end());
  }
  // Lists read from the store meanwhile are kept: the refresh that takes these sources brings
  // their items in whatever a list held of them.
  s.low_content_cache.clear();
}

bool Sdk::Impl::changes_pending() {
  std::lock_guard lock(refresh_mutex);
  return !refresh_pending.empty();
}

asio::awaitable<void> Sdk::refresh_caches(std::vector<base::Uuid> sources) {
  // Keeps the facade, and with it the state behind s, alive across the waits below.
  const std::shared_ptr<Sdk> self = shared_from_this();
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.refresh_mutex);
    s.refresh_pending.insert(s.refresh_pending.end(), sources.begin(), sources.end());
    if (s.refresh_pending.empty()) co_return;
  }
  // One refresh at a time: each builds on the lists the one before left.
  KeyLocks::Held held = co_await s.cache_refreshes.acquire("");
  {
    std::lock_guard lock(s.refresh_mutex);
    // Takes the whole queue, including ids added while this call waited for its turn; a later
    // caller whose ids went along finds it empty and returns.
    sources = std::exchange(s.refresh_pending, {});
  }
  if (sources.empty()) co_return;  // a refresh before took them
  const uint64_t generation = ++s.cache_generation;
  const auto fresh = s.unchanged_since(generation);
  s.low_content_cache.clear();
  // Built before sources is moved into the store call; duplicate ids collapse, so they count once
  // against kMostRefreshed.
  const store_core::UuidSet changed(sources.begin(), sources.end());
  // The order must match found below; index 0 is read later as the captions and index 1 as the
  // heading paths.
  CacheSlot<SharedItems>* slots[] = {&s.caption_cache, &s.heading_path_cache,
                                     &s.defined_term_cache};
  std::optional<SharedItems> lists[3];
  bool any = false;
  bool placed = true;
  for (size_t i = 0; i < 3; ++i) {
    lists[i] = slots[i]->get();
    any = any || lists[i].has_value();
    // A list that is not cached does not stand in the way of merging.
    placed = placed && (!lists[i] || (*lists[i])->placed);
  }
  // 256 distinct sources are still merged, 257 empty the caches.
  if (!held.owned() || changed.size() > kMostRefreshed || !placed) {
    invalidate_caches();
    co_return;
  }
  if (any) {
    auto listed = co_await s.store->list_placed_items(s.notebook_id, std::move(sources));
    // Covers both a failed call and a successful one that brings no lists.
    if (!listed || !*listed) {
      invalidate_caches();
      co_return;
    }
    std::vector<store_core::PlacedItem>* found[] = {&(*listed)->captions, &(*listed)->heading_paths,
                                                    &(*listed)->defined_terms};
    for (size_t i = 0; i < 3; ++i) {
      if (!lists[i]) continue;
      // Nothing to remove or add: the same list object stays, which also spares the rarity
      // computation below.
      if (found[i]->empty() && !holds_any(**lists[i], changed)) continue;
      lists[i] = replace_sources(**lists[i], changed, std::move(*found[i]));
      slots[i]->put(*lists[i], fresh);
    }
  }
  // Compares list identity, not contents: the rarity is computed again only when the captions were
  // replaced.
  if (auto rarity = s.caption_rarity_cache.get(); rarity && lists[0] && rarity->list != *lists[0]) {
    const SharedItems& captions = *lists[0];
    s.caption_rarity_cache.put(RarityOf{captions, std::make_shared<const rag::CaptionRarity>(
                                                      rag::caption_rarity(captions->items))},
                               fresh);
  }
  // A value nobody has cached is not computed here; if either store call fails, share stays empty
  // and the slot is cleared.
  if (s.heading_share_cache.get()) {
    // The heading paths of every record, from the cache or else read again.
    auto chunks = co_await s.store->count_chunks(s.notebook_id);
    std::optional<float> share;
    if (chunks && lists[1]) {
      share = heading_share_of((*lists[1])->items, *chunks);
    } else if (chunks) {
      auto paths = co_await s.store->list_heading_paths(s.notebook_id);
      if (paths) share = heading_share_of(*paths, *chunks);
    }
    if (share) {
      s.heading_share_cache.put(*share, fresh);
    } else {
      s.heading_share_cache.clear();
    }
  }
  if (s.source_count_cache.get()) {
    auto count = co_await s.store->count_sources(s.notebook_id);
    if (count) {
      s.source_count_cache.put(*count, fresh);
    } else {
      s.source_count_cache.clear();
    }
  }
}

asio::awaitable<KeyLocks::Held> KeyLocks::acquire(const std::string& key) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[key];
    if (!entry.gate) entry.gate = std::make_shared<Gate>(executor, 1);
    // Counted before the wait, so a holder that leaves meanwhile cannot erase the entry this
    // caller is queued on.
    ++entry.users;
    gate = entry.gate;
    keys_.store(entries_.size(), std::memory_order_release);
  }
  // Made before the wait so that its destructor gives the count back even if the wait ends by an
  // exception.
  Held held(*this, key, gate);
  // The gate holds one token while its key is held; a second sender waits for the receive.
  auto [ec] =
      co_await gate->async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
  // A failed send leaves a Held without the token; callers must check owned(), as refresh_caches
  // does.
  held.owns_token_ = !ec;
  co_return held;
}

// The atomic count answers without the mutex when no key is in use. A key with waiters is not free
// either.
bool KeyLocks::free(const std::string& key) {
  if (keys_.load(std::memory_order_acquire) == 0) return true;
  std::lock_guard lock(mutex_);
  return !entries_.contains(key);
}

KeyLocks::Held::~Held() {
  if (!owner_) return;
  // Taking the token out lets the next waiting sender through; a Held that never got it must not
  // take another's.
  if (owns_token_) gate_->try_receive([](boost::system::error_code) {});
  std::lock_guard lock(owner_->mutex_);
  auto it = owner_->entries_.find(key_);
  // With one holder and one waiter users goes from 2 to 1 and the entry stays; the last to leave
  // erases it.
  if (it != owner_->entries_.end() && --it->second.users == 0) {
    owner_->entries_.erase(it);
    owner_->keys_.store(owner_->entries_.size(), std::memory_order_release);
  }
}

// At depth 1 ".git" is left out, while at depth 0 it is kept as the root. A dotted name that is
// not valid UTF-8 is kept at any depth.
bool is_visible_entry(std::string_view name, size_t depth) {
  if (depth == 0) return true;
  const bool hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
  return !(hidden && base::utf::valid(name));
}

}  // namespace toolkit::sdk
