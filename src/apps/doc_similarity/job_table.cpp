/*
 * Holds the index and wipe jobs in a map by id and renders one of them as JSON. A job enters
 * through try_start, which hands back its id; the recording methods then change it by that id
 * through with_job, under the table's lock. Readers get a copy of the record, so they can render
 * it while the run goes on. One of the mark methods ends a job, and until then try_start refuses
 * another. Nothing here erases a job, so finished ones can still be looked up.
 */
#include "apps/doc_similarity/job_table.hpp"

#include <chrono>
#include <limits>

#include "base/json.hpp"
#include "platform/platform.hpp"

namespace doc_similarity {

namespace {

std::string_view kind_text(IndexJobKind k) {
  switch (k) {
    case IndexJobKind::Index:
      return "index";
    case IndexJobKind::BoxIndex:
      return "box-index";
    case IndexJobKind::Wipe:
      return "wipe";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind has no case.
  return "index";
}

std::string_view state_text(IndexJobState s) {
  switch (s) {
    case IndexJobState::Running:
      return "running";
    case IndexJobState::Succeeded:
      return "succeeded";
    case IndexJobState::Failed:
      return "failed";
    case IndexJobState::Cancelled:
      return "cancelled";
  }
  return "running";
}

// Writes its own leading comma, so it must follow a member already in the same object: key
// "failed" with 3 appends ,"failed":3.
void counter(std::string& out, std::string_view key, uint64_t v) {
  out += ',';
  base::json::append_string(out, key);
  out += ':';
  base::json::append_unsigned(out, v);
}

}  // namespace

// Takes no lock: pass it the copy that get returns, not a record still in the table.
std::string job_json(const IndexJob& job) {
  std::string out = "{\"id\":";
  base::json::append_string(out, job.id);
  out += ",\"kind\":";
  base::json::append_string(out, kind_text(job.kind));
  out += ",\"state\":";
  base::json::append_string(out, state_text(job.state));
  out += ",\"startedAtUnix\":";
  base::json::append_signed(out, job.started_at_unix);
  out += ",\"finishedAtUnix\":";
  if (job.finished_at_unix) {
    base::json::append_signed(out, *job.finished_at_unix);
  } else {
    out += "null";
  }
  out += job.cancel_requested ? ",\"cancelRequested\":true" : ",\"cancelRequested\":false";
  const IndexProgress& p = job.progress;
  // The first member is written by hand, since counter would put a comma right after the opening
  // brace.
  out += ",\"progress\":{\"folderDone\":";
  base::json::append_unsigned(out, p.folder_done);
  counter(out, "folderTotal", p.folder_total);
  counter(out, "ingested", p.ingested);
  counter(out, "unchanged", p.unchanged);
  counter(out, "failed", p.failed);
  counter(out, "totalChunks", p.total_chunks);
  out += ",\"errors\":[";
  for (size_t i = 0; i < p.errors.size(); ++i) {
    if (i > 0) out += ',';
    base::json::append_string(out, p.errors[i]);
  }
  out += ']';
  counter(out, "boxListed", p.box_listed);
  counter(out, "boxIngested", p.box_ingested);
  counter(out, "boxMetaUpdated", p.box_meta_updated);
  counter(out, "boxDeleted", p.box_deleted);
  counter(out, "boxFailed", p.box_failed);
  counter(out, "boxSkipped", p.box_skipped);
  out += "}}";
  return out;
}

int64_t unix_now_secs() {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  return secs < 0 ? 0 : static_cast<int64_t>(secs);
}

// The mutex is not recursive, so f must not call a method of the table. For an unknown id f is
// skipped and nothing is reported; a caller that needs to know sets a flag inside f, as
// request_cancel does.
template <class F>
void IndexJobTable::with_job(const std::string& id, F&& f) {
  std::lock_guard lock(mutex_);
  auto found = jobs_.find(id);
  if (found != jobs_.end()) f(found->second);
}

std::optional<std::string> IndexJobTable::try_start(IndexJobKind kind, uint64_t folder_total) {
  std::lock_guard lock(mutex_);
  // The scan and the insertion below share one lock, so two simultaneous calls cannot both find
  // the table idle. The kind plays no part: a running wipe holds back an index run too.
  for (const auto& [id, job] : jobs_) {
    if (job.state == IndexJobState::Running) return std::nullopt;
  }
  auto uuid = platform::random_uuid();
  if (!uuid) return std::nullopt;
  IndexJob job;
  job.id = uuid->text();
  job.kind = kind;
  job.started_at_unix = unix_now_secs();
  // A default-constructed flag is what cancel_flag gives for an unknown id, so a real job needs
  // its own from the start.
  job.cancel = base::CancelFlag::make();
  job.progress.folder_total = folder_total;
  // Copied first, because moving the job takes job.id along, and the map key and the return value
  // both need it.
  std::string id = job.id;
  jobs_.emplace(id, std::move(job));
  return id;
}

bool IndexJobTable::any_running() const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, job] : jobs_) {
    if (job.state == IndexJobState::Running) return true;
  }
  return false;
}

