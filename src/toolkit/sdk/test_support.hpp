// Test helpers of the facade: running an awaitable, a store wrapper that counts and fails calls,
// an embedder with scripted vectors, fakes of the optional components, and the log lines.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/testing/run.hpp"
#include "base/testing/scratch.hpp"
#include "toolkit/embed_dummy/dummy_embedder.hpp"
#include "toolkit/sdk/sdk.hpp"

namespace toolkit::sdk::testing {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using core::Error;
using store_core::Embedding;
using store_core::NotebookScope;
using store_core::StoreResult;

using base::testing::run;

// The same on an io_context run by `threads` threads, as the server runs its tasks.
template <class T>
T run_threaded(asio::awaitable<T> op, unsigned threads) {
  asio::io_context io;
  // The task is spawned before any thread calls run, because run returns at once on a context that
  // has no work.
  auto future = asio::co_spawn(io, std::move(op), asio::use_future);
  std::vector<std::thread> pool;
  // Counting starts at 1 because the calling thread runs the context too: with `threads` 4, three
  // threads are started here, and with 0 or 1 the caller works alone.
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  // The threads are joined before the result is taken, as get may throw and destroying a thread
  // that is still joinable ends the process.
  for (std::thread& t : pool) t.join();
  // Gives the value of `op`, or rethrows the exception that left it.
  return future.get();
}

inline asio::awaitable<void> sleep_ms(int ms) {
  // The timer uses the awaiting coroutine's own executor, so the wait suspends that coroutine
  // alone and leaves the thread free for other tasks.
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

// The width of the vectors most tests give the embedders.
inline constexpr size_t kDim = 8;

// A chunk or source id numbered `n`.
inline base::Uuid id_of(uint32_t n) {
  base::Uuid id;
  // These two bytes carry the version and variant bits of a version 4 UUID.
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  // The low 16 bits of `n` go into the last two bytes, high byte first: 258 gives 1 in byte 14 and
  // 2 in byte 15. Higher bits are dropped, so numbers 65536 apart share an id.
  id.bytes[15] = static_cast<uint8_t>(n);
  id.bytes[14] = static_cast<uint8_t>(n >> 8);
  return id;
}

// Writes `text` to `p`, making its folder first.
inline void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  // Binary mode keeps line ends as given, and a file that exists is replaced. The stream is a
  // temporary, so the text is flushed and the file closed before the function returns.
  std::ofstream(p, std::ios::binary) << text;
}

// A fresh folder per call, removed when the program ends.
inline fs::path scratch_dir(const std::string& name) {
  // One counter serves all names, so a repeated name still gets a folder of its own: "a" and then
  // "a" again give "a-0" and "a-1".
  static int n = 0;
  return base::testing::scratch_folder("tavu-sdk", name + "-" + std::to_string(n++));
}

// The facade's and the pipeline's log lines ("LEVEL message"), debug included.
class Logs : public base::log::Sink {
 public:
  static Logs& get() {
    // The sink is installed by the first call alone, so a test calls get before the code whose
    // lines it wants. The pointer kept here owns nothing: it relies on the share handed to install
    // staying alive.
    static Logs* logs = [] {
      auto sink = std::make_shared<Logs>();
      base::log::install(*base::log::Filter::parse("debug"), {sink});
      return sink.get();
    }();
    return *logs;
  }
  void on_record(const base::log::Record& r) override {
    // Records of other targets are dropped before the lock is taken.
    if (!r.target.starts_with("quorvel_")) return;
    std::lock_guard lock(mutex_);
    // Level and message are copied into a string of their own, so the line does not depend on the
    // record after this call.
    lines_.push_back(std::string(base::log::level_name(r.level)) + " " + std::string(r.message));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // Takes the lines out as it returns them, so each is handed out once; a test can call it to
    // clear what earlier steps logged.
    return std::exchange(lines_, {});
  }
  // The lines that start with `prefix`.
  std::vector<std::string> take_matching(std::string_view prefix) {
    // Goes through take, so the lines that do not match are removed as well and a second call with
    // another prefix finds only what was logged in between.
    std::vector<std::string> out;
    for (std::string& l : take()) {
      if (l.starts_with(prefix)) out.push_back(std::move(l));
    }
    return out;
  }

