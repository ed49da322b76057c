// The steps of /kirto/parse, from JSON body to answer, run in process, and texts that strain the
// citation parser, each up to the route's limit on "parseText"; shared by the request memory bench
// and test. The kinds come on one long line and as many lines: runs of the brackets 「（【『〔,
// nested brackets, quoted terms, law names with their numbers defining abbreviations, 第N条
// references with paragraphs, items and ranges, relative references (同条, 前条, 同法), the
// parties 甲 and 乙, many short texts of a few characters, and articles under chapter headings
// that each define an abbreviation for one range of all the articles.
#pragma once

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "server/api_types/citation_results.hpp"
#include "server/api_types/document_requests.hpp"
#include "server/api_types/envelopes.hpp"
#include "server/tavu_server/kirto_state.hpp"
#include "server/tavu_server/routes/kirto.hpp"
#include "server/tavu_server/testing/request_routes.hpp"

namespace request_routes {

// The longest "parseText" the route takes.
inline constexpr size_t kKirtoTextBytes = tavu_server::routes::kirto::kMaxParseTextBytes;

// /kirto/parse of the texts as the lines of one "parseText", for the document H429001000999 so
// that the paragraphs are classified too. `kirto` must outlive the route.
inline Route kirto_route(tavu_server::KirtoState& kirto) {
  return {"kirto/parse",
          [](const std::vector<std::string>& texts) {
            std::string text;
            for (const std::string& t : texts) {
              if (!text.empty()) text += '\n';
              text += t;
            }
            return nlohmann::json{{"parseText", std::move(text)},
                                  {"jkgStyle", "vertical"},
                                  {"houCd", "H429001000999"},
                                  {"naiyoGzYmd", "5070101"}}
                .dump();
          },
          [&kirto](std::string body) -> std::string {
            auto r = read_and_drop<api_types::KirtoParseRequest>(body);
            if (!r || r->parse_text.size() > kKirtoTextBytes) return {};
            auto result = kirto.parse(std::move(r->parse_text), std::move(r->jkg_style),
                                      std::move(r->hou_cd), std::move(r->naiyo_gz_ymd));
            if (!result) return {};
            return api_types::kirto_parse_answer(std::move(*result));
          }};
}

// `unit` again and again until the text holds `bytes` bytes at most, a line break after every
// `per_line` units (none with 0).
inline std::string repeated(size_t bytes, const std::string& unit, size_t per_line = 0) {
  std::string s;
  s.reserve(bytes);
  for (size_t n = 1; s.size() + unit.size() + 1 <= bytes; ++n) {
    s += unit;
    if (per_line != 0 && n % per_line == 0) s += '\n';
  }
  return s;
}

// Units made by `unit(n)` for n = 0, 1, ... until the text holds `bytes` bytes at most, a line
// break after every `per_line` units (none with 0).
inline std::string numbered(size_t bytes, const std::function<std::string(size_t)>& unit,
                            size_t per_line = 0) {
  std::string s;
  s.reserve(bytes);
  for (size_t n = 0;; ++n) {
    std::string u = unit(n);
    if (per_line != 0 && (n + 1) % per_line == 0) u += '\n';
    if (s.size() + u.size() > bytes) break;
    s += u;
  }
  return s;
}

inline std::string kanji_number(size_t n) {
  static const char* const kDigits[] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  static const char* const kUnits[] = {"千", "百", "十", ""};
  static const size_t kScale[] = {1000, 100, 10, 1};
  std::string out;
  for (int k = 0; k < 4; ++k) {
    const size_t d = n / kScale[k] % 10;
    if (d == 0) continue;
    if (d != 1 || k == 3) out += kDigits[d];
    out += kUnits[k];
  }
  return out;
}

// The kinds of "parseText" below, each made to hold at most the bytes asked for.
inline std::vector<TextKind> kirto_text_kinds() {
  auto article = [](size_t n) {
    return "第" + kanji_number(1 + n % 999) + "条第" + kanji_number(1 + n % 9) + "項第" +
           kanji_number(1 + n % 7) + "号";
  };
  auto definition = [](size_t n) {
    return "民法（明治二十九年法律第八十九号。以下「旧法" + std::to_string(n) +
           "」という。）第三条及び旧法" + std::to_string(n) + "第五条、";
  };
  auto quote = [](size_t n) { return "「用語" + std::to_string(n) + "」、"; };
  auto ranged = [](size_t n) {
    const std::string name = "旧法" + std::to_string(n);
    return std::string(n % 10 == 0 ? "第" + kanji_number(1 + n / 10 % 999) + "章　総則\n" : "") +
           "第" + kanji_number(1 + n % 9999) +
           "条　民法（明治二十九年法律第八十九号。以下第一条から第九千九百九十九条までにおいて「" +
           name + "」という。）第三条及び" + name + "第五条";
  };
  return {
      {"bracket-run", [](size_t b, std::mt19937_64&) { return repeated(b, "「（【『〔"); }},
      {"bracket-run-lines",
       [](size_t b, std::mt19937_64&) { return repeated(b, "「（【『〔", 20); }},
      {"nested-brackets",
       [](size_t bytes, std::mt19937_64& rng) {
         static constexpr std::u32string_view open = U"（「『【〔(", close = U"）」』】〕)";
         std::string s;
         std::vector<size_t> stack;
         while (s.size() + 8 < bytes / 2) {
           stack.push_back(rng() % open.size());
           append_utf8(s, open[stack.back()]);
           if (rng() % 8 == 0) append_utf8(s, U'甲');
         }
         while (!stack.empty() && s.size() + 4 < bytes) {
           append_utf8(s, close[stack.back()]);
           stack.pop_back();
         }
         return s;
       }},
      {"quotes", [quote](size_t b, std::mt19937_64&) { return numbered(b, quote); }},
      {"quote-lines", [quote](size_t b, std::mt19937_64&) { return numbered(b, quote, 8); }},
      {"definitions", [definition](size_t b, std::mt19937_64&) { return numbered(b, definition); }},
      {"definition-lines",
       [definition](size_t b, std::mt19937_64&) { return numbered(b, definition, 1); }},
      {"one-range-definitions",
       [ranged](size_t b, std::mt19937_64&) { return numbered(b, ranged, 1); }},
      {"articles",
       [article](size_t b, std::mt19937_64&) {
         return numbered(b, [&](size_t n) { return article(n) + (n % 3 ? "及び" : "から"); });
       }},
      {"article-lines",
       [article](size_t b, std::mt19937_64&) {
         return numbered(
             b, [&](size_t n) { return article(n) + "から" + article(n + 1) + "までの規定"; }, 1);
       }},
      {"article-runs",
       [article](size_t b, std::mt19937_64&) {
         return numbered(
             b, [&](size_t n) { return article(n) + (n % 40 == 39 ? "" : "、"); }, 40);
       }},
      {"relative",
       [](size_t b, std::mt19937_64&) {
         return repeated(b, "同条第二項、前条第一号、同法第三条、");
       }},
      {"relative-lines",
       [](size_t b, std::mt19937_64&) {
         return repeated(b, "前条第一項の規定は、同条第二項及び同法第三条に準用する。", 1);
       }},
      {"parties",
       [](size_t b, std::mt19937_64& rng) {
         return short_lines_of(b, U"あア一1（）。甲乙", 6, rng);
       }},
      {"party-line", [](size_t b, std::mt19937_64&) { return repeated(b, "甲は乙に、"); }},
      {"many-texts",
       [](size_t b, std::mt19937_64& rng) {
         return short_lines_of(b, U"あいうえアイ一二甲乙。", 8, rng);
       }},
  };
}

}  // namespace request_routes
