// The document parser over a statute the size of the Civil Code: about 1,000 articles (some
// 3,000 paragraphs with law titles, law numbers, abbreviations, positions and relative
// references) against a law master of 10,000 laws; or the statute text given as the first
// argument (one paragraph per line). Prints the wall time of classifying, adding and parsing
// every paragraph and the peak of heap memory the parse used above the configuration; then the
// times of texts that strain it: long paragraphs of one bracket, and documents of 10,000 and
// 20,000 lines that define an abbreviation or cite relative positions on every line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "heap_accounting.hpp"
#include "legal/kirto_core/config_lookup.hpp"
#include "legal/kirto_core/document_parser.hpp"
#include "legal/kirto_core/input_util.hpp"
#include "legal/kirto_core/paragraph_parser.hpp"

namespace {

using namespace kirto_core;

const char* const kKanji[] = {"民", "商", "刑", "会", "社", "行", "政", "手", "続", "特",
                              "別", "措", "置", "地", "方", "税", "労", "働", "基", "準",
                              "環", "境", "保", "全", "建", "築", "道", "路", "交", "通"};
const char* const kDigits[] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

// Kanji numeral of 1 to 9999 (二千三百四十五).
std::string kanji_number(uint32_t n) {
  std::string out;
  const char* const units[] = {"千", "百", "十", ""};
  const uint32_t scale[] = {1000, 100, 10, 1};
  for (int k = 0; k < 4; ++k) {
    const uint32_t d = n / scale[k] % 10;
    if (d == 0) continue;
    if (d != 1 || k == 3) out += kDigits[d];
    out += units[k];
  }
  return out;
}

std::string title_of(uint32_t n) {
  std::string t;
  for (uint32_t k = n + 30; k > 0; k /= 30) t += kKanji[k % 30];
  return t + "法";
}

// Law i: promulgated in 平成 (10 + i % 20), law number 1 + i / 20 of that year.
std::string code_of(uint32_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "H4%02u00100%04u", 10 + i % 20, 1 + i / 20);
  return buf;
}
std::string number_of(uint32_t i) {
  return "平成" + kanji_number(10 + i % 20) + "年法律第" + kanji_number(1 + i / 20) + "号";
}

constexpr uint32_t kLaws = 10000;
constexpr uint32_t kArticles = 1000;
const char* const kOwnCode = "H429001000999";

Config make_config() {
  Config c;
  c.jtt_cd = "000";
  Jititai j;
  j.jtt_cd = "000";
  j.hou_sbt_list = {{"法律", "00100"}, {"政令", "00200"}};
  j.inyou_keisyou.setuzokugo = {
      {"及び", "and", "list"}, {"又は", "or", "list"}, {"並びに", "and2", "list"}};
  Douhou d;
  d.linked_text = "同法";
  d.format = {"法律"};
  d.title = {"法"};
  j.inyou_keisyou.douhou = {d};
  j.parser_setting.emplace();
  j.parser_setting->curr_suffix = true;
  j.parser_setting->curr_parsed = true;
  j.parser_setting->suffix_list = TextList{"ただし書", "本文", "後段", "前段"};
  std::vector<Hourei> laws;
  laws.reserve(kLaws);
  for (uint32_t i = 0; i < kLaws; ++i) {
    Hourei h;
    h.hou_cd = code_of(i);
    h.sti_kof_ymd = 4000000 + (10 + i % 20) * 10000 + 101;
    HouName n;
    n.hou_cd = h.hou_cd;
    n.hou_nm = title_of(i);
    h.hou_name_list = std::vector<HouName>{n};
    laws.push_back(std::move(h));
  }
  j.hourei_list = std::move(laws);
  build_lookup_tables(j);
  c.jititai_list.push_back(std::move(j));
  return c;
}

// Articles with captions, paragraphs and items; chapter headings every 50 articles.
std::string make_statute() {
  std::string s = "第一章　総則\n";
  for (uint32_t a = 1; a <= kArticles; ++a) {
    const uint32_t law = (a * 7919) % kLaws;
    const std::string n = kanji_number(a);
    if (a % 50 == 0) s += "第" + kanji_number(a / 50 + 1) + "章　第" + n + "章の規定\n";
    s += "（第" + n + "条の趣旨）\n";
    s += "第" + n + "条　" + title_of(law) + "（" + number_of(law) + "。以下「旧法" + n +
         "」という。）第三条及び第五条の規定は、この条に定めるところにより、"
         "前条第一項の規定に従い適用する。\n";
    s += "２　旧法" + n + "第十条から第十二条までの規定及び同法第二十条の規定は、" +
         title_of((law + 1) % kLaws) + "の規定にかかわらず、前項の場合に準用する。\n";
    s += "３　次の各号に掲げる場合には、第" + kanji_number(a > 1 ? a - 1 : 1) +
         "条第二項ただし書の規定を適用しない。\n";
    s += "一　" + title_of((law + 2) % kLaws) + "第四条第一項第二号に規定する場合\n";
    s += "二　前号に掲げる場合のほか、「" + title_of(law) + "」と称する事務を行う場合\n";
  }
  s += "附　則\n（施行期日）\n第一条　この法律は、公布の日から施行する。\n";
  return s;
}