 private:
  // Guards `lines_`, since records can arrive from several threads at once.
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Forwards to a real store, counting the calls per operation and failing the n-th call of an
// operation (from 1) when asked.
class CountingStore final : public store_core::ChunkStore {
 public:
  // Operations that return a result count the call first and return an injected error without
  // reaching `inner_`, so a failed call changes nothing there. Operations not overridden here keep
  // the defaults of ChunkStore rather than those of `inner_`: search_vector_light gives nullopt,
  // and chunks_by_id goes through get_chunks and is counted under that name.
  explicit CountingStore(std::shared_ptr<store_core::ChunkStore> inner)
      : inner_(std::move(inner)) {}

  // Returns a copy made under the lock, so the caller can walk it while other tasks go on
  // counting.
  std::map<std::string, int> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int calls(const std::string& op) const {
    std::lock_guard lock(mutex_);
    // Looked up with find, so that asking about an operation never called gives 0 without adding
    // an entry.
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
  }
  int total() const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // Calls failed on request are part of the sum, as they are counted before the failure is
    // decided.
    for (const auto& [op, count] : calls_) n += count;
    return n;
  }
  void fail(const std::string& op, int nth) {
    std::lock_guard lock(mutex_);
    // `nth` counts from now: after three calls, an `nth` of 1 stores 4 and the next call fails.
    // The failure happens once, since the count only grows, and a new request for the same
    // operation replaces the old one. The lookup also creates an entry of 0, so calls() lists the
    // operation from here on.
    fail_at_[op] = calls_[op] + nth;
  }
  // Arguments the operations saw: the keyword queries, sampling counts and search sizes. Read
  // them once the calls are done.
  std::vector<std::string> keyword_queries;
  // Filled by both sampling operations, in the order of their calls.
  std::vector<uint64_t> sample_counts;
  // The k of search_vector calls only; search_keyword records its query text instead.
  std::vector<uint64_t> search_ks;

  // Called with the operation's name and its call number (from 1) before each call, and with
  // "after upsert_chunks" once an upsert has returned; a crash test ends the process there.
  std::function<void(const std::string& op, int nth)> on_call;

