// Folder ingestion: the walk, its filters and counters, the ingestion in walk order, and the
// removal of what left the folder.
#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "base/log.hpp"
#include "base/utf.hpp"
#include "platform/file_info.hpp"
#include "platform/platform.hpp"
#include "toolkit/core/parsed.hpp"
#include "toolkit/ingest/workers.hpp"
#include "toolkit/sdk/sdk_impl.hpp"
#include "toolkit/store_core/store_fault.hpp"

namespace toolkit::sdk {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

using platform::OpenFolder;
using EventKind = FolderProgressEvent::Kind;

// Unchanged files settled at once between two yields of the task.
constexpr size_t kUnchangedPerTurn = 128;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string s) {
  for (char& c : s) c = lower_ascii(c);
  return s;
}

// The text after the last "." of the name; empty without one, for a name whose only dot leads it,
// and when that text is not UTF-8.
std::string_view extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  return base::utf::valid(ext) ? ext : std::string_view();
}

// Whether the text with its ASCII letters lower-cased equals `lower`.
bool equals_lowered(std::string_view text, std::string_view lower) {
  return std::equal(text.begin(), text.end(), lower.begin(), lower.end(),
                    [](char a, char b) { return lower_ascii(a) == b; });
}

// The path text followed by one separator, for matching the keys below it.
std::string prefix_of(const fs::path& dir) { return (dir / "").string(); }

struct Walk {
  std::unordered_set<std::string> seen;   // every non-directory entry met
  std::vector<const std::string*> files;  // to ingest, in walk order; their texts are in `seen`
  std::vector<std::string> kept;          // prefixes of directories not read in full
  uint64_t skipped = 0;
};

class Walker {
 public:
  Walker(const FolderIndexOptions& options, const FolderIndexOptions::ProgressFn* on_progress)
      : options_(options), on_progress_(on_progress) {
    if (options.extensions) {
      extensions_.emplace();
      for (const std::string& e : *options.extensions) extensions_->push_back(lower_ascii(e));
    }
  }

  Walk run(const fs::path& folder) {
    struct Level {
      OpenFolder listing;
      std::string prefix;  // the directory's path text and a separator
      fs::path real;       // followed links only: the directory's canonical path
    };
    std::vector<Level> stack;
    auto root = OpenFolder::open(folder);
    if (!root) {
      walk_.kept.push_back(prefix_of(folder));
      return std::move(walk_);
    }
    stack.push_back({std::move(*root), prefix_of(folder), real_path(folder)});
    std::string path;
    while (!stack.empty()) {
      Level& top = stack.back();
      auto next = top.listing.next();
      if (!next) {
        // The rest of this listing is lost: what it held is kept in the index.
        walk_.kept.push_back(top.prefix);
        stack.pop_back();
        continue;
      }
      if (!*next) {
        stack.pop_back();
        continue;
      }
      const OpenFolder::Entry entry = **next;
      path.assign(top.prefix).append(entry.name);
      if (!options_.include_hidden && !is_visible_entry(entry.name, stack.size())) {
        // Not walked, so not gone: what an earlier walk indexed there stays.
        walk_.seen.insert(path);
        walk_.kept.push_back(path + '/');
        continue;
      }
      // The listing's own file types, so that no entry costs a system call of its own.
      OpenFolder::Kind kind = entry.kind;
      if (kind == OpenFolder::Kind::Unknown) {
        auto examined = top.listing.kind_of(entry, false);
        if (!examined) continue;  // vanished
        kind = *examined;
      }
      if (kind == OpenFolder::Kind::Link) {
        if (!options_.follow_links) {
          walk_.seen.insert(path);
          continue;
        }
        auto target = top.listing.kind_of(entry, true);
        if (!target) continue;  // vanished, or a dangling link
        kind = *target;
      }
      if (kind == OpenFolder::Kind::Directory) {
        if (options_.may_enter && !options_.may_enter(path)) continue;
        fs::path real = options_.follow_links ? real_path(path) : fs::path();
        if (options_.follow_links && std::any_of(stack.begin(), stack.end(),
                                                 [&](const Level& l) { return l.real == real; })) {
          continue;  // a link back to an ancestor
        }
        auto sub = OpenFolder::open(path);
        if (!sub) {
          walk_.kept.push_back(path + '/');
          continue;
        }
        stack.push_back({std::move(*sub), path + '/', std::move(real)});
        continue;
      }
      const std::string& seen = *walk_.seen.insert(path).first;
      // A FIFO, socket or device would block the parser's read for good.
      if (kind == OpenFolder::Kind::Regular) judge(entry.name, seen);
    }
    return std::move(walk_);
  }

