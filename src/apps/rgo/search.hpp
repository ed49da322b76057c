// The file search engine: walks folders, reads .txt and Office files, and finds literal text
// that may be broken across lines. One blocking call; per-file work runs on the parallel pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "apps/rgo/glob.hpp"
#include "base/cancel.hpp"
#include "base/expected.hpp"

namespace rgo {

struct SearchOptions {
  std::optional<int64_t> modified_after;
  std::vector<std::string> extensions;
  std::vector<std::string> exclude_keywords;
  std::vector<std::string> exclude_folders;
  uint64_t max_depth = 0;
  bool case_insensitive = false;
  bool skip_hidden = false;
};

enum class SearchFileType { Docx, Xlsx, Pptx, Txt };
std::optional<SearchFileType> parse_file_type(std::string_view name);
std::string_view file_type_name(SearchFileType type);

struct MatchResult {
  std::vector<std::string> lines;
};

struct SearchResult {
  std::string file_path;
  std::optional<MatchResult> first_match;
  std::optional<int64_t> modified_at;
};

struct SearchFileError {
  enum class Kind { FileFormat, ParseExtension, LoadFile, GetMetadata };
  Kind kind;
  std::string path;    // for display: invalid UTF-8 replaced
  std::string source;  // the underlying error, never displayed
  std::string message() const;
};

struct SearchOutput {
  std::vector<SearchResult> results;
  std::vector<SearchFileError> errors;
};

// The longest search text built into an expression. The engine's parse of a text takes about
// 1 KB a character (20 MB here), which keeps the build within what a request of that size may
// hold; a longer text, which no phrase search needs, is refused before the engine sees it, since
// the engine would spend time and memory on it and write its own complaints to standard error.
inline constexpr size_t kMaxPatternChars = 20'000;

struct SearchError {
  enum class Kind { Cancelled, UnsupportedExtension, RegexBuild, PatternTooLong, CollectFiles };
  Kind kind;
  std::string payload;  // the extension as given, or the source error
  std::string message() const;
};

// Only files in which the text occurs are results; files that could not be read are errors.
base::expected<SearchOutput, SearchError> search_files(const std::string& pattern,
                                                       const std::vector<std::string>& paths,
                                                       const SearchOptions& options,
                                                       const base::CancelFlag& cancel);

// The escaped, line-break-tolerant expression of a search text.
std::string build_search_pattern(std::string_view pattern, bool case_insensitive);

base::expected<std::vector<std::string>, GlobError> collect_files(
    const std::vector<std::string>& roots, const std::vector<std::string>& include,
    const std::vector<std::string>& exclude, uint64_t max_depth, bool skip_hidden,
    const base::CancelFlag& cancel);

// The lines of `text` that the first match spans; nullopt when `expression` does not match.
std::optional<MatchResult> first_match_lines(std::string_view text, std::string_view expression);

}  // namespace rgo