  StoreResult<void> upsert_chunks(base::Uuid notebook_id, std::span<const core::Chunk> chunks,
                                  std::span<const Embedding> embeddings) override {
    if (auto e = count("upsert_chunks")) co_return base::unexpected(*e);
    auto done = co_await inner_->upsert_chunks(notebook_id, chunks, embeddings);
    // Runs when the inner store has answered but the caller has not yet heard of it, also when the
    // answer is an error. The number is the count at this moment, so with upserts running side by
    // side it can be higher than this call's own.
    if (on_call) on_call("after upsert_chunks", calls("upsert_chunks"));
    co_return done;
  }
  void mark_open(base::Uuid id) override {
    (void)count("mark_open");
    // Forwarded whatever count returned, as a void operation has no way to report an injected
    // failure; settle does the same.
    inner_->mark_open(id);
  }
  void settle(base::Uuid id) override {
    (void)count("settle");
    inner_->settle(id);
  }
  StoreResult<void> write_settled() override {
    if (auto e = count("write_settled")) co_return base::unexpected(*e);
    co_return co_await inner_->write_settled();
  }
  StoreResult<std::vector<base::Uuid>> open_sources() override {
    if (auto e = count("open_sources")) co_return base::unexpected(*e);
    co_return co_await inner_->open_sources();
  }
  StoreResult<std::vector<base::Uuid>> source_ids() override {
    if (auto e = count("source_ids")) co_return base::unexpected(*e);
    co_return co_await inner_->source_ids();
  }
  StoreResult<std::vector<ScoredChunk>> search_vector(NotebookScope scope,
                                                      std::span<const float> query,
                                                      uint64_t k) override {
    if (auto e = count("search_vector")) co_return base::unexpected(*e);
    // Recorded after the count, so a call failed on request leaves no entry in the list.
    record(search_ks, k);
    co_return co_await inner_->search_vector(scope, query, k);
  }
  StoreResult<std::vector<ScoredChunk>> search_keyword(NotebookScope scope, std::string_view query,
                                                       uint64_t k) override {
    if (auto e = count("search_keyword")) co_return base::unexpected(*e);
    // Copied into a string because the view is borrowed only until the call completes, while the
    // list is read later.
    record(keyword_queries, std::string(query));
    co_return co_await inner_->search_keyword(scope, query, k);
  }
  StoreResult<uint64_t> delete_by_source(base::Uuid id) override {
    if (auto e = count("delete_by_source")) co_return base::unexpected(*e);
    co_return co_await inner_->delete_by_source(id);
  }
  StoreResult<uint64_t> delete_by_sources(std::span<const base::Uuid> ids) override {
    if (auto e = count("delete_by_sources")) co_return base::unexpected(*e);
    co_return co_await inner_->delete_by_sources(ids);
  }
  StoreResult<uint64_t> delete_by_notebook(base::Uuid id) override {
    if (auto e = count("delete_by_notebook")) co_return base::unexpected(*e);
    co_return co_await inner_->delete_by_notebook(id);
  }
  StoreResult<uint64_t> count_by_source(base::Uuid id) override {
    if (auto e = count("count_by_source")) co_return base::unexpected(*e);
    co_return co_await inner_->count_by_source(id);
  }
  StoreResult<std::vector<std::string>> source_text(base::Uuid id) override {
    if (auto e = count("source_text")) co_return base::unexpected(*e);
    co_return co_await inner_->source_text(id);
  }
  StoreResult<std::vector<store_core::OrdText>> chunk_range(base::Uuid id, uint32_t center,
                                                            uint32_t radius) override {
    if (auto e = count("chunk_range")) co_return base::unexpected(*e);
    co_return co_await inner_->chunk_range(id, center, radius);
  }
  StoreResult<std::vector<core::Chunk>> sample_per_source(NotebookScope scope,
                                                          uint64_t n) override {
    if (auto e = count("sample_per_source")) co_return base::unexpected(*e);
    record(sample_counts, n);
    co_return co_await inner_->sample_per_source(scope, n);
  }
  StoreResult<std::vector<core::Chunk>> sample_per_source_topic(NotebookScope scope, uint64_t n,
                                                                std::string_view topic) override {
    if (auto e = count("sample_per_source_topic")) co_return base::unexpected(*e);
    record(sample_counts, n);
    co_return co_await inner_->sample_per_source_topic(scope, n, topic);
  }
  StoreResult<std::vector<CaptionItem>> list_captions(NotebookScope scope) override {
    if (auto e = count("list_captions")) co_return base::unexpected(*e);
    co_return co_await inner_->list_captions(scope);
  }
  StoreResult<std::vector<core::Chunk>> get_chunks(std::span<const base::Uuid> ids) override {
    if (auto e = count("get_chunks")) co_return base::unexpected(*e);
    co_return co_await inner_->get_chunks(ids);
  }
  StoreResult<std::vector<CaptionItem>> list_heading_paths(NotebookScope scope) override {
    if (auto e = count("list_heading_paths")) co_return base::unexpected(*e);
    co_return co_await inner_->list_heading_paths(scope);
  }
  StoreResult<std::vector<CaptionItem>> list_defined_terms(NotebookScope scope) override {
    if (auto e = count("list_defined_terms")) co_return base::unexpected(*e);
    co_return co_await inner_->list_defined_terms(scope);
  }
  // With `places` set, the listing with places too: "list_placed_items" for the whole scope,
  // "list_placed_items of sources" for some sources.
  bool places = false;
  StoreResult<std::optional<store_core::PlacedItems>> list_placed_items(
      NotebookScope scope, std::optional<std::vector<base::Uuid>> sources) override {
    // Answers like a store that keeps no places, and leaves the call uncounted, so it shows up
    // neither in total nor in `on_call`.
    if (!places) co_return std::nullopt;
    // The two names let a test count or fail the full listing and the one by sources separately.
    if (auto e = count(sources ? "list_placed_items of sources" : "list_placed_items")) {
      co_return base::unexpected(*e);
    }
    co_return co_await inner_->list_placed_items(scope, std::move(sources));
  }
  StoreResult<uint64_t> count_chunks(NotebookScope scope) override {
    if (auto e = count("count_chunks")) co_return base::unexpected(*e);
    co_return co_await inner_->count_chunks(scope);
  }
  StoreResult<uint64_t> count_sources(NotebookScope scope) override {
    if (auto e = count("count_sources")) co_return base::unexpected(*e);
    co_return co_await inner_->count_sources(scope);
  }

