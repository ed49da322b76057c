// Reading a 1,000-item page of drive items and writing its items back, against nlohmann::json
// parsing and dumping the same bytes. The page is made from the items of the folder-page fixture,
// each copy with its own id. Prints the throughput of both on one core, the speed-up, and the peak
// of heap memory in use while reading and writing, body included, against the body: once as the
// Graph client and a route go (the reply body is released once the page is read, as the client
// returns the page without its response), once with the body held until the reply is written.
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

// Each run gets its own copy of the body, counted as in use when the run starts.
template <class F>
Figures measure(const std::string& body, F&& run) {
  Figures f;
  for (int i = 0; i < 7; ++i) {
    std::string held = body;
    bench_heap::reset_peak();
    const size_t before = bench_heap::in_use();
    // Processor time of this single thread, so that a busy machine does not skew the figure.
    std::clock_t start = std::clock();
    f.written = run(held);
    f.seconds = std::min(f.seconds, static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    f.peak = std::max(f.peak, bench_heap::peak() - before);
  }
  return f;
}

void release(std::string& body) { std::string().swap(body); }

}  // namespace

int main() {
  const std::string body = page_of_1000();
  auto ours = [](std::string& held, bool release_body) {
    auto page = base::json::read_json<sharepoint::CollectionResponse<sharepoint::DriveItem>>(held);
    if (!page || page->value.size() != 1000) {
      std::fprintf(stderr, "the page does not read\n");
      std::exit(1);
    }
    const size_t body_size = held.size();
    if (release_body) release(held);
    // The reply is about as long as Graph's body; one buffer of that size takes it whole.
    std::string out;
    out.reserve(body_size);
    out += '[';
    for (const sharepoint::DriveItem& item : page->value) {
      if (out.size() > 1) out += ',';
      base::json::write_json(out, item);
    }
    out += ']';
    return out.size();
  };
  auto peer = [](std::string& held, bool release_body) {
    nlohmann::json tree = nlohmann::json::parse(held);
    if (release_body) release(held);
    return tree.dump().size();
  };
  const Figures ours_road = measure(body, [&](std::string& held) { return ours(held, true); });
  const Figures ours_held = measure(body, [&](std::string& held) { return ours(held, false); });
  const Figures peer_road = measure(body, [&](std::string& held) { return peer(held, true); });
  const Figures peer_held = measure(body, [&](std::string& held) { return peer(held, false); });
  const double mb = static_cast<double>(body.size()) / 1e6;
  // The run's peak above what was in use at its start, which held the body.
  auto times_body = [&](size_t peak) {
    return 1.0 + static_cast<double>(peak) / static_cast<double>(body.size());
  };
  const double ours_s = std::min(ours_road.seconds, ours_held.seconds);
  const double peer_s = std::min(peer_road.seconds, peer_held.seconds);
  std::printf("page body: %.2f MB\n", mb);
  std::printf("graph model read and write: %.1f MB/s\n", mb / ours_s);
  std::printf("nlohmann parse and dump: %.1f MB/s\n", mb / peer_s);
  std::printf("speed-up: %.2f x\n", peer_s / ours_s);
  std::printf("graph model peak memory: %.2f x body\n", times_body(ours_road.peak));
  std::printf("nlohmann peak memory: %.2f x body\n", times_body(peer_road.peak));
  std::printf("graph model peak memory, body held while writing: %.2f x body\n",
              times_body(ours_held.peak));
  std::printf("nlohmann peak memory, body held while dumping: %.2f x body\n",
              times_body(peer_held.peak));
  return 0;
}