std::optional<IndexJob> IndexJobTable::get(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = jobs_.find(id);
  if (found == jobs_.end()) return std::nullopt;
  return found->second;
}

// Only asks: the state stays Running, and new jobs stay refused, until the run itself is marked
// ended. Asking again meanwhile is accepted again; an unknown or finished job gives false.
bool IndexJobTable::request_cancel(const std::string& id) {
  bool accepted = false;
  with_job(id, [&](IndexJob& j) {
    if (j.state != IndexJobState::Running) return;
    j.cancel_requested = true;
    j.cancel.cancel();
    accepted = true;
  });
  return accepted;
}

bool IndexJobTable::is_cancel_requested(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = jobs_.find(id);
  return found != jobs_.end() && found->second.cancel_requested;
}

base::CancelFlag IndexJobTable::cancel_flag(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = jobs_.find(id);
  return found != jobs_.end() ? found->second.cancel : base::CancelFlag();
}

// Like the other mark methods, this does not look at the present state: a later mark replaces an
// earlier one and its finish time.
void IndexJobTable::mark_succeeded(const std::string& id) {
  with_job(id, [](IndexJob& j) {
    j.state = IndexJobState::Succeeded;
    j.finished_at_unix = unix_now_secs();
  });
}

void IndexJobTable::mark_failed(const std::string& id, const std::string& message) {
  with_job(id, [&](IndexJob& j) {
    j.state = IndexJobState::Failed;
    j.finished_at_unix = unix_now_secs();
    // Added without regard to the caps, so the reason the job failed is its last entry at this
    // point.
    j.progress.errors.push_back(message);
  });
}

void IndexJobTable::mark_failed_as_listed(const std::string& id) {
  with_job(id, [](IndexJob& j) {
    j.state = IndexJobState::Failed;
    j.finished_at_unix = unix_now_secs();
  });
}

void IndexJobTable::mark_cancelled(const std::string& id) {
  with_job(id, [](IndexJob& j) {
    j.state = IndexJobState::Cancelled;
    j.finished_at_unix = unix_now_secs();
  });
}

// The numbers are this folder's own, not running totals, since they are added to what earlier
// folders gave. Call it once per folder, as it also moves folder_done on.
void IndexJobTable::record_folder_done(const std::string& id, uint64_t ingested, uint64_t unchanged,
                                       uint64_t failed, uint64_t chunks) {
  with_job(id, [&](IndexJob& j) {
    auto& p = j.progress;
    ++p.folder_done;
    p.ingested += ingested;
    p.unchanged += unchanged;
    p.failed += failed;
    p.total_chunks += chunks;
  });
}

// A refused folder still counts as done, so that folderDone keeps moving towards folderTotal.
void IndexJobTable::record_folder_failure(const std::string& id, const std::string& folder,
                                          const std::string& error_text) {
  with_job(id, [&](IndexJob& j) {
    ++j.progress.folder_done;
    j.progress.errors.push_back(folder + ": " + error_text);
  });
}

