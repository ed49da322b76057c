/*
 * Builds the user prompt of a grounded answer. user_prompt places the question above the blocks
 * from source_context, which passes each hit's text through neutralise_source_tags before wrapping
 * it in a numbered block. The tag check works on bytes and folds ASCII letters only, so Japanese
 * UTF-8 text comes out as it went in.
 */
#include "toolkit/sdk/ask_prompts.hpp"

#include <fmt/format.h>

namespace toolkit::sdk {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Tests a prefix, not equality: text may run on after lower, and lower must itself be in lower
// case.
bool lower_equal(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Whether the "<" at `at` opens a source tag: "<", blanks, an optional "/", blanks, "source".
bool opens_source_tag(std::string_view text, size_t at) {
  size_t i = at + 1;
  while (i < text.size() && is_blank(text[i])) ++i;
  if (i < text.size() && text[i] == '/') ++i;
  while (i < text.size() && is_blank(text[i])) ++i;
  return lower_equal(text.substr(i), "source");
}

}  // namespace

std::string neutralise_source_tags(std::string_view text) {
  std::string out;
  // A lower bound only, since each replaced "<" adds three bytes.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<' && opens_source_tag(text, i)) {
      out += "&lt;";
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string source_context(const std::vector<store_core::ScoredChunk>& hits) {
  std::string out;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i > 0) out += '\n';
    out +=
        fmt::format("<source id={}>{}</source>", i + 1, neutralise_source_tags(hits[i].chunk.text));
  }
  return out;
}

std::string user_prompt(std::string_view question,
                        const std::vector<store_core::ScoredChunk>& hits) {
  return fmt::format("質問: {}\n\n参考:\n{}", question, source_context(hits));
}

}  // namespace toolkit::sdk
