// Index and wipe jobs: the records, their progress and the table that holds them. At most one
// job runs at a time. Thread-safe: every operation holds the table's one lock for its duration.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.hpp"

namespace doc_similarity {

enum class IndexJobKind { Index, BoxIndex, Wipe };
enum class IndexJobState { Running, Succeeded, Failed, Cancelled };

struct IndexProgress {
  uint64_t folder_done = 0;
  uint64_t folder_total = 0;
  uint64_t ingested = 0;
  uint64_t unchanged = 0;
  uint64_t failed = 0;
  uint64_t total_chunks = 0;
  std::vector<std::string> errors;
  uint64_t box_listed = 0;
  uint64_t box_ingested = 0;
  uint64_t box_meta_updated = 0;
  uint64_t box_deleted = 0;
  uint64_t box_failed = 0;
  uint64_t box_skipped = 0;
};

struct IndexJob {
  std::string id;
  IndexJobKind kind = IndexJobKind::Index;
  IndexJobState state = IndexJobState::Running;
  int64_t started_at_unix = 0;
  std::optional<int64_t> finished_at_unix;
  bool cancel_requested = false;
  IndexProgress progress;
  // Not in the JSON: the local file failures listed in `errors`, and where the count of the
  // unlisted ones stands.
  uint64_t files_listed = 0;
  uint64_t files_unlisted = 0;
  std::optional<size_t> unlisted_entry;
  uint64_t files_unsearchable = 0;  // files noted as having no searchable text
  base::CancelFlag cancel;          // set with cancel_requested, for the walk of the local folders
};

// The job as JSON, keys in the order of the record.
std::string job_json(const IndexJob& job);

// Whole seconds since 1970 from the system clock, 0 before it.
int64_t unix_now_secs();

class IndexJobTable {
 public:
  static constexpr size_t kBoxFileMessageCap = 20;
  static constexpr size_t kFileMessageCap = 20;

  // The new job's id, or none while a job runs (or when the random source fails).
  std::optional<std::string> try_start(IndexJobKind kind, uint64_t folder_total);
  bool any_running() const;
  std::optional<IndexJob> get(const std::string& id) const;
  bool request_cancel(const std::string& id);
  bool is_cancel_requested(const std::string& id) const;
  // The flag request_cancel sets; none for an unknown job.
  base::CancelFlag cancel_flag(const std::string& id) const;
  void mark_succeeded(const std::string& id);
  void mark_failed(const std::string& id, const std::string& message);
  void mark_cancelled(const std::string& id);
  // State failed, finishedAtUnix now, errors as they stand (they already say why).
  void mark_failed_as_listed(const std::string& id);

  void record_folder_done(const std::string& id, uint64_t ingested, uint64_t unchanged,
                          uint64_t failed, uint64_t chunks);
  void record_folder_failure(const std::string& id, const std::string& folder,
                             const std::string& error_text);
  void add_folder_done(const std::string& id);
  // One local file that failed: "<path>: <error>" for the first 20 of the job, then one entry
  // "<n> more files failed" that counts the rest.
  void record_file_failure(const std::string& id, const std::string& path,
                           const std::string& error_text);
  // One local file that was indexed but whose every chunk is low content, so that no search can
  // find it: "<path>: no searchable text", for the first 20 of the job. Not a failure.
  void note_unsearchable_file(const std::string& id, const std::string& path);
  void record_box_source_failure(const std::string& id, const std::string& folder_id,
                                 const std::string& error_text);
  void note_box_sign_in_missing(const std::string& id);
  void note_box_catalog_unavailable(const std::string& id);
  void add_box_listed(const std::string& id);
  void add_box_ingested(const std::string& id);
  void add_box_meta_updated(const std::string& id);
  void add_box_deleted(const std::string& id);
  void add_box_skipped(const std::string& id);
  // Counts in boxFailed; the message is kept only while fewer than 20 are listed.
  void record_box_file_failure(const std::string& id, const std::string& message);

 private:
  template <class F>
  void with_job(const std::string& id, F&& f);

  mutable std::mutex mutex_;
  std::map<std::string, IndexJob> jobs_;
};

}  // namespace doc_similarity
