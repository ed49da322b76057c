/*
 * A regex picks bracketed candidates out of each line. One is kept when its brackets are of the
 * same kind and its content, with white space tidied, is all capitals or matches a keyword once
 * upper-cased. Findings gather across lines until the document end moves them to the output, so a
 * document needs reset, then its lines, then the end.
 */
#include "lint/word_lint/ngword_en.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "base/embedded.hpp"
#include "base/regex.hpp"
#include "base/utf.hpp"
#include "lint/word_lint/ngword.hpp"
#include "lint/word_lint/word_lists.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

TAVU_EMBEDDED(ngword_en_keywords);

namespace word_lint {

using zarvi_lint_core::HookResult;

namespace {

// The content class holds no bracket, so [[NAME]] yields the inner [NAME]. Mixed kinds such as
// [NAME> match here too and are dropped by brackets_pair.
const base::Regex& bracket_pattern() {
  static const base::Regex re = base::Regex::must("([\\[\\{<])([\\w\\-\\s●]*?)([\\]\\}>])");
  return re;
}

// Empty content matches as well, which is how [] gets reported.
const base::Regex& capitals_pattern() {
  static const base::Regex re = base::Regex::must("^[A-Z●\\s]*$");
  return re;
}

// The words of `text` joined by single spaces.
std::string normalise(std::string_view text) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = base::utf::next(text, i);
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      // Leading white space sets no gap and a trailing gap is never written, so only inner runs
      // become one space.
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(text.substr(at, i - at));
  }
  return out;
}

std::string to_upper(std::string_view text) {
  const std::u16string in = base::utf::to_u16(text);
  // Upper-casing can lengthen text (ß becomes SS), to at most three units for one.
  std::u16string out(in.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToUpper(
      reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
      reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), "", &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(n));
  return base::utf::from_u16(out);
}

bool brackets_pair(std::string_view open, std::string_view close) {
  return (open == "[" && close == "]") || (open == "<" && close == ">") ||
         (open == "{" && close == "}");
}

}  // namespace

NgWordEnLint::NgWordEnLint() {
  if (auto list = read_grouped_strings(TAVU_EMBEDDED_DATA(ngword_en_keywords))) {
    keywords_.insert(list->begin(), list->end());
  }
}

HookResult NgWordEnLint::check_line(zarvi_lint_core::LintContext& ctx,
                                    const zarvi_lint_core::Line& line) {
  zarvi_lint_core::LineChars chars(line.text());
  for (const auto& m : bracket_pattern().find_all(line.text())) {
    if (!brackets_pair(m.group(1), m.group(3))) continue;
    const std::string content = normalise(m.group(2));
    if (!capitals_pattern().full_match(content) && !keywords_.count(to_upper(content))) continue;
    std::string word(m.str());
    // Braced values are evaluated left to right, so the message reads word before it is moved
    // away.
    findings_.push_back({"ngword_en", missed_correction_message(word), std::move(word),
                         chars.span({ctx.block_index, m.begin(), m.end()}, ctx.char_offset),
                         zarvi_lint_core::Level::Warning});
  }
  return {};
}

HookResult NgWordEnLint::check_document_end(zarvi_lint_core::LintContext& ctx) {
  ctx.outputs.put("ngword_en", zarvi_lint_core::NgWordOutput{std::move(findings_)});
  findings_ = {};
  return {};
}

}  // namespace word_lint
