#include "server/telemetry/http_post.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <mutex>

#include "platform/platform.hpp"

namespace telemetry {
namespace {

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

size_t read_header(char* data, size_t size, size_t count, void* user) {
  const std::string_view line(data, size * count);
  constexpr std::string_view kName = "retry-after:";
  if (line.size() > kName.size()) {
    std::string lower(line.substr(0, kName.size()));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == kName) {
      std::string_view value = line.substr(kName.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() &&
             (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
      }
      static_cast<HttpReply*>(user)->retry_after = std::string(value);
    }
  }
  return size * count;
}

// A collector or report endpoint on this machine is never reached through a proxy, whatever
// the proxy variables say; other hosts follow them as curl does.
std::string no_proxy_list() {
  std::string list = platform::env("no_proxy").value_or(platform::env("NO_PROXY").value_or(""));
  if (!list.empty()) list.push_back(',');
  return list + "localhost,127.0.0.1,::1";
}

int check_cancel(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

}  // namespace

void init_http() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The sender threads never stop before the process ends; OpenSSL must not tear itself down
    // under them from an exit handler.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

HttpPoster::HttpPoster(const std::atomic<bool>& cancel) : cancel_(cancel) {
  init_http();
  curl_ = curl_easy_init();
}

HttpPoster::~HttpPoster() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

base::expected<HttpReply, std::string> HttpPoster::post(const std::string& url,
                                                        const Headers& headers,
                                                        std::string_view body,
                                                        std::chrono::milliseconds timeout) {
  CURL* curl = static_cast<CURL*>(curl_);
  if (curl == nullptr) return base::unexpected(std::string("curl is unavailable"));
  curl_easy_reset(curl);
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    list = curl_slist_append(list, (name + ": " + value).c_str());
  }
  list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
  HttpReply reply;
  const std::string no_proxy = no_proxy_list();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max<int64_t>(1, timeout.count())));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, read_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_cancel);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&cancel_));
  const CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(list);
  if (code != CURLE_OK) return base::unexpected(std::string(curl_easy_strerror(code)));
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace telemetry
