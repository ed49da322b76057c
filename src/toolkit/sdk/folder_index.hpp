// The options, events and report of the facade's folder ingestion (Sdk::ingest_dir). Plain
// values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.hpp"
#include "toolkit/core/error.hpp"

namespace toolkit::sdk {

// One file's event of ingest_dir, sent from the facade's task one at a time.
struct FolderProgressEvent {
  enum class Kind : uint8_t { Started, Ingested, Unchanged, Skipped, Failed };
  Kind kind = Kind::Started;
  std::string path;     // sanitised when the path is not UTF-8
  uint64_t chunks = 0;  // Ingested
  std::string text;     // Skipped: "non-utf8 path" or "unsupported file type"; Failed: the error
  uint64_t searchable = 0;  // Ingested: the chunks that are not low content
};

struct FolderIndexOptions {
  using ProgressFn = std::function<void(const FolderProgressEvent&)>;
  std::optional<size_t> concurrency;                   // files at once; absent or 0: 1
  std::optional<std::vector<std::string>> extensions;  // only these (any ASCII case), no dot
  std::shared_ptr<const ProgressFn> on_progress;
  bool include_hidden = false;  // names starting with "." below the folder
  bool follow_links = false;    // symbolic links below the folder
  // Read before each file; once set, no further file is started.
  base::CancelFlag cancel;
  // Asked of every directory below the folder before the walk enters it (its path as walked);
  // false leaves it out, and what an earlier walk indexed there leaves the index.
  std::function<bool(const std::string& directory)> may_enter;
};

struct FolderIndexReport {
  uint64_t found = 0;      // files handed to ingestion
  uint64_t ingested = 0;   // new or changed
  uint64_t unchanged = 0;  // fingerprint matched the index cache
  uint64_t skipped = 0;    // path not UTF-8, or kind unsupported
  uint64_t failed = 0;     // ingestion failed
  uint64_t chunks = 0;     // written by the ingested files
  bool cancelled = false;  // the cancel check stopped it before every file was ingested
  uint64_t removed = 0;    // cache entries of files no longer in the folder, with their chunks
  // A file's failure that says the disk under the store is damaged or full: the walk stopped
  // there, since every further file would fail the same way (store_core::store_fault).
  std::optional<core::Error> store_fault;
};

}  // namespace toolkit::sdk