 private:
  fs::path real_path(const fs::path& p) const {
    if (!options_.follow_links) return {};
    std::error_code ec;
    fs::path real = fs::canonical(p, ec);
    return ec ? p : real;
  }

  void judge(std::string_view name, const std::string& path) {
    if (extensions_) {
      const std::string_view ext = extension_of(name);
      if (std::none_of(extensions_->begin(), extensions_->end(),
                       [&](const std::string& e) { return equals_lowered(ext, e); })) {
        return;
      }
    }
    if (!base::utf::valid(path)) {
      ++walk_.skipped;
      emit(EventKind::Skipped, base::utf::sanitize(path), "non-utf8 path");
      return;
    }
    // The kind goes by the name's ending alone.
    if (!core::DocumentKind::from_path(name)) {
      ++walk_.skipped;
      emit(EventKind::Skipped, path, "unsupported file type");
      return;
    }
    walk_.files.push_back(&path);
  }

  void emit(EventKind kind, std::string path, const char* text) const {
    if (on_progress_ != nullptr) (*on_progress_)({kind, std::move(path), 0, text});
  }

  const FolderIndexOptions& options_;
  const FolderIndexOptions::ProgressFn* on_progress_;
  std::optional<std::vector<std::string>> extensions_;
  Walk walk_;
};

// The listed files and what the ingestion workers share.
struct DirBatch {
  const std::vector<const std::string*>& files;
  const FolderIndexOptions& options;
  std::mutex mutex;  // the counters, the callback, the next index
  size_t next = 0;
  FolderIndexReport report;

  void emit(EventKind kind, const std::string& path, uint64_t chunks = 0, std::string text = {},
            uint64_t searchable = 0) {
    if (options.on_progress) {
      (*options.on_progress)({kind, path, chunks, std::move(text), searchable});
    }
  }
};

// The fingerprints of one worker's files at the time each is taken. While several files in a row
// share a folder, that folder is held open and each stamp costs no lookup of the folder's path.
class StampReader {
 public:
  explicit StampReader(const std::vector<const std::string*>& files) : files_(files) {}

  Fingerprint fingerprint(size_t index) {
    const std::string& path = *files_[index];
    const size_t name_at = path.rfind('/') + 1;
    const std::string_view folder(path.data(), name_at);
    if (!open_ || folder != folder_) {
      open_.reset();
      if (shared_by_next(index, folder)) {
        auto opened = platform::OpenFolder::open(std::string(folder).c_str());
        if (opened) {
          open_.emplace(std::move(*opened));
          folder_ = folder;
        }
      }
    }
    auto stamp =
        open_ ? open_->file_stamp(path.c_str() + name_at) : platform::file_stamp(path.c_str());
    return stamp ? Fingerprint(stamp->size, stamp->mtime_ns) : Fingerprint();
  }

  // Before a wait: the next file looks its folder up anew.
  void release() { open_.reset(); }

 private:
  // Opening a folder costs two system calls, a few lookups of its path more.
  static constexpr size_t kRunToOpen = 8;

  bool shared_by_next(size_t index, std::string_view folder) const {
    if (files_.size() - index < kRunToOpen) return false;
    for (size_t i = index + 1; i < index + kRunToOpen; ++i) {
      const std::string& next = *files_[i];
      if (!next.starts_with(folder) || next.find('/', folder.size()) != std::string::npos) {
        return false;
      }
    }
    return true;
  }

  const std::vector<const std::string*>& files_;
  std::optional<platform::OpenFolder> open_;
  std::string_view folder_;  // the open folder's text, a part of one of the files' paths
};

// Whether the file is unchanged since its last ingestion, told without waiting: no ingestion of
// its key is under way and its cache entry holds this fingerprint.
bool unchanged_now(Sdk::Impl& s, const std::string& key, const Fingerprint& fingerprint) {
  return s.key_locks.free(key) && s.index_cache->holds(key, fingerprint.text());
}

