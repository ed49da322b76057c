// Reading request bodies: a 10 MB lint `texts` payload and a 10,000-paragraph find-numberings
// payload, or the file given as the first argument (read as whichever of the two it is). Prints
// the throughput on one core and the peak of heap memory in use while reading, against the body.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "heap_accounting.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/reader.hpp"

namespace {

std::string texts_payload() {
  std::string body = R"({"lintId":"bench","texts":[)";
  const std::string line =
      "\"第1条（目的）本契約は、甲及び乙の間における業務委託の条件を定めることを目的とする。"
      "The Licensee shall not \\\"assign\\\" this Agreement.\\n\"";
  while (body.size() < 10 * 1000 * 1000) {
    if (body.back() != '[') body.push_back(',');
    body += line;
  }
  return body + "]}";
}

std::string numberings_payload() {
  std::string body = R"({"locale":"ja","resolution_policy":"strict","paragraphs":[)";
  for (int i = 0; i < 10000; ++i) {
    if (i > 0) body.push_back(',');
    body +=
        R"({"id":"p)" + std::to_string(i) + R"(","text":"第)" + std::to_string(i) +
        R"(条の2 前条第1項に定める場合を除き、甲は乙に対し、第3条第2項第1号の規定による通知をする。",)"
        R"("context":{"jou":{"number":{"text":")" +
        std::to_string(i) + R"(","num":)" + std::to_string(i) +
        R"(},"is_jou":true},"kou":{"number":{"text":"1","num":1}}},)"
        R"("list_label":"第)" +
        std::to_string(i) + R"(条","list_level":0,"list_value":)" + std::to_string(i) +
        R"(,"parse_branch":true})";
  }
  return body + "]}";
}

template <class T>
bool measure(const char* name, const std::string& body) {
  double best = 1e30;
  size_t peak_over_body = 0;
  for (int run = 0; run < 5; ++run) {
    bench_heap::reset_peak();
    const size_t before = bench_heap::in_use();
    // Processor time of this single thread, so that a busy machine does not skew the figure.
    std::clock_t start = std::clock();
    auto r = api_types::read_json<T>(body);
    double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (!r) {
      if (run == 0) return false;
      std::fprintf(stderr, "%s\n", r.error().text().c_str());
      return false;
    }
    best = std::min(best, seconds);
    peak_over_body = std::max(peak_over_body, bench_heap::peak() - before);
  }
  double mb = static_cast<double>(body.size()) / 1e6;
  std::printf("%s body: %.1f MB\n", name, mb);
  std::printf("%s throughput: %.1f MB/s\n", name, mb / best);
  // The body itself plus what reading holds at its peak.
  std::printf("%s peak memory: %.2f x body\n", name,
              1.0 + static_cast<double>(peak_over_body) / static_cast<double>(body.size()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string body = ss.str();
    if (measure<api_types::LintCheckRequest>("texts", body)) return 0;
    if (measure<api_types::FindNumberingsRequest>("find-numberings", body)) return 0;
    std::fprintf(stderr, "neither a texts nor a find-numberings payload\n");
    return 1;
  }
  bool ok = measure<api_types::LintCheckRequest>("texts", texts_payload());
  ok = measure<api_types::FindNumberingsRequest>("find-numberings", numberings_payload()) && ok;
  return ok ? 0 : 1;
}
