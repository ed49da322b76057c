// Start-up of the citation configuration: decoding (base64, ZIP, JSON) and indexing a law master
// of 10,000 laws (about 10 MB of JSON in two law lists), or the start-up file given as the first
// argument. Prints the wall time of kirto_multi::init and the peak of heap memory it used.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "heap_accounting.hpp"
#include "legal/kirto_multi/config_reader.hpp"
#include "legal/kirto_multi/setup.hpp"
#include "legal/kirto_multi/testing/archive.hpp"

namespace {

const char* const kKanji[] = {"民", "商", "刑", "会", "社", "行", "政", "手", "続", "特",
                              "別", "措", "置", "地", "方", "税", "労", "働", "基", "準",
                              "環", "境", "保", "全", "建", "築", "道", "路", "交", "通"};

// Writes n in base 30, lowest digit first, one kanji per digit, and pads with the kanji for zero
// up to 24 bytes, which is eight kanji of three UTF-8 bytes. For n = 31 the digits are 1, 1 and
// then six zeros, so different numbers give different titles of equal length.
std::string title_of(uint32_t n) {
  std::string t;
  for (uint32_t k = n; t.size() < 24 || k > 0; k /= 30) t += kKanji[k % 30];
  return t + "に関する法律";
}

// One law as a JSON object with four name versions. For i = 25 the code is H4, 15, 00100, 1025
// joined together.
std::string law_json(uint32_t i) {
  const std::string code =
      "H4" + std::to_string(10 + i % 20) + "00100" + std::to_string(1000 + i % 9000);
  std::string names;
  for (int v = 0; v < 4; ++v) {
    // Four numbers are set aside per law, so no title is shared: law 2 takes 8 to 11.
    const std::string t = title_of(i * 4 + v);
    if (!names.empty()) names += ',';
    // A name is a positional array, not an object, so the order of its values matters. Its inner
    // list adds two variants of the title.
    names += R"([")" + code + R"(",)" + std::to_string(v) + R"(,4150101,4150101,0,")" + t +
             R"(",[")" + t + R"(（旧）",")" + t + R"(（新）"],false,false])";
  }
  // The remainder keeps the last two digits of the date between 01 and 28, which exist in every
  // month.
  return R"({"hou_cd":")" + code + R"(","sti_kof_ymd":)" + std::to_string(4100101 + i % 28) +
         R"(,"sti_sko_ymd":4100101,"skk_ymd":0,"kaisei_flg":false,"hou_name_list":[)" + names +
         "]}";
}

std::string generated_file(size_t& json_bytes) {
  std::string lists[2] = {"[", "["};
  for (uint32_t i = 0; i < 10000; ++i) {
    // Even laws go to the first list and odd ones to the second, 5,000 each.
    std::string& l = lists[i % 2];
    // A length above 1 means the list holds more than its opening bracket, so a comma is due.
    if (l.size() > 1) l += ',';
    l += law_json(i);
  }
  json_bytes = 0;
  std::string hou;
  for (auto& l : lists) {
    l += ']';
    // Counted before encoding, so the printed size is that of the plain JSON.
    json_bytes += l.size();
    if (!hou.empty()) hou += ',';
    hou += R"({"file_nm":"laws.json","json":")" + kirto_multi::testing::encoded_json(l) + R"("})";
  }
  const std::string config =
      R"({"jtt_cd":"01","jititai_list":[{"jtt_cd":"01","inyou_keisyou":{"setuzokugo":[)"
      R"({"setsuzokugo":"及び"}],"douhou":[]},"hou_sbt_list":[{"sbt_string":"法律",)"
      R"("sbt_code":"00100"}],"parser_setting":{}}]})";
  return R"({"config":")" + kirto_multi::testing::encoded_json(config) +
         R"(","jititai_list":[{"jtt_cd":"01","hourei_json_list":[)" + hou + "]}]}";
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  // Stays 0 when a file is given, which suppresses the size line in the output.
  size_t json_bytes = 0;
  if (argc > 1) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    std::stringstream s;
    s << in.rdbuf();
    file = s.str();
  } else {
    file = generated_file(json_bytes);
  }

  // Taken once the input text is in memory, so that text is left out of both heap figures.
  const size_t before = bench_heap::in_use();
  bench_heap::reset_peak();
  const auto start = std::chrono::steady_clock::now();
  // Reading the outer JSON falls within both the timed span and the measured peak, together with
  // init.
  auto param = kirto_multi::read_json<kirto_multi::InitParam>(file);
  if (!param) {
    std::fprintf(stderr, "%s\n", param.error().text().c_str());
    return 1;
  }
  kirto_core::Config config;
  auto ok = kirto_multi::init(config, param->config, param->jititai_list);
  // The clock is read before the result is checked, so the time covers no error handling.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "%s\n", ok.error().message().c_str());
    return 1;
  }
  size_t laws = 0, titles = 0;
  for (const auto& j : config.jititai_list) {
    // A jititai without a law list adds no laws.
    laws += j.hourei_list ? j.hourei_list->size() : 0;
    titles += j.hou_nm_tree.key_count();
  }
  if (json_bytes > 0)
    std::printf("law list json: %.1f MB\n", static_cast<double>(json_bytes) / 1e6);
  std::printf("laws: %zu\n", laws);
  std::printf("title keys: %zu\n", titles);
  std::printf("init time: %.3f s\n", seconds);
  std::printf("init peak heap: %.1f MB\n", static_cast<double>(bench_heap::peak() - before) / 1e6);
  // param is still in scope, so whatever it holds counts here along with config.
  std::printf("configuration heap: %.1f MB\n",
              static_cast<double>(bench_heap::in_use() - before) / 1e6);
  return 0;
}