asio::awaitable<void> dir_worker(Sdk& sdk, Sdk::Impl& s, DirBatch& batch) {
  StampReader stamps(batch.files);
  size_t unchanged_in_turn = 0;
  for (;;) {
    size_t index = 0;
    {
      std::lock_guard lock(batch.mutex);
      if (batch.next == batch.files.size() || batch.report.cancelled || batch.report.store_fault) {
        co_return;
      }
      if (batch.options.cancel.cancelled()) {
        batch.report.cancelled = true;
        co_return;
      }
      index = batch.next++;
      batch.emit(EventKind::Started, *batch.files[index]);
    }
    const std::string& path = *batch.files[index];
    if (unchanged_now(s, path, stamps.fingerprint(index))) {
      {
        std::lock_guard lock(batch.mutex);
        ++batch.report.unchanged;
        batch.emit(EventKind::Unchanged, path);
      }
      if (++unchanged_in_turn == kUnchangedPerTurn) {
        unchanged_in_turn = 0;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
      continue;
    }
    stamps.release();
    auto outcome = co_await sdk.ingest_file(path);
    std::lock_guard lock(batch.mutex);
    if (!outcome) {
      ++batch.report.failed;
      batch.emit(EventKind::Failed, path, 0, outcome.error().message());
      if (!batch.report.store_fault &&
          store_core::store_fault(outcome.error().message()) != store_core::StoreFault::None) {
        batch.report.store_fault = outcome.error();
      }
    } else if (auto* indexed = std::get_if<Indexed>(&*outcome)) {
      ++batch.report.ingested;
      batch.report.chunks += indexed->report.chunks;
      batch.emit(EventKind::Ingested, path, indexed->report.chunks, {}, indexed->report.searchable);
    } else {
      ++batch.report.unchanged;
      batch.emit(EventKind::Unchanged, path);
    }
  }
}

bool below_any(const std::string& key, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](const std::string& p) { return key.starts_with(p); });
}

}  // namespace

Sdk::Result<FolderIndexReport> Sdk::ingest_dir(const fs::path& folder,
                                               const FolderIndexOptions& options) {
  const std::shared_ptr<Sdk> self = shared_from_this();
  Impl& s = *impl_;
  std::error_code ec;
  if (!fs::is_directory(fs::status(folder, ec))) {
    co_return base::unexpected(
        core::Error::other("not a directory: " + base::utf::sanitize(folder.string())));
  }
  if (auto recovered = co_await recover(); !recovered) {
    base::log::warn("quorvel_sdk",
                    "recover before ingestion failed: " + recovered.error().message());
  }
  Walker walker(options, options.on_progress.get());
  const Walk walk = walker.run(folder);

  DirBatch batch{walk.files, options, {}, 0, {}};
  batch.report.found = walk.files.size();
  batch.report.skipped = walk.skipped;
  const size_t workers =
      std::min(std::max<size_t>(options.concurrency.value_or(1), 1), walk.files.size());
  auto make_worker = [this, &s, &batch](size_t) { return dir_worker(*this, s, batch); };
  auto all = ingest::run_workers(workers, std::move(make_worker));
  co_await std::move(all);
  FolderIndexReport report = batch.report;
  // After a fault no removal either: the entries of files not reached are still good.
  if (report.cancelled || report.store_fault) {
    co_await finish_run();
    co_return report;
  }

  // Files that left the folder since they were indexed.
  auto entries = co_await s.index_cache->entries_with_prefix(prefix_of(folder));
  if (!entries) {
    co_await finish_run();
    co_return report;
  }
  // All of them in one write of the store: a subfolder's removal costs one commit.
  std::vector<KeyLocks::Held> held;
  std::vector<const std::string*> gone;
  std::vector<base::Uuid> sources;
  for (const auto& [key, entry] : *entries) {
    if (walk.seen.contains(key) || below_any(key, walk.kept)) continue;
    KeyLocks::Held lock = co_await s.key_locks.acquire(key);
    if (!lock.owned()) continue;
    held.push_back(std::move(lock));
    gone.push_back(&key);
    sources.push_back(entry.source_id);
  }
  if (!sources.empty()) {
    auto deleted = co_await s.store->delete_by_sources(sources);
    if (deleted) {
      for (const std::string* key : gone) {
        if (auto removed = co_await s.index_cache->remove(*key)) ++report.removed;
      }
    }
  }
  auto refreshing = refresh_caches(std::move(sources));
  co_await std::move(refreshing);
  // The run's records go into the cache file whole, once.
  co_await finish_run();
  co_return report;
}

}  // namespace toolkit::sdk
