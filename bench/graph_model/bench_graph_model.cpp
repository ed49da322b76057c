// Reading a 1,000-item page of drive items and writing its items back, against nlohmann::json
// parsing and dumping the same bytes. The page is made from the items of the folder-page fixture,
// each copy with its own id. Prints the throughput of both on one core, the speed-up, and the peak
// of heap memory in use while reading and writing, against the body.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cloud/sharepoint/model/collections.hpp"
#include "heap_accounting.hpp"

namespace {

std::string page_of_1000() {
  std::ifstream in(TAVU_GRAPH_PAGE_FIXTURE, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  nlohmann::json fixture = nlohmann::json::parse(ss.str());
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < 1000; ++i) {
    nlohmann::json item = fixture["value"][i % fixture["value"].size()];
    item["id"] = item["id"].get<std::string>() + std::to_string(i);
    items.push_back(std::move(item));
  }
  fixture["value"] = std::move(items);
  return fixture.dump();
}

struct Figures {
  double seconds = 1e30;
  size_t peak = 0;
  size_t written = 0;
};

template <class F>
Figures measure(F&& run) {
  Figures f;
  for (int i = 0; i < 7; ++i) {
    bench_heap::reset_peak();
    const size_t before = bench_heap::in_use();
    // Processor time of this single thread, so that a busy machine does not skew the figure.
    std::clock_t start = std::clock();
    f.written = run();
    f.seconds = std::min(f.seconds, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    f.peak = std::max(f.peak, bench_heap::peak() - before);
  }
  return f;
}

}  // namespace

int main() {
  const std::string body = page_of_1000();
  const Figures ours = measure([&] {
    auto page = base::json::read_json<sharepoint::CollectionResponse<sharepoint::DriveItem>>(body);
    if (!page || page->value.size() != 1000) {
      std::fprintf(stderr, "the page does not read\n");
      std::exit(1);
    }
    // The reply is about as long as Graph's body; one buffer of that size takes it whole.
    std::string out;
    out.reserve(body.size());
    out += '[';
    for (const sharepoint::DriveItem& item : page->value) {
      if (out.size() > 1) out += ',';
      write(out, item);
    }
    out += ']';
    return out.size();
  });
  const Figures peer = measure([&] { return nlohmann::json::parse(body).dump().size(); });
  const double mb = static_cast<double>(body.size()) / 1e6;
  auto times_body = [&](size_t peak) {
    return 1.0 + static_cast<double>(peak) / static_cast<double>(body.size());
  };
  std::printf("page body: %.2f MB\n", mb);
  std::printf("graph model read and write: %.1f MB/s\n", mb / ours.seconds);
  std::printf("nlohmann parse and dump: %.1f MB/s\n", mb / peer.seconds);
  std::printf("speed-up: %.2f x\n", peer.seconds / ours.seconds);
  std::printf("graph model peak memory: %.2f x body\n", times_body(ours.peak));
  std::printf("nlohmann peak memory: %.2f x body\n", times_body(peer.peak));
  return 0;
}