void IndexJobTable::add_folder_done(const std::string& id) {
  with_job(id, [](IndexJob& j) { ++j.progress.folder_done; });
}

// Box sources share folder_done with the local folders, so progress is one count over both.
void IndexJobTable::record_box_source_failure(const std::string& id, const std::string& folder_id,
                                              const std::string& error_text) {
  with_job(id, [&](IndexJob& j) {
    ++j.progress.folder_done;
    j.progress.errors.push_back("box folder " + folder_id + ": " + error_text);
  });
}

void IndexJobTable::note_box_sign_in_missing(const std::string& id) {
  with_job(id, [](IndexJob& j) {
    j.progress.errors.emplace_back(
        "Box 未ログインのため Box ソースをスキップしました (ローカルフォルダのみ処理)");
  });
}

// Adds only the message. The state is set separately, and mark_failed_as_listed can do so without
// a second entry.
void IndexJobTable::note_box_catalog_unavailable(const std::string& id) {
  with_job(id, [](IndexJob& j) {
    j.progress.errors.emplace_back("Box カタログ DB を開けないため Box ソースを処理できません");
  });
}

void IndexJobTable::add_box_listed(const std::string& id) {
  with_job(id, [](IndexJob& j) { ++j.progress.box_listed; });
}
void IndexJobTable::add_box_ingested(const std::string& id) {
  with_job(id, [](IndexJob& j) { ++j.progress.box_ingested; });
}
void IndexJobTable::add_box_meta_updated(const std::string& id) {
  with_job(id, [](IndexJob& j) { ++j.progress.box_meta_updated; });
}
void IndexJobTable::add_box_deleted(const std::string& id) {
  with_job(id, [](IndexJob& j) { ++j.progress.box_deleted; });
}
void IndexJobTable::add_box_skipped(const std::string& id) {
  with_job(id, [](IndexJob& j) { ++j.progress.box_skipped; });
}

// Lists the failure but leaves progress.failed alone; that count comes with record_folder_done.
// Failures 1 to 20 get entries of their own, the 21st appends "1 more files failed", and the 22nd
// rewrites that entry to say 2.
void IndexJobTable::record_file_failure(const std::string& id, const std::string& path,
                                        const std::string& error_text) {
  with_job(id, [&](IndexJob& j) {
    std::vector<std::string>& errors = j.progress.errors;
    if (j.files_listed < kFileMessageCap) {
      ++j.files_listed;
      errors.push_back(path + ": " + error_text);
      return;
    }
    ++j.files_unlisted;
    std::string note = std::to_string(j.files_unlisted) + " more files failed";
    if (j.unlisted_entry) {
      // The stored index stays right because errors only grows at its end; a pointer could dangle
      // when the vector reallocates.
      errors[*j.unlisted_entry] = std::move(note);
    } else {
      j.unlisted_entry = errors.size();
      errors.push_back(std::move(note));
    }
  });
}

// Has its own counter, so these notes do not use up the room for failures. Past the cap a file is
// dropped without being counted.
void IndexJobTable::note_unsearchable_file(const std::string& id, const std::string& path) {
  with_job(id, [&](IndexJob& j) {
    if (j.files_unsearchable >= kFileMessageCap) return;
    ++j.files_unsearchable;
    j.progress.errors.push_back(path + ": no searchable text");
  });
}

void IndexJobTable::record_box_file_failure(const std::string& id, const std::string& message) {
  with_job(id, [&](IndexJob& j) {
    ++j.progress.box_failed;
    // The cap is compared with the whole list, not with the Box messages alone: after 15 other
    // entries only 5 of these fit. box_failed counts them regardless.
    if (j.progress.errors.size() < kBoxFileMessageCap) j.progress.errors.push_back(message);
  });
}

}  // namespace doc_similarity
