#include "apps/doc_similarity/index_run.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>

#include "apps/doc_similarity/box_source/throttle.hpp"
#include "apps/doc_similarity/index_damage.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"
#include "toolkit/sdk/sdk.hpp"
#include "toolkit/store_core/store_fault.hpp"

namespace doc_similarity {

namespace asio = boost::asio;
namespace sdk = toolkit::sdk;
using box_source::BoxIndexError;

namespace {

constexpr const char* kIndexRunTarget = "doc_similarity::index_run";

// Ends the job on a failure that every further write would meet too; false for any other.
asio::awaitable<bool> ended_by_store_fault(const IndexRunInput& in, const toolkit::core::Error& e) {
  const std::optional<std::string> text = fatal_store_text(*in.engine, e);
  if (!text) co_return false;
  base::log::error(kIndexRunTarget, "index run ended", {{"job", in.job_id}, {"error", *text}});
  if (toolkit::store_core::store_fault(e.message()) != toolkit::store_core::StoreFault::Damaged) {
    in.jobs->mark_failed(in.job_id, *text);
    co_return true;
  }
  // Set aside before the job ends, so that whoever sees it ended sees the note too.
  auto handling = handle_index_damage(in.state, in.engine, e.message());
  const bool set_aside = (co_await std::move(handling)).second;
  in.jobs->mark_failed(in.job_id, *text);
  if (set_aside) start_rebuild_when_scheduled(*in.state, co_await asio::this_coro::executor);
  co_return true;
}

// The store's failure that a Box source's engine error carries as "quorvel: store: …" text.
toolkit::core::Error carried_store_error(const BoxIndexError& e) {
  std::string_view text = e.detail;
  for (const std::string_view prefix : {"quorvel: ", "store: "}) {
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  }
  return toolkit::core::Error::store(std::string(text));
}

// The Box phase; false when the job has ended (cancelled, or a store fault).
asio::awaitable<bool> index_box_sources(const IndexRunInput& in, bool& failed) {
  IndexJobTable& jobs = *in.jobs;
  const std::shared_ptr<box_source::BoxCatalog> catalog = in.state->box_catalog_handle();
  const auto& runtime = in.state->box_runtime();
  if (catalog == nullptr || !runtime || runtime->http == nullptr || in.tokens == nullptr) {
    jobs.note_box_catalog_unavailable(in.job_id);
    failed = true;
    co_return true;
  }
  std::optional<box_source::BaseOverride> bases;
  if (in.box_api_base) bases = box_source::BaseOverride{*in.box_api_base, *in.box_api_base};
  box_source::BoxThrottle throttle;  // one for every source of the run
  for (const box_source::BoxSourcePlan& plan : in.box_plans) {
    if (jobs.is_cancel_requested(in.job_id)) {
      jobs.mark_cancelled(in.job_id);
      co_return false;
    }
    const auto fetcher = box_source::fetcher_for_strategy(plan.fetch_strategy);
    const box_source::BoxSourceInputs inputs{
        in.job_id, jobs,  *in.engine, *catalog,       *in.tokens,        *fetcher,
        throttle,  bases, plan,       *runtime->http, runtime->endpoints};
    auto done = co_await box_source::index_box_source(inputs);
    if (done) {
      jobs.add_folder_done(in.job_id);
      continue;
    }
    const BoxIndexError& e = done.error();
    if (e.kind == BoxIndexError::Kind::Cancelled) co_return false;  // already marked
    // The index store's own failure: the next source would fetch and embed only to meet it too.
    if (e.kind == BoxIndexError::Kind::Engine) {
      const bool ended = co_await ended_by_store_fault(in, carried_store_error(e));
      if (ended) co_return false;
    }
    if (e.kind == BoxIndexError::Kind::Token || e.kind == BoxIndexError::Kind::Unauthorized) {
      in.state->box_auth_required().store(true);
    }
    jobs.record_box_source_failure(in.job_id, plan.box_folder_id, e.message());
    failed = true;
  }
  co_return true;
}

// Before the first run over the engine's index: the chunks of every source that neither the index
// cache nor the Box catalog owns go (a lost cache would otherwise leave each file indexed twice).
// Without the catalog the Box files cannot be told apart, and only what interrupted ingestions left
// goes, at ingestion.
asio::awaitable<bool> drop_unowned_sources(const IndexRunInput& in) {
  const std::shared_ptr<box_source::BoxCatalog> catalog = in.state->box_catalog_handle();
  if (catalog == nullptr || in.engine->resolver == nullptr) co_return true;
  // Once for the engine's index; later runs leave only what interrupted ingestions left.
  if (in.engine->sdk->swept_unowned()) co_return true;
  auto box_ids = catalog->list_source_ids();
  if (!box_ids) co_return true;
  auto recovering =
      in.engine->sdk->recover(true, toolkit::store_core::UuidSet(box_ids->begin(), box_ids->end()));
  auto recovered = co_await std::move(recovering);
  if (recovered) co_return true;
  const bool ended = co_await ended_by_store_fault(in, recovered.error());
  if (!ended) {
    base::log::warn(kIndexRunTarget, "index: sources without a cache entry could not be removed",
                    {{"error", recovered.error().message()}});
  }
  co_return !ended;
}

// Every step of the run; it ends the job.
asio::awaitable<void> index_sources(const IndexRunInput& in) {
  IndexJobTable& jobs = *in.jobs;
  const std::shared_ptr<IndexJobTable> jobs_handle = in.jobs;
  const std::string job_id = in.job_id;
  auto cancelled = [jobs_handle, job_id] { return jobs_handle->is_cancel_requested(job_id); };
  bool failed = false;

  sdk::FolderIndexOptions options;
  options.extensions = in.extensions;
  options.cancel = jobs.cancel_flag(job_id);
  // Each failed file's reason goes into the job and the log; only its count reached either.
  uint64_t failed_files = 0;
  options.on_progress = std::make_shared<
      const sdk::FolderIndexOptions::ProgressFn>([jobs_handle, job_id, &failed_files](
                                                     const sdk::FolderProgressEvent& e) {
    if (e.kind == sdk::FolderProgressEvent::Kind::Ingested && e.searchable == 0) {
      jobs_handle->note_unsearchable_file(job_id, e.path);
      return;
    }
    if (e.kind != sdk::FolderProgressEvent::Kind::Failed) return;
    if (++failed_files <= IndexJobTable::kFileMessageCap) {
      base::log::warn(kIndexRunTarget, "index: file failed", {{"path", e.path}, {"error", e.text}});
    }
    jobs_handle->record_file_failure(job_id, e.path, e.text);
  });
  // A damaged page is found before anything is written, even when every file is unchanged: by
  // the first run after the index opened, and by a run after another process changed its file.
  // Other runs read only what they need; damage they meet shows in that read or write.
  auto checking = in.engine->sdk->store()->check_integrity();
  if (auto whole = co_await std::move(checking); !whole) {
    const bool ended = co_await ended_by_store_fault(in, whole.error());
    if (ended) co_return;
  }
  const bool go_on = co_await drop_unowned_sources(in);
  if (!go_on) co_return;
  for (const std::string& folder : in.local_folders) {
    if (cancelled()) {
      jobs.mark_cancelled(job_id);
      co_return;
    }
    const std::filesystem::path path(folder);
    auto report = co_await in.engine->index_folder(path, options);
    if (!report) {
      jobs.record_folder_failure(job_id, folder, report.error().message());
      failed = true;
      continue;
    }
    jobs.record_folder_done(job_id, report->ingested, report->unchanged, report->failed,
                            report->chunks);
    if (report->store_fault) {
      const bool ended = co_await ended_by_store_fault(in, *report->store_fault);
      if (ended) co_return;
    }
    if (report->failed > 0) {
      base::log::warn(
          kIndexRunTarget, "index: files of the folder failed",
          {{"folder", base::utf::sanitize(folder)}, {"failed", std::to_string(report->failed)}});
    }
    if (report->cancelled) {
      jobs.mark_cancelled(job_id);
      co_return;
    }
  }
  if (cancelled()) {
    jobs.mark_cancelled(job_id);
    co_return;
  }
  // The documents of local sources no longer configured leave the index.
  const std::vector<std::filesystem::path> kept(in.local_folders.begin(), in.local_folders.end());
  auto forgotten = co_await in.engine->sdk->forget_outside(kept);
  if (!forgotten) {
    const bool ended = co_await ended_by_store_fault(in, forgotten.error());
    if (ended) co_return;
    base::log::warn(kIndexRunTarget, "index: documents of removed sources could not be removed",
                    {{"error", forgotten.error().message()}});
    jobs.record_folder_failure(job_id, "removed sources",
                               "quorvel: " + forgotten.error().message());
    failed = true;
  } else if (*forgotten > 0) {
    base::log::info(kIndexRunTarget, "index: documents of removed sources left the index",
                    {{"files", std::to_string(*forgotten)}});
  }

  if (in.box_allowed) {
    const bool box_done = co_await index_box_sources(in, failed);
    if (!box_done) co_return;
  } else if (in.box_sources_present) {
    // Started as an index job; boxAuthRequired says why Box was left out.
    jobs.note_box_sign_in_missing(job_id);
  }
  if (failed) {
    jobs.mark_failed_as_listed(job_id);
  } else {
    jobs.mark_succeeded(job_id);
  }
  // The index that replaced a damaged one has been through a run.
  if (in.state->engine() == in.engine) in.state->note_index_damage(std::nullopt);
}

}  // namespace

asio::awaitable<void> run_index_job(IndexRunInput in) {
  auto indexing = index_sources(in);
  co_await std::move(indexing);
  // However the run ended, what it wrote is settled: the views' files follow it, so that the next
  // start after a normal stop maps them instead of working them out of the tables. The job's state
  // does not wait for them: the tables hold the index, the files only save the next start work.
  // They are written once the store has been quiet for a while, or at its close; a stop before
  // then loses nothing. An index set aside as damaged meanwhile is left alone.
  if (in.state->engine() != in.engine) co_return;
  auto saving = in.engine->sdk->store()->save_views();
  if (auto saved = co_await std::move(saving); !saved) {
    base::log::warn(kIndexRunTarget, "index: the views' files could not be written",
                    {{"error", saved.error().message()}});
  }
}

void spawn_index_run(const asio::any_io_executor& executor, IndexRunInput input) {
  const std::shared_ptr<IndexJobTable> jobs = input.jobs;
  const std::string job_id = input.job_id;
  auto task = run_index_job(std::move(input));
  asio::co_spawn(executor, std::move(task), [jobs, job_id](std::exception_ptr e) {
    if (!e) return;
    std::string what = "unknown fault";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
    base::log::error(kIndexRunTarget, "index run failed", {{"job", job_id}, {"error", what}});
    jobs->mark_failed(job_id, "index run failed: " + what);
  });
}

}  // namespace doc_similarity
