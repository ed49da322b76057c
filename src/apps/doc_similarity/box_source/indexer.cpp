/*
 * Brings the search store in line with one Box folder. index_box_source makes sure of a token,
 * reads the catalog rows of the folder, lists the tree, then decides for each wanted file whether
 * to skip it, update its catalog row or index it again, and at last drops recorded files the walk
 * did not meet. A Run carries the inputs and the current client through the helpers, which take a
 * throttle permit before each listing or fetch. Trouble with a single file is recorded in the job
 * and the run goes on; token, catalog, engine and listing errors end it.
 */
#include "apps/doc_similarity/box_source/indexer.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <set>

#include "apps/doc_similarity/box_source/throttle.hpp"
#include "apps/doc_similarity/engine.hpp"
#include "apps/doc_similarity/job_table.hpp"
#include "base/blocking.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "cloud/box_client/box_error.hpp"
#include "cloud/box_client/box_folder.hpp"
#include "cloud/box_client/box_model.hpp"
#include "cloud/box_client/client.hpp"
#include "platform/platform.hpp"
#include "toolkit/chunker/chunker.hpp"
#include "toolkit/core/embedder.hpp"
#include "toolkit/core/error.hpp"
#include "toolkit/core/parsed.hpp"
#include "toolkit/parsers/parse_path.hpp"
#include "toolkit/sdk/sdk.hpp"
#include "toolkit/store_core/chunk_store.hpp"

namespace doc_similarity::box_source {

namespace asio = boost::asio;
namespace box = cloud::box_client;
namespace core = toolkit::core;
namespace fs = std::filesystem;

namespace {

// The fields from_item and the folder walk read have to be asked for here. Without file_version,
// for example, decide_box_file would find no version to compare and would index the file again on
// each run.
constexpr std::string_view kListFields =
    "id,type,name,etag,sha1,size,modified_at,file_version,path_collection";
// Also given to the ListingWalk that checks the pages, so request and check use the same limit.
constexpr uint32_t kPageLimit = 1000;
// Counts repeats, not requests: the fourth 429 in a row of tries is no longer retried.
constexpr int kMaxRateRetries = 3;
constexpr uint64_t kDefaultPauseSecs = 60;
constexpr size_t kEmbedBatch = 16;

using Outcome = base::expected<void, BoxIndexError>;

BoxIndexError error(BoxIndexError::Kind kind, std::string detail = {}) {
  return BoxIndexError{kind, std::move(detail), std::nullopt};
}
// Keeps the token error itself next to its text, so a caller can still tell which kind it was.
BoxIndexError token_error(const BoxTokenError& e) {
  return BoxIndexError{BoxIndexError::Kind::Token, e.message(), e};
}
BoxIndexError catalog_error(const BoxCatalogError& e) {
  return error(BoxIndexError::Kind::Catalog, e.message());
}
BoxIndexError engine_error(const DocSimError& e) {
  return error(BoxIndexError::Kind::Engine, e.message());
}

// What became of one file that had to be indexed again.
enum class FileEnd { Indexed, Gone, Failed };
// Holds only ends that let the run go on with the next file; whatever must stop the source travels
// as a BoxIndexError instead.
struct FileOutcome {
  FileEnd end = FileEnd::Failed;
  std::string message;  // Failed
};

// The state of one run. It refers to the inputs without owning them, and its client is empty until
// use_token is first called, so that call has to come before any request.
struct Run {
  const BoxSourceInputs& in;
  std::optional<box::BoxClient> client;

