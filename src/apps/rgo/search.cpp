#include "apps/rgo/search.hpp"

#include <re2/re2.h>
#include <sys/stat.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <system_error>

#include "apps/rgo/office_text.hpp"
#include "base/runtime.hpp"
#include "base/utf.hpp"
#include "platform/platform.hpp"

namespace rgo {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTextFileCap = size_t{1} << 30;

std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

std::string display(const fs::path& p) { return base::utf::sanitize(p.string()); }

std::unique_ptr<RE2> compile(std::string_view expression) {
  RE2::Options options;
  options.set_max_mem(10 << 20);
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(re2::StringPiece(expression.data(), expression.size()), options);
  if (!re->ok()) return nullptr;
  return re;
}

std::optional<MatchResult> first_match(std::string_view text, const RE2& re) {
  re2::StringPiece m;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &m,
                1)) {
    return std::nullopt;
  }
  const size_t begin = static_cast<size_t>(m.data() - text.data());
  const size_t end = begin + m.size();
  auto line_start = [&](size_t offset) {
    const size_t nl = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
  };
  MatchResult result;
  size_t start = line_start(begin);
  const size_t last = line_start(end);
  for (;;) {
    size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    result.lines.emplace_back(text.substr(start, stop - start));
    if (start >= last) break;
    start = stop + 1;
  }
  return result;
}

// The part after the last dot of the last component, unless that dot begins the name.
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!base::utf::valid(ext)) return std::nullopt;
  return ext;
}

base::expected<std::string, SearchFileError> extract_text(const fs::path& path) {
  using Kind = SearchFileError::Kind;
  const auto ext = extension_of(path);
  if (!ext) return base::unexpected(SearchFileError{Kind::ParseExtension, display(path), ""});
  const auto type = parse_file_type(*ext);
  if (!type) return base::unexpected(SearchFileError{Kind::FileFormat, display(path), ""});
  if (*type == SearchFileType::Txt) {
    auto text = platform::read_file(path, kTextFileCap);
    if (!text)
      return base::unexpected(SearchFileError{Kind::LoadFile, display(path), text.error()});
    if (!base::utf::valid(*text)) {
      return base::unexpected(
          SearchFileError{Kind::LoadFile, display(path), "stream did not contain valid UTF-8"});
    }
    return std::move(*text);
  }
  const OfficeFormat format = *type == SearchFileType::Docx   ? OfficeFormat::Docx
                              : *type == SearchFileType::Xlsx ? OfficeFormat::Xlsx
                                                              : OfficeFormat::Pptx;
  auto text = office_text(path, format);
  if (!text) return base::unexpected(SearchFileError{Kind::LoadFile, display(path), text.error()});
  return std::move(*text);
}

using FileOutcome = std::variant<std::monostate, SearchResult, SearchFileError>;

FileOutcome search_in_file(const std::string& path, const RE2& re,
                           const std::vector<std::string>& keywords, bool case_insensitive) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return SearchFileError{SearchFileError::Kind::GetMetadata, display(path), std::strerror(errno)};
  }
  SearchResult result;
  result.file_path = path;
  if (st.st_mtime >= 0) result.modified_at = static_cast<int64_t>(st.st_mtime);
  auto text = extract_text(path);
  if (!text) return std::move(text).error();
  const std::string lowered = case_insensitive ? lower(*text) : std::string();
  for (const std::string& keyword : keywords) {
    const bool found = case_insensitive ? lowered.find(lower(keyword)) != std::string::npos
                                        : text->find(keyword) != std::string::npos;
    if (found) return std::monostate{};
  }
  result.first_match = first_match(*text, re);
  return result;
}

bool keep_modified(const std::string& path, int64_t after) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;
  if (st.st_mtime < 0) return true;
  return static_cast<int64_t>(st.st_mtime) >= after;
}

// Depth-first walk without following links, in the order the file system lists entries.
void walk(const std::string& root, uint64_t max_depth, const GlobSet& include,
          const GlobSet& exclude, bool skip_hidden, const std::atomic<bool>* cancel,
          std::vector<std::string>& out) {
  std::error_code ec;
  const auto root_status = fs::status(root, ec);
  if (ec) return;
  auto is_candidate = [&](const std::string& path) {
    return include.matches(path) && !exclude.matches(path);
  };
  if (!fs::is_directory(root_status)) {
    if (is_candidate(root)) out.push_back(root);
    return;
  }
  if (max_depth == 0) return;
  struct Frame {
    fs::directory_iterator it;
    uint64_t depth;  // depth of the entries it yields
  };
  std::vector<Frame> stack;
  fs::directory_iterator first(root, ec);
  if (ec) return;
  stack.push_back({std::move(first), 1});
  while (!stack.empty()) {
    // A cancelled search opens no file, so the rest of the walk would be thrown away.
    if (cancel && cancel->load(std::memory_order_relaxed)) return;
    Frame& top = stack.back();
    if (top.it == fs::directory_iterator()) {
      stack.pop_back();
      continue;
    }
    const fs::directory_entry entry = *top.it;
    const uint64_t depth = top.depth;
    top.it.increment(ec);
    if (ec) {
      stack.pop_back();  // a folder that cannot be listed further is left
      ec.clear();
    }
    // Paths keep the root as given, joined with the names below it.
    const std::string path = entry.path().string();
    if (exclude.matches(base::utf::sanitize(path))) continue;
    if (skip_hidden && platform::is_hidden(entry.path())) continue;
    const auto st = entry.symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      if (depth < max_depth) {
        fs::directory_iterator sub(entry.path(), ec);
        if (!ec) stack.push_back({std::move(sub), depth + 1});
        ec.clear();
      }
      continue;
    }
    if (include.matches(path)) out.push_back(path);
  }
}

}  // namespace

