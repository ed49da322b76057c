/*
 * Fetches a Box file into a temporary file whose ownership passes to the caller. DownloadFetcher
 * stores the file itself; ExtractedTextFetcher asks for Box's extracted text, polls while it is
 * pending, and falls back to DownloadFetcher when the text cannot be had. Client errors go through
 * map_box_fetch_error, so callers see one set of kinds for both. BoxTempFile removes its file when
 * released, which is how a failed fetch cleans up after itself.
 */
#include "apps/doc_similarity/box_source/fetcher.hpp"

#include <fstream>
#include <system_error>

#include "base/blocking.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "cloud/box_client/box_error.hpp"
#include "cloud/box_client/box_file.hpp"
#include "cloud/box_client/box_representation.hpp"
#include "cloud/box_client/client.hpp"
#include "platform/platform.hpp"

namespace doc_similarity::box_source {

namespace asio = boost::asio;
namespace box = cloud::box_client;
namespace fs = std::filesystem;

namespace {

BoxFetchError other(std::string detail) {
  return BoxFetchError{BoxFetchError::Kind::Other, std::nullopt, std::move(detail)};
}

}  // namespace

// The file held so far is deleted before the new path is taken. Without the self-check, assigning
// an object to itself would delete its own file.
BoxTempFile& BoxTempFile::operator=(BoxTempFile&& o) noexcept {
  if (this != &o) {
    release();
    // Leaves the source with an empty path, so its release() does nothing and the file has a
    // single owner.
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

// Clearing the path makes a second call harmless. The error_code form of remove reports failure
// without throwing, and the result is dropped, so a file that is already gone is no problem.
void BoxTempFile::release() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove(path_, ec);
  path_.clear();
}

base::expected<BoxTempFile, std::string> create_box_temp_file(std::string_view name) {
  std::string suffix;
  // The extension of the last component, as paths define one.
  const fs::path last = fs::path(std::string(name)).filename();
  const std::string ext = last.extension().string();
  // Only the extension is carried over, in lower case: "dir/Report.DOCX" gives ".docx" and
  // "a.tar.gz" gives ".gz". A name without one, or a dot file such as ".profile", gives no suffix.
  if (!ext.empty()) suffix = "." + base::unicode::to_lower(std::string_view(ext).substr(1));
  auto made = platform::create_temp_file("tavu-box-", suffix);
  if (!made) return base::unexpected("create temp file: " + made.error());
  return BoxTempFile(std::move(*made));
}

std::string BoxFetchError::message() const {
  switch (kind) {
    case Kind::NotFound:
      return "box file not found (404)";
    case Kind::Forbidden:
      return "box file forbidden (403)";
    case Kind::RateLimited:
      return "box rate limited (429)";
    case Kind::Unauthorized:
      return "box unauthorized (401)";
    case Kind::RepresentationPending:
      return "box representation stayed pending beyond the poll budget";
    case Kind::Other:
      break;
  }
  return "box fetch failed: " + detail;
}

// Four statuses get their own kind, and only 429 carries a retry delay. Anything else, such as a
// 500 or an error that is not an API response, becomes Other with the client's message.
BoxFetchError map_box_fetch_error(const box::BoxError& error) {
  if (const box::ApiError* api = error.api_error()) {
    switch (api->status) {
      case 404:
        return {BoxFetchError::Kind::NotFound, std::nullopt, {}};
      case 403:
        return {BoxFetchError::Kind::Forbidden, std::nullopt, {}};
      case 429:
        return {BoxFetchError::Kind::RateLimited, api->retry_after_secs, {}};
      case 401:
        return {BoxFetchError::Kind::Unauthorized, std::nullopt, {}};
      default:
        break;
    }
  }
  return other(error.message());
}

asio::awaitable<FetchResult> DownloadFetcher::fetch(const box::BoxClient& client,
                                                    std::string_view file_id,
                                                    std::string_view file_name) const {
  auto temp = create_box_temp_file(file_name);
  if (!temp) co_return base::unexpected(other(temp.error()));
  const box::BoxFile files = client.file();
  const fs::path path = temp->path();
  auto done = co_await files.download_file_to_path(file_id, path);
  if (!done) co_return base::unexpected(map_box_fetch_error(done.error()));  // temp released
  // Moves the file's ownership into the result, so the path stays valid after this coroutine ends.
  co_return std::move(*temp);
}

asio::awaitable<FetchResult> ExtractedTextFetcher::fetch(const box::BoxClient& client,
                                                         std::string_view file_id,
                                                         std::string_view file_name) const {
  const box::BoxRepresentation reps = client.representation();
  auto info = co_await reps.get_representation_info(file_id, "extracted_text");
  bool fall_back = false;
  if (!info) {
    // Only an invalid response leads to the plain download. Other errors are returned, so a 404 or
    // 429 is reported without a second attempt.
    if (info.error().kind() != box::BoxError::Kind::InvalidResponse) {
      co_return base::unexpected(map_box_fetch_error(info.error()));
    }
    fall_back = true;
  }
  std::optional<std::string> url_template;
  if (!fall_back) {
    box::BoxRepresentationEntry entry = std::move(*info);
    uint32_t polls = 0;
    std::chrono::nanoseconds delay = config_.initial_delay;
    // The state is examined before the budget, so a representation that becomes ready on the last
    // refresh is still used. With max_polls 3 there are at most three waits and four looks at the
    // state.
    for (;;) {
      if (entry.state == box::RepresentationState::Ready) {
        if (entry.url_template)
          url_template = entry.url_template;
        else
          fall_back = true;
        break;
      }
      if (entry.state != box::RepresentationState::Pending) {
        fall_back = true;
        break;
      }
      if (polls >= config_.max_polls) {
        co_return base::unexpected(
            BoxFetchError{BoxFetchError::Kind::RepresentationPending, std::nullopt, {}});
      }
      if (!entry.info_url) {
        fall_back = true;
        break;
      }
      co_await waiter_.wait(delay);
      // The wait doubles up to the limit: from 1 s with a limit of 3 s the waits are 1, 2, 3, 3 s.
      // The first wait is initial_delay as given, without the limit.
      delay = std::min(delay * 2, config_.max_delay);
      ++polls;
      const std::string info_url = *entry.info_url;
      auto refreshed = co_await reps.refresh_representation_state(info_url);
      if (!refreshed) co_return base::unexpected(map_box_fetch_error(refreshed.error()));
      entry = std::move(*refreshed);
    }
  }
  if (fall_back) {
    const DownloadFetcher download;
    co_return co_await download.fetch(client, file_id, file_name);
  }

  // The template is set here: every other way out of the loop has returned or fallen back.
  auto body = co_await reps.download_representation(*url_template);
  if (!body) co_return base::unexpected(map_box_fetch_error(body.error()));
  // The content is now plain text, so the suffix is ".txt" whatever file_name says; the fallback
  // above keeps the original extension.
  auto temp = create_box_temp_file("extracted.txt");
  if (!temp) co_return base::unexpected(other(temp.error()));
  // Shared so that the write task holds the text itself and copying the task does not copy the
  // text.
  auto text = std::make_shared<const std::string>(std::move(*body));
  auto write = [path = temp->path(), text]() -> std::string {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::error_code(errno, std::generic_category()).message();
    out.write(text->data(), static_cast<std::streamsize>(text->size()));
    // Pushes buffered bytes out so that a late failure, such as a full disk, shows in the check
    // below.
    out.flush();
    if (!out) return std::error_code(errno, std::generic_category()).message();
    return {};
  };
  auto task = base::run_blocking(std::move(write), base::log::current_span());
  auto written = co_await std::move(task);
  // Two layers can fail: the task may give no result at all, or it may finish and return a
  // non-empty error text. An empty text means the write succeeded.
  if (!written) co_return base::unexpected(other("write temp: background task failed"));
  if (!written->empty()) co_return base::unexpected(other("write temp: " + *written));
  co_return std::move(*temp);
}

}  // namespace doc_similarity::box_source