  bool cancel_requested() const { return in.jobs.is_cancel_requested(in.job_id); }
  // Marks the job cancelled as well as returning the error, so callers only have to pass the error
  // on.
  std::optional<BoxIndexError> check_cancelled() const {
    if (!cancel_requested()) return std::nullopt;
    in.jobs.mark_cancelled(in.job_id);
    return error(BoxIndexError::Kind::Cancelled);
  }
  // Replaces the client in place, which ends the old one: a reference to it must not be kept
  // across a refresh.
  void use_token(std::string token) {
    client.emplace(make_box_client(in.http, in.endpoints, std::move(token), in.override_bases));
  }
  // The throttle's permit; a cancel during its wait ends the source.
  asio::awaitable<std::optional<BoxIndexError>> acquire() {
    const bool got = co_await in.throttle.acquire(in.jobs.cancel_flag(in.job_id));
    if (got) co_return std::nullopt;
    in.jobs.mark_cancelled(in.job_id);
    co_return error(BoxIndexError::Kind::Cancelled);
  }
  // After a 401: one refresh per request or file, then a new client.
  asio::awaitable<std::optional<BoxIndexError>> after_unauthorized(bool& refreshed) {
    // The flag belongs to the caller's loop. The first 401 sets it and refreshes; a second 401 in
    // the same loop means that the new token was refused too, and ends the source.
    if (refreshed) co_return error(BoxIndexError::Kind::Unauthorized);
    refreshed = true;
    auto token = co_await in.tokens.refresh_after_unauthorized();
    if (!token) co_return token_error(token.error());
    use_token(std::move(*token));
    co_return std::nullopt;
  }
};

// Gets one page, repeating it after a 401 with a new token or after a 429 with a pause. The two
// are counted apart, so a refresh does not use up a rate retry. When the retries are spent, the
// error ends the source, since a tree known only in part would make unlisted files look deleted.
asio::awaitable<base::expected<box::BoxFolderItemsPage, BoxIndexError>> list_page(
    Run& run, const std::string& folder_id, const std::optional<std::string>& marker) {
  int rate_limited = 0;
  bool refreshed = false;
  for (;;) {
    if (auto stop = co_await run.acquire()) co_return base::unexpected(std::move(*stop));
    // Taken from the run again on each turn, so a repeat after a refresh uses the new client.
    const box::BoxFolder folder = run.client->folder();
    std::optional<std::string_view> marker_view;
    if (marker) marker_view = *marker;
    auto page =
        co_await folder.list_items_with_fields(folder_id, kPageLimit, marker_view, kListFields);
    if (page) co_return std::move(*page);
    const box::ApiError* api = page.error().api_error();
    if (api != nullptr && api->status == 401) {
      if (auto stop = co_await run.after_unauthorized(refreshed)) {
        co_return base::unexpected(std::move(*stop));
      }
      continue;
    }
    if (api != nullptr && api->status == 429 && rate_limited < kMaxRateRetries) {
      ++rate_limited;
      // The pause is set on the throttle and not slept here; the repeat then goes through
      // acquire() again, where a cancel is noticed.
      run.in.throttle.pause_for(api->retry_after_secs.value_or(kDefaultPauseSecs));
      continue;
    }
    co_return base::unexpected(error(BoxIndexError::Kind::BoxApi, page.error().message()));
  }
}

// The new content of one file, fetched with the retries the caller owes Box; a failure that
// is the file's alone comes back as its outcome.
struct Fetched {
  std::optional<BoxTempFile> temp;
  std::optional<BoxFetchError> failure;
};
// Retries as list_page does, but with another end: a 429 after the last retry is returned as this
// file's failure, so the other files still get their turn. Only a cancel or a token that cannot be
// renewed ends the source from here.
asio::awaitable<base::expected<Fetched, BoxIndexError>> fetch_file(Run& run,
                                                                   const BoxRemoteFile& file) {
  int rate_limited = 0;
  bool refreshed = false;
  for (;;) {
    if (auto stop = co_await run.acquire()) co_return base::unexpected(std::move(*stop));
    const box::BoxClient& client = *run.client;
    auto got = co_await run.in.fetcher.fetch(client, file.id, file.name);
    if (got) co_return Fetched{std::move(*got), std::nullopt};
    const BoxFetchError& e = got.error();
    if (e.kind == BoxFetchError::Kind::RateLimited && rate_limited < kMaxRateRetries) {
      ++rate_limited;
      run.in.throttle.pause_for(e.retry_after_secs.value_or(kDefaultPauseSecs));
      continue;
    }
    if (e.kind == BoxFetchError::Kind::Unauthorized) {
      if (auto stop = co_await run.after_unauthorized(refreshed)) {
        co_return base::unexpected(std::move(*stop));
      }
      continue;
    }
    co_return Fetched{std::nullopt, e};
  }
}

asio::awaitable<base::expected<std::vector<core::ParsedBlock>, core::Error>> parse_file(
    const fs::path& path, const std::string& path_text) {
  const auto kind = core::DocumentKind::from_path(path_text);
  if (!kind) co_return base::unexpected(core::Error::parse("unknown file type: " + path_text));
  // Parsing runs through run_blocking so that it does not hold up the coroutine's thread. The job
  // has its own copy of the path and does not depend on the caller's reference.
  auto job = [path, k = *kind] { return toolkit::parsers::parse_path(path, k); };
  auto task = base::run_blocking(std::move(job), base::log::current_span());
  auto joined = co_await std::move(task);
  // There are two layers of failure: this one means the task itself did not finish, while a parse
  // error is inside the joined value and is returned below.
  if (!joined) {
    co_return base::unexpected(core::Error::parse("parse task join: " + joined.error().text));
  }
  co_return std::move(*joined);
}

// Puts the headings in front of the text for the embedder: headings "Guide" and "Setup" with the
// text "Run it" give "Guide / Setup", a line break and "Run it". The chunk that is stored stays as
// it was.
std::string embed_text(const core::Chunk& chunk) {
  if (chunk.heading_path.empty()) return chunk.text;
  std::string joined;
  for (size_t i = 0; i < chunk.heading_path.size(); ++i) {
    if (i > 0) joined += " / ";
    joined += chunk.heading_path[i];
  }
  return joined + "\n" + chunk.text;
}

FileOutcome failed(const BoxRemoteFile& file, std::string what) {
  return FileOutcome{FileEnd::Failed, file.name + ": " + what};
}

// Fetches, parses and splits before it changes anything, so a file that cannot be fetched or read
// keeps its old chunks and row. `before` is the catalog row as it was read before this call, empty
// for a new file.
asio::awaitable<base::expected<FileOutcome, BoxIndexError>> reindex_file(
    Run& run, const BoxRemoteFile& file, const std::optional<BoxCatalogEntry>& before) {
  const BoxSourceInputs& in = run.in;
  auto fetched = co_await fetch_file(run, file);
  if (!fetched) co_return base::unexpected(std::move(fetched.error()));
  if (fetched->failure) {
    const BoxFetchError& e = *fetched->failure;
    // Box no longer gives us the file, so its content must leave the search too. Chunks go before
    // the row: if the store fails, the row is still there and leads a later run to them.
    if (e.kind == BoxFetchError::Kind::NotFound || e.kind == BoxFetchError::Kind::Forbidden) {
      if (before) {
        auto dropped = co_await delete_source(in.engine, before->source_id);
        if (!dropped) co_return base::unexpected(engine_error(dropped.error()));
        in.engine.sdk->note_changed({before->source_id});
      }
      if (auto removed = in.catalog.remove(file.id); !removed) {
        co_return base::unexpected(catalog_error(removed.error()));
      }
      co_return FileOutcome{FileEnd::Gone, {}};
    }
    co_return failed(file, e.message());
  }
  const BoxTempFile temp = std::move(*fetched->temp);  // removed whatever happens below

  const std::string path_text = temp.path().string();
  if (!base::utf::valid(path_text)) co_return failed(file, "temp path is not utf-8");
  auto blocks = co_await parse_file(temp.path(), path_text);
  if (!blocks) co_return failed(file, "parse failed: " + blocks.error().message());
  core::ParsedDocument doc;
  doc.blocks = std::move(*blocks);
  // Taken from the temporary file's name and not from the Box name: the extracted text of a .docx
  // is a .txt file and has to be treated as text.
  doc.kind = core::DocumentKind::from_path(path_text).value_or(core::DocumentKind::Text);

  // Each indexing gets a new id, so deleting the old source by its id cannot touch the new chunks.
  const std::optional<base::Uuid> source_id = platform::random_uuid();
  if (!source_id) {
    co_return base::unexpected(
        engine_error(DocSimError::sdk("no secure random source for a source id")));
  }
  const toolkit::chunker::ChunkerConfig config{350, 600, 60, 80, false};
  const std::vector<core::Chunk> chunks = toolkit::chunker::split_text(doc, *source_id, config);

  // The new content is in hand: from here the old chunks give way to it.
  BoxCatalogEntry row;
  row.box_file_id = file.id;
  row.source_id = *source_id;
  row.scope_folder_id = in.plan.box_folder_id;
  row.name = file.name;
  row.box_file_version_id = file.file_version_id;
  row.box_sha1 = file.sha1;
  row.box_path = file.path;
  row.box_owner_login = in.plan.owner_login;
  row.size = file.size;
  row.modified_at = file.modified_at;
  // The row stays Pending until all chunks are stored. If the run stops in between,
  // decide_box_file sees the state and indexes the file again, even if its version has not
  // changed.
  row.state = BoxCatalogState::Pending;
  row.indexed_at_unix = unix_now_secs();
  if (auto written = in.catalog.upsert_pending(row); !written) {
    co_return base::unexpected(catalog_error(written.error()));
  }
  // Uses the id from the earlier row, as the one just written carries the new id. If that earlier
  // row was Pending, this also clears the chunks an interrupted run had stored.
  if (before) {
    auto dropped = co_await delete_source(in.engine, before->source_id);
    if (!dropped) co_return base::unexpected(engine_error(dropped.error()));
  }

  if (!chunks.empty()) {
    const toolkit::sdk::Sdk& sdk = *in.engine.sdk;
    for (size_t start = 0; start < chunks.size(); start += kEmbedBatch) {
      // The last batch may be short: 40 chunks go out as 16, 16 and 8.
      const size_t end = std::min(chunks.size(), start + kEmbedBatch);
      std::vector<std::string> texts;
      for (size_t i = start; i < end; ++i) texts.push_back(embed_text(chunks[i]));
      const std::span<const std::string> text_view(texts);
      auto vectors = co_await sdk.embedder()->embed(text_view);
      if (!vectors)
        co_return base::unexpected(engine_error(DocSimError::sdk(vectors.error().message())));
      // A view into `chunks` at the same positions as the texts, so that vector i belongs to chunk
      // i of the batch.
      const std::span<const core::Chunk> batch(chunks.data() + start, end - start);
      const std::span<const toolkit::store_core::Embedding> batch_vectors(*vectors);
      auto stored = co_await sdk.store()->upsert_chunks(sdk.notebook_id(), batch, batch_vectors);
      if (!stored)
        co_return base::unexpected(engine_error(DocSimError::sdk(stored.error().message())));
    }
  }
  // Left out only when a new file gave no chunks, as the store then holds nothing different.
  if (!chunks.empty() || before) {
    std::vector<base::Uuid> changed{*source_id};
    if (before) changed.push_back(before->source_id);
    in.engine.sdk->note_changed(std::move(changed));
  }
  // Has to come after the last batch, because a committed row with an unchanged version is skipped
  // from then on.
  if (auto committed = in.catalog.mark_committed(file.id); !committed) {
    co_return base::unexpected(catalog_error(committed.error()));
  }
  // Indexed, yet no search can find it: said in the job, as for a local file.
  if (toolkit::searchable_chunk_count(chunks) == 0)
    in.jobs.note_unsearchable_file(in.job_id, file.name);
  co_return FileOutcome{FileEnd::Indexed, {}};
}

}  // namespace

std::string BoxIndexError::message() const {
  switch (kind) {
    case Kind::Cancelled:
      return "box index cancelled";
    case Kind::Token:
      return "token: " + detail;
    case Kind::Unauthorized:
      return "unauthorized even after token refresh";
    case Kind::Catalog:
      return "catalog: " + detail;
    case Kind::Engine:
      return "engine: " + detail;
    case Kind::BoxApi:
      // Leaves the switch for the return below, which also gives the function a result for a value
      // outside the enum.
      break;
  }
  return "box api: " + detail;
}

// Copies what the decision and the catalog need. The path is made of the parent folders alone,
// such as "All Files/Docs", without the file name, and stays empty when Box sent no
// path_collection.
BoxRemoteFile BoxRemoteFile::from_item(const box::BoxMiniItemEntry& item) {
  BoxRemoteFile f;
  f.id = item.id;
  f.name = item.name;
  f.size = item.size;
  if (item.path_collection) {
    for (size_t i = 0; i < item.path_collection->entries.size(); ++i) {
      if (i > 0) f.path += "/";
      f.path += item.path_collection->entries[i].name;
    }
  }
  if (item.file_version) f.file_version_id = item.file_version->id;
  f.sha1 = item.sha1;
  f.modified_at = item.modified_at;
  return f;
}

// Compares the cheap signs in order: a missing or Pending row and an unknown version mean a new
// indexing, an equal version means no work. If the version moved from "1" to "2" but both hashes
// are known and equal, only the metadata changes, and "2" is handed back to be recorded.
BoxFileDecision decide_box_file(const std::optional<BoxCatalogEntry>& row,
                                const BoxRemoteFile& file) {
  using K = BoxFileDecisionKind;
  if (!row || row->state == BoxCatalogState::Pending) return {K::Reindex, {}};
  if (!file.file_version_id) return {K::Reindex, {}};
  if (row->box_file_version_id == file.file_version_id) return {K::Unchanged, {}};
  if (row->box_sha1 && file.sha1 && *row->box_sha1 == *file.sha1) {
    return {K::MetadataOnly, *file.file_version_id};
  }
  return {K::Reindex, {}};
}

// "Report.DOCX" is looked up as "docx", so the list has to hold lower-case extensions without the
// dot. "README" and ".env" have no extension by this rule and are refused.
bool extension_allowed(std::string_view name, const std::vector<std::string>& extensions) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = base::unicode::to_lower(name.substr(dot + 1));
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

box::BoxClient make_box_client(http::Client& http, const box::Endpoints& endpoints,
                               std::string access_token,
                               const std::optional<BaseOverride>& override_bases) {
  if (override_bases) {
    return box::BoxClient::new_with_base_urls(http, endpoints, std::move(access_token),
                                              override_bases->api_base,
                                              override_bases->upload_base);
  }
  return box::BoxClient::new_with_access_token(http, endpoints, std::move(access_token));
}

// Removes the chunks only; the catalog row is left for the caller to remove or replace.
asio::awaitable<base::expected<void, DocSimError>> delete_source(const DocSimEngine& engine,
                                                                 const base::Uuid& source_id) {
  auto removed = co_await engine.sdk->store()->delete_by_source(source_id);
  if (!removed) co_return base::unexpected(DocSimError::sdk(removed.error().message()));
  co_return base::expected<void, DocSimError>{};
}

// The steps build on each other, and a run that ends early keeps what it has done: files already
// committed come out as Unchanged next time. `in` is held by reference and must outlive the await.
asio::awaitable<Outcome> index_box_source(const BoxSourceInputs& in) {
  // 1. The proactive token check.
  if (auto fresh = co_await in.tokens.ensure_fresh(); !fresh) {
    co_return base::unexpected(token_error(fresh.error()));
  }
  Run run{in, std::nullopt};
  run.use_token(in.tokens.access_token());

  // 2. What the catalog holds for this source.
  auto recorded = in.catalog.list_by_scope(in.plan.box_folder_id);
  if (!recorded) co_return base::unexpected(catalog_error(recorded.error()));

  // 3. The folder walk, breadth first.
  std::deque<std::string> folders{in.plan.box_folder_id};
  // The whole tree is listed before the first file is touched, so a listing error leaves store and
  // catalog as they were.
  std::vector<BoxRemoteFile> collected;
  while (!folders.empty()) {
    const std::string folder_id = std::move(folders.front());
    folders.pop_front();
    std::optional<std::string> marker;
    // A folder's pages are followed under the bounds of a listing route's.
    box::ListingWalk walk(kPageLimit);
    auto refused = [](const box::BoxError& e) {
      return base::unexpected(error(BoxIndexError::Kind::BoxApi, e.message()));
    };
    for (;;) {
      if (auto stop = run.check_cancelled()) co_return base::unexpected(std::move(*stop));
      auto page = co_await list_page(run, folder_id, marker);
      if (!page) co_return base::unexpected(std::move(page.error()));
      if (auto e = walk.admit(page->entries.size(), page->next_marker.value_or(""))) {
        co_return refused(*e);
      }
      for (const box::BoxMiniItemEntry& entry : page->entries) {
        if (entry.type == "file") {
          // Counts each file listed, including those whose extension is not wanted.
          in.jobs.add_box_listed(in.job_id);
          if (extension_allowed(entry.name, in.plan.extensions)) {
            collected.push_back(BoxRemoteFile::from_item(entry));
          }
        } else if (entry.type == "folder") {
          if (in.plan.recursive) folders.push_back(entry.id);
        }
      }
      // A missing marker and an empty one both mean the last page.
      if (!page->next_marker || page->next_marker->empty()) break;
      // The old marker is given away here and gets its new value on the next line, so nothing may
      // read it in between.
      if (auto e = walk.follow(std::move(marker), *page->next_marker)) co_return refused(*e);
      marker = std::move(page->next_marker);
    }
  }

  // 4. Every collected file.
  std::set<std::string> seen;
  for (const BoxRemoteFile& file : collected) {
    if (auto stop = run.check_cancelled()) co_return base::unexpected(std::move(*stop));
    // Noted before the file is worked on, so a file that fails below still counts as present and
    // step 5 does not delete its old content.
    seen.insert(file.id);
    auto row = in.catalog.get(file.id);
    if (!row) co_return base::unexpected(catalog_error(row.error()));
    const BoxFileDecision decision = decide_box_file(*row, file);
    switch (decision.kind) {
      case BoxFileDecisionKind::Unchanged:
        in.jobs.add_box_skipped(in.job_id);
        break;
      case BoxFileDecisionKind::MetadataOnly: {
        // Records the new version, so the next run finds it equal and skips the file.
        auto updated =
            in.catalog.update_metadata(file.id, decision.version_id, file.modified_at, file.path);
        if (!updated) co_return base::unexpected(catalog_error(updated.error()));
        in.jobs.add_box_meta_updated(in.job_id);
        break;
      }
      case BoxFileDecisionKind::Reindex: {
        auto outcome = co_await reindex_file(run, file, *row);
        if (!outcome) co_return base::unexpected(std::move(outcome.error()));
        switch (outcome->end) {
          case FileEnd::Indexed:
            in.jobs.add_box_ingested(in.job_id);
            break;
          case FileEnd::Gone:
            in.jobs.add_box_deleted(in.job_id);
            break;
          case FileEnd::Failed:
            // Such a failure came before the row was rewritten, so the old row still shows the old
            // state and a later run tries the file again.
            in.jobs.record_box_file_failure(in.job_id, outcome->message);
            break;
        }
        break;
      }
    }
  }

  // 5. Files no longer in the tree.
  for (const BoxCatalogEntry& row : *recorded) {
    // The rows were read before step 4, so those written by this run are not among them. A
    // recorded file whose extension is no longer wanted was not collected either, and is dropped
    // here like a deleted one.
    if (seen.contains(row.box_file_id)) continue;
    // Chunks first, then the row: after a store error the row remains and the next run can try
    // again.
    auto dropped = co_await delete_source(in.engine, row.source_id);
    if (!dropped) co_return base::unexpected(engine_error(dropped.error()));
    if (auto removed = in.catalog.remove(row.box_file_id); !removed) {
      co_return base::unexpected(catalog_error(removed.error()));
    }
    in.jobs.add_box_deleted(in.job_id);
  }
  co_return Outcome{};
}

}  // namespace doc_similarity::box_source
