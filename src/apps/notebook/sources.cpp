// Adding files and folders to a notebook.
#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "apps/doc_similarity/folder_policy.hpp"
#include "apps/notebook/engine.hpp"
#include "base/utf.hpp"
#include "platform/platform.hpp"
#include "toolkit/sdk/index_cache.hpp"

namespace notebook {

namespace fs = std::filesystem;
namespace sdk = toolkit::sdk;

// Entries must stay lowercase and without a dot, because supported() compares them byte for byte
// with what lower_extension() returns.
std::vector<std::string> supported_extensions() {
  return {"docx", "xlsx", "pptx", "md", "txt", "pdf"};
}

// Takes the text after the last dot and lowers ASCII letters only: "Report.v2.DOCX" gives "docx".
// A name without a dot, or whose only dot comes first, such as ".txt", gives an empty string,
// which supported() refuses.
std::string lower_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return {};
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  // An extension that is not valid UTF-8 counts as none, so such a file is left out.
  if (!base::utf::valid(ext)) return {};
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

namespace {

bool supported(const fs::path& path) {
  const std::string ext = lower_extension(path);
  if (ext.empty()) return false;
  const auto all = supported_extensions();
  return std::find(all.begin(), all.end(), ext) != all.end();
}

}  // namespace

// Appends to `out` in whatever order the folders list their entries; add_folder() sorts
// afterwards. The first folder that cannot be listed ends the walk with an error, and `out` may
// then already hold some paths.
base::expected<void, NotebookError> collect_supported_files(const fs::path& folder,
                                                            std::vector<fs::path>& out) {
  using Kind = platform::OpenFolder::Kind;
  // A work list instead of recursion, so that no folder depth exhausts the stack.
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    auto listing = platform::OpenFolder::open(dir);
    if (!listing) {
      // The error names the folder already; only the system's reason is kept.
      std::string why = std::move(listing.error());
      // Avoids naming the folder twice: "cannot list /a: denied" ends up as "read dir /a: denied".
      const std::string named = "cannot list " + dir.string() + ": ";
      if (why.starts_with(named)) why.erase(0, named.size());
      return base::unexpected(NotebookError::toolkit("read dir " + dir.string() + ": " + why));
    }
    for (;;) {
      auto next = listing->next();
      // next() has three outcomes: an error, an empty value at the end of the listing, or an
      // entry.
      if (!next) return base::unexpected(NotebookError::toolkit("read entry: " + next.error()));
      if (!*next) break;
      const platform::OpenFolder::Entry entry = **next;
      // Checked before the kind, so a hidden folder is passed over with everything below it.
      if (entry.hidden) continue;
      Kind kind = entry.kind;
      if (kind == Kind::Unknown) {
        // The listing may not tell the kind, so it is asked for separately. A failure here drops
        // this one entry instead of ending the walk.
        auto examined = listing->kind_of(entry, false);
        if (!examined) continue;  // vanished
        kind = *examined;
      }
      // Links found below the folder are not followed, so a link back to a parent cannot keep the
      // walk going in circles.
      if (kind == Kind::Link) continue;
      const fs::path path = dir / std::string(entry.name);
      if (kind == Kind::Directory) {
        // The policy holds for every folder below the one offered, too.
        const auto verdict = doc_similarity::check_folder_policy(path);
        // Only a Reject verdict keeps a subfolder out, and it does so without an error; the rest
        // of the tree is still walked.
        if (verdict.kind != doc_similarity::FolderPolicyVerdict::Kind::Reject) {
          pending.push_back(path);
        }
      } else if (kind == Kind::Regular && supported(path)) {
        out.push_back(path);
      }
    }
  }
  return {};
}

// Ends the run after its single file, whether or not the ingestion succeeded, and returns the
// outcome of ingest_one() unchanged.
boost::asio::awaitable<base::expected<AddOutcome, NotebookError>> NotebookEngine::add_file(
    const fs::path& path, const base::Uuid& id) {
  auto added = co_await ingest_one(path, id);
  if (auto facade = sdk_for(id)) co_await (*facade)->finish_run();
  co_return added;
}

// The step shared by add_file() and add_folder(). It leaves finish_run() to them, so that a folder
// needs it once and not per file.
boost::asio::awaitable<base::expected<AddOutcome, NotebookError>> NotebookEngine::ingest_one(
    const fs::path& path, const base::Uuid& id) {
  std::error_code ec;
  // status() follows links, so a link given directly is judged by its target, unlike the links met
  // in a folder walk.
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    co_return base::unexpected(NotebookError::file_rejected("file not found"));
  }
  if (!supported(path)) {
    co_return base::unexpected(NotebookError::file_rejected("extension not allowed"));
  }
  // A FIFO or device would block the ingestion's read for good.
  if (!fs::is_regular_file(st)) {
    co_return base::unexpected(NotebookError::file_rejected("not a regular file"));
  }
  auto facade = sdk_for(id);
  if (!facade) co_return base::unexpected(std::move(facade.error()));
  auto ingested = co_await (*facade)->ingest_file(path);
  if (!ingested) {
    // A store fault takes precedence over the general conversion, since add_folder() decides from
    // the returned error whether to go on.
    if (auto fatal = store_fault_error(id, ingested.error())) co_return base::unexpected(*fatal);
    co_return base::unexpected(NotebookError::from(ingested.error()));
  }
  // An unchanged file reports zero chunks and no source id; the flag set to true tells it apart
  // from a file that was indexed.
  if (std::holds_alternative<sdk::Unchanged>(*ingested)) {
    co_return AddOutcome{0, std::nullopt, true};
  }
  const auto& report = std::get<sdk::Indexed>(*ingested).report;
  co_return AddOutcome{report.chunks, report.source_id, false, report.searchable};
}

