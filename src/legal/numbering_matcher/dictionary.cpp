/*
 * Holds the term lists as text literals and reads single lists out of them. load_terms walks the
 * text line by line, follows which table it is in and passes the first matching key line to
 * quoted_terms. The Japanese accessors keep their results in function-local statics; those views
 * point into literals, so they stay valid for the whole run.
 */
#include "legal/numbering_matcher/dictionary.hpp"

#include <string>

namespace numbering_matcher::dictionary {

const std::string_view kJaTerms =
    "[ja.external_document]\r\n"
    "terms = [\"覚書\", \"合意書\", \"ガイドライン\", \"方針\", \"ポリシー\"]\r\n"
    "\r\n"
    "[ja.self_reference]\r\n"
    "terms = [\"本契約\", \"本書\", \"本規約\", \"本規程\", \"本合意書\", \"本覚書\", "
    "\"この法律\", "
    "\"本法\"]\r\n";

const std::string_view kEnTerms =
    "[en.external_document]\r\n"
    "terms = [\"Agreement\", \"Policy\", \"Bylaws\", \"Certificate\", \"Instrument\"]\r\n"
    "\r\n"
    "[en.self_reference]\r\n"
    "terms = [\"of this Agreement\", \"hereof\", \"herein\", \"hereunder\"]\r\n";

namespace {

// Also removes the "\r" that splitting at "\n" leaves at the end of each CRLF line.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

// Takes what lies between successive pairs of quotes, from the first "[" to the last "]".
// Separators are not checked and there are no escapes, so a term cannot contain a quote.
std::vector<std::string_view> quoted_terms(std::string_view line) {
  const size_t open = line.find('[');
  const size_t close = line.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  const std::string_view list = line.substr(open + 1, close - open - 1);
  std::vector<std::string_view> terms;
  size_t at = 0;
  while (true) {
    const size_t first = list.find('"', at);
    if (first == std::string_view::npos) break;
    const size_t second = list.find('"', first + 1);
    if (second == std::string_view::npos) break;
    terms.push_back(list.substr(first + 1, second - first - 1));
    at = second + 1;
  }
  return terms;
}

}  // namespace

std::vector<std::string_view> load_terms(std::string_view text, std::string_view table,
                                         std::string_view key) {
  const std::string header = "[" + std::string(table) + "]";
  // The prefix demands exactly one blank before "=", so "terms=" is not found.
  const std::string key_prefix = std::string(key) + " =";
  bool inside = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim(text.substr(at, end - at));
    at = end + 1;
    if (!line.empty() && line.front() == '[' && line.back() == ']') {
      // A header for another table ends the current one, so a key further down is not taken for
      // this table's.
      inside = line == header;
    } else if (inside && line.starts_with(key_prefix)) {
      // The first key line settles the result even if its list is malformed; later ones are not
      // tried.
      return quoted_terms(line);
    }
  }
  return {};
}

const std::vector<std::string_view>& JA_SELF_REFERENCE_TERMS() {
  static const std::vector<std::string_view> terms =
      load_terms(kJaTerms, "ja.self_reference", "terms");
  return terms;
}

const std::vector<std::string_view>& JA_EXTERNAL_DOCUMENT_TERMS() {
  static const std::vector<std::string_view> terms =
      load_terms(kJaTerms, "ja.external_document", "terms");
  return terms;
}

}  // namespace numbering_matcher::dictionary
