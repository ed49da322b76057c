#include <mutex>

#include "base/log.hpp"
#include "base/utf.hpp"
#include "platform/platform.hpp"
#include "toolkit/ingest/workers.hpp"
#include "toolkit/sdk/sdk_impl.hpp"

namespace toolkit::sdk {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Holds a source id in the facade's writing set while its ingestion runs.
class Writing {
 public:
  Writing(Sdk::Impl& s, base::Uuid id) : s_(s), id_(id) {
    std::lock_guard lock(s_.writing_mutex);
    s_.writing.insert(id_);
  }
  Writing(const Writing&) = delete;
  ~Writing() {
    std::lock_guard lock(s_.writing_mutex);
    s_.writing.erase(id_);
  }

 private:
  Sdk::Impl& s_;
  base::Uuid id_;
};

}  // namespace

Sdk::Result<IngestOutcome> Sdk::ingest_file(const fs::path& path) {
  const std::shared_ptr<Sdk> self = shared_from_this();
  Impl& s = *impl_;
  const std::string key = path.string();
  if (!base::utf::valid(key)) {
    co_return base::unexpected(core::Error::other("non-utf8 path: " + base::utf::sanitize(key)));
  }
  // A second ingestion of the key decides on the entry the first one left.
  KeyLocks::Held held = co_await s.key_locks.acquire(key);
  if (!held.owned()) co_return base::unexpected(core::Error::other("ingest cancelled: " + key));
  if (s.unremoved.exchange(false)) {
    auto recovered = co_await recover();
    if (!recovered) s.unremoved = true;
  }

  const std::string fingerprint = file_fingerprint(path);
  auto entry = co_await s.index_cache->get(key);
  if (!entry) co_return base::unexpected(entry.error());
  if (*entry && (*entry)->fingerprint == fingerprint) co_return Unchanged{};

  const std::optional<base::Uuid> source_id = platform::random_uuid();
  if (!source_id) co_return base::unexpected(core::Error::io("random source unavailable"));
  // Until its entry is recorded the source stays open in the store: after a crash, recover finds
  // and removes what it stored.
  Writing writing(s, *source_id);
  s.store->mark_open(*source_id);
  auto report = co_await s.pipeline.run(path, s.notebook_id, *source_id);
  if (!report) {
    // The old chunks and entry stay; what the failed run stored goes. On a disk too full even
    // for that, the source stays open for the next ingestion (or start) to remove.
    auto removed = co_await s.store->delete_by_source(*source_id);
    if (!removed) s.unremoved = true;
    // A search meanwhile may have listed the part it stored.
    note_changed({*source_id});
    co_return base::unexpected(report.error());
  }
  std::vector<base::Uuid> changed{*source_id};
  if (*entry) {
    auto removed = co_await s.store->delete_by_source((*entry)->source_id);
    (void)removed;
    changed.push_back((*entry)->source_id);
  }
  note_changed(std::move(changed));
  const IndexEntry new_entry{*source_id, fingerprint};
  auto put = co_await s.index_cache->put(key, new_entry);
  // Unrecorded, the source stays open: the entry in memory owns its chunks while the program
  // runs, and should the entry never reach the file, the next start removes them.
  if (!put) co_return base::unexpected(put.error());
  s.store->settle(*source_id);
  co_return Indexed{*report};
}

boost::asio::awaitable<void> Sdk::finish_run() {
  const std::shared_ptr<Sdk> self = shared_from_this();
  if (auto flushed = impl_->index_cache->flush(); !flushed) {
    base::log::warn("quorvel_sdk", flushed.error().message());
  }
  // Left waiting, the settlings are made again by the next recover.
  if (auto settled = co_await impl_->store->write_settled(); !settled) {
    base::log::warn("quorvel_sdk", "settle sources: " + settled.error().message());
  }
}

bool Sdk::swept_unowned() const { return impl_->swept_unowned.load(); }