// Fails as a whole only when the folder is refused or cannot be walked. A file that fails is
// recorded with its error in outcome.files, and the loop goes on unless that error ends the add.
boost::asio::awaitable<base::expected<FolderOutcome, NotebookError>> NotebookEngine::add_folder(
    const fs::path& path, const base::Uuid& id, size_t limit, const FileDone& on_file) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    co_return base::unexpected(NotebookError::folder_rejected("directory not found"));
  }
  // The policy judges the text as given and the canonical location (links, "..").
  const auto verdict = doc_similarity::check_folder_policy(path);
  if (verdict.kind == doc_similarity::FolderPolicyVerdict::Kind::Reject) {
    co_return base::unexpected(NotebookError::folder_rejected(std::string(verdict.text)));
  }
  std::vector<fs::path> files;
  // The walk completes before the first ingestion, so an unreadable subfolder fails the call with
  // nothing added.
  if (auto walked = collect_supported_files(path, files); !walked) {
    co_return base::unexpected(std::move(walked.error()));
  }
  // Listing order is unspecified; sorting makes the cut below pick the same files each time. With
  // 12 files and a limit of 10, the first ten paths are kept and skipped is 2.
  std::sort(files.begin(), files.end());
  FolderOutcome outcome;
  if (files.size() > limit) {
    outcome.skipped = files.size() - limit;
    files.resize(limit);
  }
  for (const fs::path& file : files) {
    auto result = co_await ingest_one(file, id);
    // Every further file would meet a damaged store or a full disk too.
    const bool ends = !result && result.error().ends_add();
    // The error had to be examined before this line, because the move leaves `result` without a
    // dependable value.
    outcome.files.push_back({file, std::move(result)});
    // The callback gets a reference into outcome.files. The next push_back may move the elements,
    // so it must not keep that reference.
    if (on_file) on_file(outcome.files.back());
    if (ends) break;
  }
  // Runs once for all files, and also after an early stop, so the files already ingested are still
  // followed by the end of the run.
  if (auto facade = sdk_for(id)) co_await (*facade)->finish_run();
  co_return outcome;
}

// Brings the store, the index cache and the listed sources into agreement, then fills in
// stored_chunks. Any failed step returns at once; removals made before it stay made.
boost::asio::awaitable<base::expected<void, NotebookError>> NotebookEngine::reconcile(
    const base::Uuid& id, std::vector<ListedSource>& listed) {
  auto facade = sdk_for(id);
  if (!facade) co_return base::unexpected(std::move(facade.error()));
  sdk::Sdk& s = **facade;
  const auto fail = [this, &id](const toolkit::core::Error& e) {
    return base::unexpected(store_fault_error(id, e).value_or(NotebookError::from(e)));
  };
  // A damaged page is found here, at start-up, rather than by the first ask.
  auto whole = co_await s.store()->check_integrity();
  if (!whole) co_return fail(whole.error());
  auto entries = co_await s.index_cache()->entries_with_prefix("");
  if (!entries) co_return fail(entries.error());
  // Maps path to source id. Sources without an id are left out, so a cache entry for their path
  // counts as unlisted.
  std::unordered_map<std::string, base::Uuid> named;
  for (const ListedSource& source : listed) {
    if (source.source_id) named.emplace(source.path, *source.source_id);
  }
  // An entry stays only if path and id both match a listed source and the store has chunks for it.
  // With a match but no chunks only the entry goes; otherwise the chunks go too. If "a.md" is
  // listed with id X and its entry holds id Y, the chunks of Y are deleted.
  for (const auto& [key, entry] : *entries) {
    const auto found = named.find(key);
    const bool listed_here = found != named.end() && found->second == entry.source_id;
    if (listed_here) {
      auto count = co_await s.store()->count_by_source(entry.source_id);
      if (!count) co_return fail(count.error());
      if (*count > 0) continue;
      // The store lost what the entry names: the next add ingests the file again.
    } else {
      // Chunks are deleted before their cache entry. If the deletion fails, the entry remains and
      // the next reconcile can find the source again.
      auto deleted = co_await s.store()->delete_by_source(entry.source_id);
      if (!deleted) co_return fail(deleted.error());
    }
    auto removed = co_await s.index_cache()->remove(key);
    if (!removed) co_return fail(removed.error());
  }
  auto recovered = co_await s.recover(true);
  if (!recovered) co_return fail(recovered.error());
  // Counted after the deletions and the recovery, so the numbers describe what is left. A source
  // without an id keeps zero.
  for (ListedSource& source : listed) {
    source.stored_chunks = 0;
    if (!source.source_id) continue;
    auto count = co_await s.store()->count_by_source(*source.source_id);
    if (!count) co_return fail(count.error());
    source.stored_chunks = *count;
  }
  co_await s.finish_run();
  s.invalidate_caches();
  co_return base::expected<void, NotebookError>{};
}

}  // namespace notebook
