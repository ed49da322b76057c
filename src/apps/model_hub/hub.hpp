// The model hub as a file server: the address of a repository file, and a resumable download of
// one file into place through the server's http::Client. The transfer runs on the io_context;
// only the file operations go to the blocking pool. Include only from .cpp files: it pulls in
// Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancel.hpp"
#include "base/expected.hpp"
#include "http/client.hpp"

namespace model_hub {

inline constexpr std::string_view kDefaultHubBase = "https://huggingface.co";

// A hub base address with its trailing slashes removed: https, or http to a loopback host (a
// hub on this machine, for tests). The refusal's text otherwise.
base::expected<std::string, std::string> check_hub_base(std::string_view text);

// "<hub>/<repo>/resolve/main/<path>?download=true".
std::string file_url(std::string_view hub_base, std::string_view repo, std::string_view path);
// The destination with its extension replaced by "part".
std::filesystem::path part_path(const std::filesystem::path& destination);

struct Progress {
  uint64_t received = 0;          // bytes in the part file, a resumed prefix included
  std::optional<uint64_t> total;  // the complete file's size, when the hub declares it
};

// Reports are due every 100 ms or every MiB.
inline constexpr std::chrono::milliseconds kReportInterval{100};
inline constexpr uint64_t kReportStep = 1 << 20;

struct FileDownload {
  std::string url;
  std::filesystem::path destination;
  base::CancelFlag cancel;                           // may be none
  std::function<void(const Progress&)> on_progress;  // may be empty; called on the io_context
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds stall_timeout{60'000};
};

// Downloads `url` into the destination's part file, resuming from the part file's size with a
// Range request, and renames it over the destination once complete. An existing destination is
// fetched anew. On failure the part file stays for the next attempt (it is deleted when the hub
// refuses the resume) and the text says why: "cancelled", "resume failed (416); please retry",
// "resume failed (Content-Range); please retry", "incomplete download: <n> of <total> bytes",
// "HTTP <status> <reason> — <url>", or the client's or the operating system's error text.
boost::asio::awaitable<base::expected<void, std::string>> download_file(http::Client& client,
                                                                        const FileDownload& job);

// "404 Not Found"; "<unknown status code>" after a number without a standard phrase.
std::string status_line(unsigned status);

}  // namespace model_hub