Sdk::Result<uint64_t> Sdk::recover(bool every_unowned, store_core::UuidSet also_owned) {
  const std::shared_ptr<Sdk> self = shared_from_this();
  Impl& s = *impl_;
  auto open = co_await s.store->open_sources();
  if (!open) co_return base::unexpected(open.error());
  const store_core::UuidSet held_open(open->begin(), open->end());
  std::vector<base::Uuid> candidates = std::move(*open);
  const bool sweep = every_unowned && !s.swept_unowned.load();
  if (sweep) {
    auto all = co_await s.store->source_ids();
    if (!all) co_return base::unexpected(all.error());
    candidates.insert(candidates.end(), all->begin(), all->end());
  }
  if (candidates.empty()) {
    if (sweep) s.swept_unowned = true;
    co_return uint64_t{0};
  }
  auto entries = co_await s.index_cache->entries_with_prefix("");
  if (!entries) co_return base::unexpected(entries.error());
  store_core::UuidSet owned = std::move(also_owned);
  for (const auto& [key, entry] : *entries) owned.insert(entry.source_id);
  std::unordered_set<base::Uuid> done;
  std::vector<base::Uuid> removed;
  for (const base::Uuid& id : candidates) {
    if (!done.insert(id).second) continue;
    {
      std::lock_guard lock(s.writing_mutex);
      if (s.writing.contains(id)) continue;
    }
    if (owned.contains(id)) {
      if (held_open.contains(id)) s.store->settle(id);
      continue;
    }
    auto deleted = co_await s.store->delete_by_source(id);
    if (!deleted) {
      auto refreshing = refresh_caches(std::move(removed));
      co_await std::move(refreshing);
      co_return base::unexpected(deleted.error());
    }
    removed.push_back(id);
  }
  if (!removed.empty()) {
    base::log::warn("quorvel_sdk", "removed the chunks of " + std::to_string(removed.size()) +
                                       " sources that no index cache entry owns");
  }
  auto refreshing = refresh_caches(removed);
  co_await std::move(refreshing);
  if (sweep) s.swept_unowned = true;
  co_return uint64_t{removed.size()};
}

namespace {

// The files of one ingest_files call and what the workers share.
struct Batch {
  const std::vector<fs::path>& paths;
  const BatchCallback& on_event;
  std::mutex mutex;  // serialises the callback and the outcome list
  size_t next = 0;
  std::vector<FileOutcome> outcomes;

  void emit(const BatchEvent& event) {
    if (on_event) on_event(event);
  }
};

asio::awaitable<void> batch_worker(Sdk& sdk, Batch& batch) {
  for (;;) {
    size_t index = 0;
    {
      std::lock_guard lock(batch.mutex);
      if (batch.next == batch.paths.size()) co_return;
      index = batch.next++;
      batch.emit(BatchEvent{BatchEvent::Kind::Started, batch.paths[index].string(), {}, {}});
    }
    const fs::path& path = batch.paths[index];
    auto outcome = co_await sdk.ingest_file(path);
    std::lock_guard lock(batch.mutex);
    FileOutcome& done = batch.outcomes.emplace_back();
    done.path = path.string();
    BatchEvent event{BatchEvent::Kind::Failed, done.path, {}, {}};
    if (!outcome) {
      event.error = outcome.error().message();
      done.result = Failed{event.error};
    } else if (auto* indexed = std::get_if<Indexed>(&*outcome)) {
      event.kind = BatchEvent::Kind::Indexed;
      event.report = indexed->report;
      done.result = *indexed;
    } else {
      event.kind = BatchEvent::Kind::Unchanged;
      done.result = Unchanged{};
    }
    batch.emit(event);
  }
}

}  // namespace

Sdk::Result<std::vector<FileOutcome>> Sdk::ingest_files(const std::vector<fs::path>& paths,
                                                        std::optional<size_t> limit,
                                                        const BatchCallback& on_event) {
  const std::shared_ptr<Sdk> self = shared_from_this();
  if (auto recovered = co_await recover(); !recovered) {
    base::log::warn("quorvel_sdk",
                    "recover before ingestion failed: " + recovered.error().message());
  }
  Batch batch{paths, on_event, {}, 0, {}};
  const size_t workers = std::min(std::max<size_t>(limit.value_or(1), 1), paths.size());
  auto make_worker = [this, &batch](size_t) { return batch_worker(*this, batch); };
  auto all = ingest::run_workers(workers, std::move(make_worker));
  co_await std::move(all);
  co_await finish_run();
  co_return std::move(batch.outcomes);
}

}  // namespace toolkit::sdk