std::optional<SearchFileType> parse_file_type(std::string_view name) {
  const std::string l = lower(name);
  if (l == "docx") return SearchFileType::Docx;
  if (l == "xlsx") return SearchFileType::Xlsx;
  if (l == "pptx") return SearchFileType::Pptx;
  if (l == "txt") return SearchFileType::Txt;
  return std::nullopt;
}

std::string_view file_type_name(SearchFileType type) {
  switch (type) {
    case SearchFileType::Docx:
      return "docx";
    case SearchFileType::Xlsx:
      return "xlsx";
    case SearchFileType::Pptx:
      return "pptx";
    case SearchFileType::Txt:
      return "txt";
  }
  return "";
}

std::string SearchFileError::message() const {
  switch (kind) {
    case Kind::FileFormat:
      return "Unsupported file format: " + path;
    case Kind::ParseExtension:
      return "Failed to parse extension : " + path;
    case Kind::LoadFile:
      return "Failed to load file: " + path;
    case Kind::GetMetadata:
      return "Failed to get metadata: " + path;
  }
  return "";
}

std::string SearchError::message() const {
  switch (kind) {
    case Kind::Cancelled:
      return "Operation cancelled";
    case Kind::UnsupportedExtension:
      return "Unsupported extension: " + payload;
    case Kind::RegexBuild:
      return "Failed to build regex";
    case Kind::CollectFiles:
      return "Failed to collect files";
  }
  return "";
}

std::string build_search_pattern(std::string_view pattern, bool case_insensitive) {
  std::string joined;
  bool first = true;
  for (size_t i = 0; i < pattern.size();) {
    const size_t start = i;
    base::utf::next(pattern, i);
    if (!first) joined += "(?:\\r?\\n)*";
    first = false;
    const std::string_view ch = pattern.substr(start, i - start);
    if (ch.size() == 1 &&
        std::string_view("#$&()*+-.?[]\\^{}|~").find(ch[0]) != std::string_view::npos) {
      joined += '\\';
    }
    joined += ch;
  }
  return case_insensitive ? "(?i:" + joined + ")" : joined;
}

base::expected<std::vector<std::string>, GlobError> collect_files(
    const std::vector<std::string>& roots, const std::vector<std::string>& include,
    const std::vector<std::string>& exclude, uint64_t max_depth, bool skip_hidden,
    const std::atomic<bool>* cancel) {
  auto include_set = GlobSet::build(include);
  if (!include_set) return base::unexpected(include_set.error());
  auto exclude_set = GlobSet::build(exclude);
  if (!exclude_set) return base::unexpected(exclude_set.error());
  std::vector<std::string> files;
  for (const std::string& root : roots) {
    walk(root, max_depth, *include_set, *exclude_set, skip_hidden, cancel, files);
  }
  return files;
}

std::optional<MatchResult> first_match_lines(std::string_view text, std::string_view expression) {
  auto re = compile(expression);
  if (!re) return std::nullopt;
  return first_match(text, *re);
}

base::expected<SearchOutput, SearchError> search_files(const std::string& pattern,
                                                       const std::vector<std::string>& paths,
                                                       const SearchOptions& options,
                                                       const CancelFlag& cancel) {
  std::vector<std::string> include;
  for (const std::string& e : options.extensions) {
    const auto type = parse_file_type(e);
    if (!type) return base::unexpected(SearchError{SearchError::Kind::UnsupportedExtension, e});
    include.push_back("**/*." + std::string(file_type_name(*type)));
  }
  std::vector<std::string> exclude{"**/~$*", "**/.~*"};
  exclude.insert(exclude.end(), options.exclude_folders.begin(), options.exclude_folders.end());

  auto files =
      collect_files(paths, include, exclude, options.max_depth, options.skip_hidden, cancel.get());
  if (!files) {
    return base::unexpected(SearchError{SearchError::Kind::CollectFiles,
                                        files.error().pattern + ": " + files.error().message});
  }
  if (options.modified_after) {
    std::erase_if(*files,
                  [&](const std::string& f) { return !keep_modified(f, *options.modified_after); });
  }
  const auto re = compile(build_search_pattern(pattern, options.case_insensitive));
  if (!re)
    return base::unexpected(SearchError{SearchError::Kind::RegexBuild, "expression too large"});

  std::vector<FileOutcome> outcomes(files->size());
  base::parallel_for(files->size(), [&](size_t i) {
    if (cancel->load(std::memory_order_acquire)) return;
    outcomes[i] =
        search_in_file((*files)[i], *re, options.exclude_keywords, options.case_insensitive);
  });
  if (cancel->load(std::memory_order_acquire))
    return base::unexpected(SearchError{SearchError::Kind::Cancelled, ""});

  SearchOutput out;
  for (FileOutcome& o : outcomes) {
    if (auto* r = std::get_if<SearchResult>(&o)) {
      // Only files that hold the text are reported as found.
      if (r->first_match) out.results.push_back(std::move(*r));
    } else if (auto* e = std::get_if<SearchFileError>(&o)) {
      out.errors.push_back(std::move(*e));
    }
  }
  return out;
}

}  // namespace rgo
