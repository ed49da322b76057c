// The content of one Box file as a local temporary file: the file itself (download) or the text
// Box extracted from it (its "extracted_text" representation, polled while pending). Fetchers
// are immutable and may serve any number of fetches at once; they log nothing, never refresh a
// token and never retry: 401 and 429 go back to the caller.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "apps/doc_similarity/box_source/waiter.hpp"
#include "base/expected.hpp"

namespace cloud::box_client {
class BoxClient;
class BoxError;
}  // namespace cloud::box_client

namespace doc_similarity::box_source {

// A temporary file that is deleted (best effort) when this value is released.
class BoxTempFile {
 public:
  BoxTempFile() = default;
  explicit BoxTempFile(std::filesystem::path path) : path_(std::move(path)) {}
  BoxTempFile(BoxTempFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  BoxTempFile& operator=(BoxTempFile&& o) noexcept;
  BoxTempFile(const BoxTempFile&) = delete;
  BoxTempFile& operator=(const BoxTempFile&) = delete;
  ~BoxTempFile() { release(); }

  const std::filesystem::path& path() const { return path_; }
  void release();

 private:
  std::filesystem::path path_;
};

// A new empty file "tavu-box-" + 6 random characters + "." and the lower-cased extension of
// `name` (none without one) in the temporary folder; "create temp file: …" on failure.
base::expected<BoxTempFile, std::string> create_box_temp_file(std::string_view name);

struct BoxFetchError {
  enum class Kind { NotFound, Forbidden, RateLimited, Unauthorized, RepresentationPending, Other };
  Kind kind = Kind::Other;
  std::optional<uint64_t> retry_after_secs;  // RateLimited
  std::string detail;                        // Other
  // "box file not found (404)", "box file forbidden (403)", "box rate limited (429)",
  // "box unauthorized (401)", "box representation stayed pending beyond the poll budget",
  // "box fetch failed: …".
  std::string message() const;
};

BoxFetchError map_box_fetch_error(const cloud::box_client::BoxError& error);

using FetchResult = base::expected<BoxTempFile, BoxFetchError>;

class BoxContentFetcher {
 public:
  virtual ~BoxContentFetcher() = default;
  // `client`, `file_id` and `file_name` must outlive the await. Abandoning the operation deletes
  // any temporary file it made.
  virtual boost::asio::awaitable<FetchResult> fetch(const cloud::box_client::BoxClient& client,
                                                    std::string_view file_id,
                                                    std::string_view file_name) const = 0;
};

class DownloadFetcher final : public BoxContentFetcher {
 public:
  boost::asio::awaitable<FetchResult> fetch(const cloud::box_client::BoxClient& client,
                                            std::string_view file_id,
                                            std::string_view file_name) const override;
};

struct RepresentationPollConfig {
  std::chrono::nanoseconds initial_delay = std::chrono::seconds(1);
  std::chrono::nanoseconds max_delay = std::chrono::seconds(30);
  uint32_t max_polls = 6;
};

class ExtractedTextFetcher final : public BoxContentFetcher {
 public:
  // `waiter` must outlive the fetcher.
  explicit ExtractedTextFetcher(RepresentationPollConfig config = {},
                                const Waiter& waiter = steady_waiter())
      : config_(config), waiter_(waiter) {}
  boost::asio::awaitable<FetchResult> fetch(const cloud::box_client::BoxClient& client,
                                            std::string_view file_id,
                                            std::string_view file_name) const override;

 private:
  RepresentationPollConfig config_;
  const Waiter& waiter_;
};

}  // namespace doc_similarity::box_source
