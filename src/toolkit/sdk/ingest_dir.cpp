// Folder ingestion: the walk, its filters and counters, the ingestion in walk order, and the
// removal of what left the folder.
#include <algorithm>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "base/utf.hpp"
#include "toolkit/core/parsed.hpp"
#include "toolkit/ingest/workers.hpp"
#include "toolkit/sdk/sdk_impl.hpp"

namespace toolkit::sdk {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The text after the last "." of the name, lower-cased; empty without one, for a name whose only
// dot leads it, and when that text is not UTF-8.
std::string extension_of(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  return base::utf::valid(ext) ? lower_ascii(std::move(ext)) : std::string();
}

// The path text followed by one separator, for matching the keys below it.
std::string prefix_of(const fs::path& dir) { return (dir / "").string(); }

struct Walk {
  std::vector<fs::path> files;           // to ingest, in walk order
  std::unordered_set<std::string> seen;  // every non-directory entry met
  std::vector<std::string> kept;         // prefixes of directories not read in full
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
      fs::directory_iterator it;
      fs::path dir;
      fs::path real;  // followed links only: the directory's canonical path
    };
    std::vector<Level> stack;
    std::error_code ec;
    fs::directory_iterator root(folder, ec);
    if (ec) {
      walk_.kept.push_back(prefix_of(folder));
      return std::move(walk_);
    }
    stack.push_back({std::move(root), folder, real_path(folder)});
    while (!stack.empty()) {
      Level& top = stack.back();
      if (top.it == fs::directory_iterator()) {
        stack.pop_back();
        continue;
      }
      const fs::directory_entry entry = *top.it;
      top.it.increment(ec);
      if (ec) {
        // The rest of this listing is lost: what it held is kept in the index.
        walk_.kept.push_back(prefix_of(top.dir));
        top.it = fs::directory_iterator();
        ec.clear();
      }
      const std::string name = entry.path().filename().string();
      if (!options_.include_hidden && !is_visible_entry(name, stack.size())) {
        // Not walked, so not gone: what an earlier walk indexed there stays.
        walk_.seen.insert(entry.path().string());
        walk_.kept.push_back(prefix_of(entry.path()));
        continue;
      }
      // The listing's own file types, so that no entry costs a system call of its own.
      const bool link = entry.is_symlink(ec);
      if (ec) continue;  // vanished
      if (link && !options_.follow_links) {
        walk_.seen.insert(entry.path().string());
        continue;
      }
      const bool directory = entry.is_directory(ec);
      if (ec) continue;  // vanished, or a dangling link
      if (directory) {
        fs::path real = options_.follow_links ? real_path(entry.path()) : fs::path();
        if (options_.follow_links && std::any_of(stack.begin(), stack.end(),
                                                 [&](const Level& l) { return l.real == real; })) {
          continue;  // a link back to an ancestor
        }
        fs::directory_iterator sub(entry.path(), ec);
        if (ec) {
          walk_.kept.push_back(prefix_of(entry.path()));
          continue;
        }
        stack.push_back({std::move(sub), entry.path(), std::move(real)});
        continue;
      }
      walk_.seen.insert(entry.path().string());
      // A FIFO, socket or device would block the parser's read for good.
      if (entry.is_regular_file(ec) && !ec) judge(entry.path());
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

  void judge(const fs::path& path) {
    if (extensions_) {
      const std::string ext = extension_of(path.filename().string());
      if (std::find(extensions_->begin(), extensions_->end(), ext) == extensions_->end()) return;
    }
    const std::string text = path.string();
    if (!base::utf::valid(text)) {
      ++walk_.skipped;
      emit({FolderProgressEvent::Kind::Skipped, base::utf::sanitize(text), 0, "non-utf8 path"});
      return;
    }
    if (!core::DocumentKind::from_path(text)) {
      ++walk_.skipped;
      emit({FolderProgressEvent::Kind::Skipped, text, 0, "unsupported file type"});
      return;
    }
    walk_.files.push_back(path);
  }

  void emit(const FolderProgressEvent& event) const {
    if (on_progress_ != nullptr) (*on_progress_)(event);
  }

  const FolderIndexOptions& options_;
  const FolderIndexOptions::ProgressFn* on_progress_;
  std::optional<std::vector<std::string>> extensions_;
  Walk walk_;
};

// The listed files and what the ingestion workers share.
struct DirBatch {
  const std::vector<fs::path>& files;
  const FolderIndexOptions& options;
  std::mutex mutex;  // the counters, the callback, the next index
  size_t next = 0;
  FolderIndexReport report;

  void emit(const FolderProgressEvent& event) {
    if (options.on_progress) (*options.on_progress)(event);
  }
};

asio::awaitable<void> dir_worker(Sdk& sdk, DirBatch& batch) {
  for (;;) {
    size_t index = 0;
    {
      std::lock_guard lock(batch.mutex);
      if (batch.next == batch.files.size() || batch.report.cancelled) co_return;
      if (batch.options.cancelled && batch.options.cancelled()) {
        batch.report.cancelled = true;
        co_return;
      }
      index = batch.next++;
      batch.emit({FolderProgressEvent::Kind::Started, batch.files[index].string(), 0, {}});
    }
    const fs::path& path = batch.files[index];
    auto outcome = co_await sdk.ingest_file(path);
    std::lock_guard lock(batch.mutex);
    FolderProgressEvent event{FolderProgressEvent::Kind::Failed, path.string(), 0, {}};
    if (!outcome) {
      ++batch.report.failed;
      event.text = outcome.error().message();
    } else if (auto* indexed = std::get_if<Indexed>(&*outcome)) {
      ++batch.report.ingested;
      batch.report.chunks += indexed->report.chunks;
      event.kind = FolderProgressEvent::Kind::Ingested;
      event.chunks = indexed->report.chunks;
    } else {
      ++batch.report.unchanged;
      event.kind = FolderProgressEvent::Kind::Unchanged;
    }
    batch.emit(event);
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
  Walker walker(options, options.on_progress.get());
  const Walk walk = walker.run(folder);

  DirBatch batch{walk.files, options, {}, 0, {}};
  batch.report.found = walk.files.size();
  batch.report.skipped = walk.skipped;
  const size_t workers =
      std::min(std::max<size_t>(options.concurrency.value_or(1), 1), walk.files.size());
  auto make_worker = [this, &batch](size_t) { return dir_worker(*this, batch); };
  auto all = ingest::run_workers(workers, std::move(make_worker));
  co_await std::move(all);
  FolderIndexReport report = batch.report;
  if (report.cancelled) co_return report;

  // Files that left the folder since they were indexed.
  auto entries = co_await s.index_cache->entries_with_prefix(prefix_of(folder));
  if (!entries) co_return report;
  for (const auto& [key, entry] : *entries) {
    if (walk.seen.contains(key) || below_any(key, walk.kept)) continue;
    KeyLocks::Held held = co_await s.key_locks.acquire(key);
    if (!held.owned()) continue;
    auto deleted = co_await s.store->delete_by_source(entry.source_id);
    if (!deleted) continue;
    auto removed = co_await s.index_cache->remove(key);
    if (removed) ++report.removed;
  }
  if (report.removed > 0) invalidate_caches();
  co_return report;
}

}  // namespace toolkit::sdk