// Paragraphs of 40,000 characters that repeat one bracket or era name: every bracket and era
// position must cost about the same, not a walk to the end of the text.
std::string make_adversarial() {
  std::string s;
  for (const char* unit : {"「", "（", "平成", "（平成", "民法（"}) {
    s += "第一条　";
    for (int i = 0; i < 40000 / static_cast<int>(std::string_view(unit).size() / 3); ++i) s += unit;
    s += "\n";
  }
  return s;
}

// One paragraph per line: each names a law with its number, defining an abbreviation used
// after it; or each cites positions relative to its own.
std::string make_definition_lines(uint32_t lines) {
  std::string s;
  for (uint32_t n = 0; n < lines; ++n) {
    const uint32_t law = n % kLaws;
    s += title_of(law) + "（" + number_of(law) + "。以下「旧法" + std::to_string(n) +
         "」という。）第三条及び旧法" + std::to_string(n) + "第五条\n";
  }
  return s;
}
// One article per line (after 第九千九百九十九条 its branches), each defining an abbreviation for
// the first three articles.
std::string make_range_lines(uint32_t lines) {
  std::string s;
  for (uint32_t n = 1; n <= lines; ++n) {
    const std::string article =
        n < 9999 ? kanji_number(n) + "条" : "九千九百九十九条の" + kanji_number(n - 9998);
    s += "第" + article + "　" + title_of(n % kLaws) + "（" + number_of(n % kLaws) +
         "。以下第一条から第三条までにおいて「旧法" + std::to_string(n) +
         "」という。）第三条及び旧法" + std::to_string(n) + "第五条\n";
  }
  return s;
}
std::string make_relative_lines(uint32_t lines) {
  std::string s;
  for (uint32_t n = 0; n < lines; ++n)
    s += "前条第一項の規定は、同条第二項及び同法第三条に準用する。\n";
  return s;
}

// Classifying, adding and parsing every paragraph of the text, in milliseconds; -1 on failure.
double parse_ms(const Config& config, const std::string& text) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<Paragraph> paragraphs = split_lines(text);
  auto classifier = ParagraphParser::create(config, 0);
  auto parser = Parser::create(config);
  if (!classifier || !parser) return -1;
  classifier->parse_paragraphs(paragraphs);
  parser->reset_for_document(std::string(kOwnCode), 5070101, 0);
  for (auto& p : paragraphs) parser->add_paragraph(std::move(p));
  std::vector<uint64_t> all(parser->paragraphs().size());
  for (uint64_t i = 0; i < all.size(); ++i) all[i] = i;
  if (!parser->parse_paragraph(all)) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  const Config config = make_config();
  const std::string text = argc > 1 ? read_file(argv[1]) : make_statute();
  const size_t baseline = bench_heap::in_use();
  bench_heap::reset_peak();

  const auto t0 = std::chrono::steady_clock::now();
  std::vector<Paragraph> paragraphs = split_lines(text);
  auto classifier = ParagraphParser::create(config, 0);
  auto parser = Parser::create(config);
  if (!classifier || !parser) {
    std::fprintf(stderr, "set-up failed\n");
    return 1;
  }
  classifier->parse_paragraphs(paragraphs);
  const size_t count = paragraphs.size();
  parser->reset_for_document(std::string(kOwnCode), 5070101, 0);
  for (auto& p : paragraphs) parser->add_paragraph(std::move(p));
  const auto t_added = std::chrono::steady_clock::now();
  std::vector<uint64_t> indexes(count);
  for (uint64_t i = 0; i < count; ++i) indexes[i] = i;
  auto result = parser->parse_paragraph(indexes);
  const auto t1 = std::chrono::steady_clock::now();
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  size_t links = 0;
  for (const auto& p : *result) {
    if (const auto* t = std::get_if<TextParagraph>(&p)) links += t->link_info_list.size();
  }
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("paragraphs: %zu count\n", count);
  std::printf("links: %zu count\n", links);
  std::printf("add_time: %.1f ms\n", ms(t_added - t0));
  std::printf("parse_time: %.1f ms\n", ms(t1 - t_added));
  std::printf("total_time: %.1f ms\n", ms(t1 - t0));
  std::printf("extra_memory: %.1f MB\n", static_cast<double>(bench_heap::peak() - baseline) / 1e6);

  const double adversarial = parse_ms(config, make_adversarial());
  if (adversarial < 0) return 1;
  std::printf("adversarial_time: %.1f ms\n", adversarial);
  // Twice the lines must cost about twice the time.
  for (const auto& [name, make] : {std::pair{"definition_lines", &make_definition_lines},
                                   std::pair{"relative_lines", &make_relative_lines},
                                   std::pair{"range_lines", &make_range_lines}}) {
    for (const uint32_t lines : {10000u, 20000u}) {
      const double t = parse_ms(config, make(lines));
      if (t < 0) return 1;
      std::printf("%s_%u_time: %.1f ms\n", name, lines, t);
    }
  }
  return 0;
}
