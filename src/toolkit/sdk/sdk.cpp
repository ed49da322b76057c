#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/utf.hpp"
#include "toolkit/sdk/sdk_impl.hpp"

namespace toolkit::sdk {

namespace asio = boost::asio;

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
Sdk::~Sdk() = default;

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
  impl_->caption_cache.clear();
  impl_->caption_rarity_cache.clear();
  impl_->heading_path_cache.clear();
  impl_->defined_term_cache.clear();
  impl_->heading_share_cache.clear();
  impl_->source_count_cache.clear();
  impl_->low_content_cache.clear();
}

SharedItems make_item_list(std::vector<CaptionItem> items) {
  auto list = std::make_shared<ItemList>();
  list->bigrams.reserve(items.size());
  for (const CaptionItem& item : items) list->bigrams.push_back(rag::char_bigrams(item.text));
  list->items = std::move(items);
  return list;
}

asio::awaitable<KeyLocks::Held> KeyLocks::acquire(const std::string& key) {
  const auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[key];
    if (!entry.gate) entry.gate = std::make_shared<Gate>(executor, 1);
    ++entry.users;
    gate = entry.gate;
    keys_.store(entries_.size(), std::memory_order_release);
  }
  Held held(*this, key, gate);
  // The gate holds one token while its key is held; a second sender waits for the receive.
  auto [ec] =
      co_await gate->async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
  held.owns_token_ = !ec;
  co_return held;
}

bool KeyLocks::free(const std::string& key) {
  if (keys_.load(std::memory_order_acquire) == 0) return true;
  std::lock_guard lock(mutex_);
  return !entries_.contains(key);
}

KeyLocks::Held::~Held() {
  if (!owner_) return;
  if (owns_token_) gate_->try_receive([](boost::system::error_code) {});
  std::lock_guard lock(owner_->mutex_);
  auto it = owner_->entries_.find(key_);
  if (it != owner_->entries_.end() && --it->second.users == 0) {
    owner_->entries_.erase(it);
    owner_->keys_.store(owner_->entries_.size(), std::memory_order_release);
  }
}

bool is_visible_entry(std::string_view name, size_t depth) {
  if (depth == 0) return true;
  const bool hidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
  return !(hidden && base::utf::valid(name));
}

}  // namespace toolkit::sdk