 private:
  template <class V, class T>
  void record(V& list, T value) {
    // Locked because searches and samplings may run on several threads and append to the same
    // list.
    std::lock_guard lock(mutex_);
    list.push_back(std::move(value));
  }
  // Numbers the call and decides its fate in one locked step, so two calls at the same time cannot
  // get the same number or both take one injected failure.
  std::optional<Error> count(const std::string& op) {
    int n = 0;
    {
      std::lock_guard lock(mutex_);
      n = ++calls_[op];
      auto it = fail_at_.find(op);
      if (it != fail_at_.end() && it->second == n) return Error::store("injected " + op);
    }
    // Called after the lock is released, because the hook may ask for calls(), which takes the
    // same mutex and would deadlock. A call failed on request has already returned, so the hook
    // does not see it.
    if (on_call) on_call(op, n);
    return std::nullopt;
  }

  std::shared_ptr<store_core::ChunkStore> inner_;
  // Mutable so that the const readers of the counts can lock it.
  mutable std::mutex mutex_;
  std::map<std::string, int> calls_;
  // The absolute number of the call to fail, per operation, compared with the count in `calls_`.
  std::map<std::string, int> fail_at_;
};

// DummyEmbedder vectors, or the table's vector for a text it names; records every batch and can
// drop the last vector of a batch, fail, or wait per text.
class ScriptedEmbedder final : public core::Embedder {
 public:
  explicit ScriptedEmbedder(size_t dim) : dummy_(dim) {}
  size_t dim() const override { return dummy_.dim(); }

  // These vectors are returned as they are, without a check against dim(). Set the table and the
  // switches below before tasks start embedding, as embed reads them without the lock.
  std::map<std::string, core::Vector> table;
  bool drop_one = false;
  bool fail = false;
  std::function<int(const std::string&)> delay_ms;  // per text
  // Guards `batches` alone; both are mutable because embed is const.
  mutable std::mutex mutex;
  mutable std::vector<std::vector<std::string>> batches;

  asio::awaitable<base::expected<std::vector<core::Vector>, Error>> embed(
      std::span<const std::string> texts) const override {
    {
      std::lock_guard lock(mutex);
      // Recorded before the wait and the scripted failure, so a batch that fails is listed too.
      batches.emplace_back(texts.begin(), texts.end());
    }
    // The lock is released by now: a mutex held across a suspension could be unlocked on a
    // different thread. Only the first text of a batch decides its wait, and an empty batch does
    // not wait.
    if (delay_ms && !texts.empty()) co_await sleep_ms(delay_ms(texts.front()));
    if (fail) co_return base::unexpected(Error::embed("scripted failure"));
    std::vector<core::Vector> out;
    for (const std::string& t : texts) {
      auto it = table.find(t);
      out.push_back(it == table.end() ? dummy_.vector_of(t) : it->second);
    }
    // Makes the answer one short, three texts giving two vectors, to try a caller's check of the
    // lengths.
    if (drop_one && !out.empty()) out.pop_back();
    co_return out;
  }
  std::vector<std::vector<std::string>> taken() const {
    std::lock_guard lock(mutex);
    // A copy that leaves the record in place, unlike take of Logs, so later calls return the
    // earlier batches again.
    return batches;
  }

 private:
  embed_dummy::DummyEmbedder dummy_;
};

}  // namespace toolkit::sdk::testing
