#include "lint/word_lint/ngword.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "base/embedded.hpp"
#include "base/regex.hpp"
#include "base/utf.hpp"
#include "lint/word_lint/word_lists.hpp"
#include "lint/zarvi_lint_core/outputs.hpp"

TAVU_EMBEDDED(ng_word_marks);

namespace word_lint {

using zarvi_lint_core::HookResult;
using zarvi_lint_core::Lint;
using zarvi_lint_core::LintError;

namespace {

// What a line-cache entry holds besides its findings: the key, the list, the links.
constexpr size_t kEntryBytes = 128;

// The valid e-mail address form of the HTML standard, unanchored.
const base::Regex& email_pattern() {
  static const base::Regex re = base::Regex::must(
      "[a-zA-Z0-9.!#$%&'*+\\/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
      "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*");
  return re;
}

}  // namespace

std::string missed_correction_message(std::string_view text) {
  return fmt::format("{}: 修正漏れの可能性があります。", text);
}

base::expected<std::unique_ptr<NgWordLint>, LintError> NgWordLint::create() {
  return create(TAVU_EMBEDDED_DATA(ng_word_marks));
}

base::expected<std::unique_ptr<NgWordLint>, LintError> NgWordLint::create(
    std::string_view marks_json) {
  auto list = read_string_list(marks_json);
  if (!list) return base::unexpected(LintError::from_json(list.error().text()));
  std::set<char32_t> marks;
  for (const auto& mark : *list) {
    if (base::utf::count_code_points(mark) != 1) {
      return base::unexpected(LintError::from_json("a mark is not one character: " + mark));
    }
    size_t i = 0;
    marks.insert(base::utf::next(mark, i));
  }
  return std::unique_ptr<NgWordLint>(new NgWordLint(std::move(marks)));
}

std::vector<Lint> NgWordLint::find(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> emails;
  if (text.find('@') != std::string_view::npos) {
    for (const auto& m : email_pattern().find_all(text)) emails.emplace_back(m.begin(), m.end());
  }
  std::vector<Lint> out;
  size_t next_email = 0;
  size_t chars = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t p = i, a = chars;
    const char32_t c = base::utf::next(text, i);
    ++chars;
    if (!marks_.count(c)) continue;
    for (size_t j = i; j < text.size();) {
      size_t k = j;
      if (base::utf::next(text, k) != c) break;
      i = j = k;
      ++chars;
    }
    const size_t q = i, b = chars;
    // Ranges that end before this run cannot touch a later one either.
    while (next_email < emails.size() && emails[next_email].second < p) ++next_email;
    if (next_email < emails.size() && emails[next_email].first <= q) continue;
    std::string word(text.substr(p, q - p));
    out.push_back({"ng_word",
                   missed_correction_message(word),
                   std::move(word),
                   {0, a, b},
                   zarvi_lint_core::Level::Error});
  }
  return out;
}

HookResult NgWordLint::check_line(zarvi_lint_core::LintContext& ctx,
                                  const zarvi_lint_core::Line& line) {
  const tokenizer::TextKey key = tokenizer::text_key(line.text);
  std::vector<Lint> found;
  if (const auto* cached = cache_.find(key)) {
    found = *cached;
  } else {
    found = find(line.text);
    // Copied into the cache only when it will be kept there.
    const size_t bytes = kEntryBytes + found.capacity() * sizeof(Lint);
    if (bytes <= kCacheBytes) cache_.put(key, found, bytes);
  }
  for (Lint& lint : found) {
    lint.span = {ctx.block_index, lint.span.start + ctx.char_offset,
                 lint.span.end + ctx.char_offset};
  }
  if (findings_.empty()) {
    findings_ = std::move(found);
  } else {
    const size_t need = findings_.size() + found.size();
    if (need > findings_.capacity()) findings_.reserve(std::max(need, 2 * findings_.capacity()));
    std::move(found.begin(), found.end(), std::back_inserter(findings_));
  }
  return {};
}

HookResult NgWordLint::check_document_end(zarvi_lint_core::LintContext& ctx) {
  ctx.outputs.put("ng_word", zarvi_lint_core::NgWordOutput{std::move(findings_)});
  findings_.clear();
  return {};
}

}  // namespace word_lint
