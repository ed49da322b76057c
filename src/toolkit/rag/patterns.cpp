/*
 * Keeps each compiled expression in a function-local static of its accessor, which C++ initializes
 * once even when several threads arrive together.
 */
#include "toolkit/rag/patterns.hpp"

#include <cstdio>
#include <cstdlib>

namespace toolkit::rag::patterns {

namespace {

base::Regex compile_or_stop(const char* pattern, const char* name) {
  auto re = base::Regex::compile(pattern);
  if (!re) {
    std::fprintf(stderr, "%s: %s\n", name, re.error().c_str());
    std::abort();
  }
  return std::move(re).value();
}

}  // namespace

const base::Regex& article() {
  // Kanji numerals count here, so 第十二条 matches, unlike in classify_by_rules.
  static const base::Regex re = compile_or_stop(
      R"(第[0-9０-９一二三四五六七八九十百千]+条|Article\s+[0-9IVXLCDM]+|Section\s+[0-9]+|Sec\.\s*[0-9]+)",
      "article regex");
  return re;
}

const base::Regex& quote() {
  static const base::Regex re =
      compile_or_stop(R"("[^"]{2,}"|「[^」]{2,}」|『[^』]{2,}』|“[^”]{2,}”)", "quote regex");
  return re;
}

const base::Regex& urlish() {
  static const base::Regex re =
      compile_or_stop(R"(https?://|[\w.+\-]+@[\w\-]+\.[\w.\-]+)", "urlish");
  return re;
}

const base::Regex& token() {
  // Each alternative takes a run of its own kind: 契約AB gives two tokens and 第3条 none, as no run in
  // it reaches two characters.
  static const base::Regex re = compile_or_stop(R"([\p{Han}]{2,}|[A-Za-z0-9０-９]{2,})", "tok re");
  return re;
}

const base::Regex& cite() {
  static const base::Regex re = compile_or_stop(R"(\[(\d{1,2})\])", "cite re");
  return re;
}

}  // namespace toolkit::rag::patterns
