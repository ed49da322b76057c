// Reading a folder page of 10,000 entries (about 6 MB: Japanese names, paths, versions, and a
// fifth of the entries with keys the record does not name) as a BoxFolderItemsPage, against
// parsing the same bytes into an nlohmann/json tree. Prints the throughput of each on one core,
// their ratio, and the peak heap in use while reading.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "cloud/box_client/box_model.hpp"
#include "heap_accounting.hpp"

namespace {

std::string folder_page() {
  std::string body = R"({"total_count":10000,"entries":[)";
  for (int i = 0; i < 10000; ++i) {
    if (i > 0) body.push_back(',');
    std::string n = std::to_string(i);
    body += R"({"type":"file","id":"1)" + n + R"(0000","sequence_id":")" + n + R"(","etag":")" + n +
            R"(","name":"業務委託契約書_第)" + n +
            R"(版_株式会社サンプル商事との取引基本契約に関する覚書（改訂）.docx",)"
            R"("sha1":"85136c79cbf9fe36bb9d05d0639c70c265c18d37",)"
            R"("file_version":{"type":"file_version","id":"9)" +
            n + R"(","sha1":"85136c79cbf9fe36bb9d05d0639c70c265c18d37"},"size":)" +
            std::to_string(629644 + i) +
            R"(,"modified_at":"2024-04-02T10:30:00+09:00","path_collection":{"total_count":3,)"
            R"("entries":[{"id":"0","name":"すべてのファイル"},{"id":"1001","name":"法務部"},)"
            R"({"id":"2002","name":"契約書管理_二〇二四年度_取引先別フォルダ"}]})";
    if (i % 5 == 0) {
      body += R"(,"description":"甲乙間の秘密保持条項を含む。","content_hash":{"algo":"sha1",)"
              R"("parts":[1,2,3],"ratio":0.25},"shared":null)";
    }
    body += "}";
  }
  return body + R"(],"offset":0,"limit":10000,"next_marker":"","prev_marker":null})";
}

struct Figures {
  double seconds = 1e30;
  size_t peak = 0;
};

template <class F>
Figures measure(F&& read) {
  Figures f;
  for (int run = 0; run < 5; ++run) {
    bench_heap::reset_peak();
    const size_t before = bench_heap::in_use();
    // Processor time of this single thread, so that a busy machine does not skew the figure.
    std::clock_t start = std::clock();
    if (!read()) return {};
    double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    f.seconds = std::min(f.seconds, seconds);
    f.peak = std::max(f.peak, bench_heap::peak() - before);
  }
  return f;
}

}  // namespace

int main() {
  const std::string body = folder_page();
  Figures typed = measure([&] {
    auto r = cloud::box_client::read_body<cloud::box_client::BoxFolderItemsPage>(body);
    if (!r) std::fprintf(stderr, "%s\n", r.error().text().c_str());
    return static_cast<bool>(r) && r->entries.size() == 10000;
  });
  Figures tree = measure([&] {
    auto v = nlohmann::json::parse(body, nullptr, false);
    return !v.is_discarded();
  });
  if (typed.peak == 0 || tree.peak == 0) return 1;
  double mb = static_cast<double>(body.size()) / 1e6;
  std::printf("body: %.1f MB\n", mb);
  std::printf("typed reader throughput: %.1f MB/s\n", mb / typed.seconds);
  std::printf("nlohmann throughput: %.1f MB/s\n", mb / tree.seconds);
  std::printf("throughput ratio: %.2f x\n", tree.seconds / typed.seconds);
  std::printf("typed reader peak heap: %.1f MB\n", static_cast<double>(typed.peak) / 1e6);
  std::printf("nlohmann peak heap: %.1f MB\n", static_cast<double>(tree.peak) / 1e6);
  return 0;
}
