#include "apps/rgo/search.hpp"

#include <re2/re2.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_group.h>
#include <unicode/unistr.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "apps/rgo/office_text.hpp"
#include "base/utf.hpp"
#include "base/utf8_avx2.hpp"
#include "platform/platform.hpp"

namespace rgo {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTextFileCap = size_t{1} << 30;

// Full Unicode lower-casing; ASCII text, where that is A to Z alone, without ICU.
std::string lower(std::string_view s) {
  if (std::all_of(s.begin(), s.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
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

// The lines that the match [begin, end) spans.
MatchResult lines_of(std::string_view text, size_t begin, size_t end) {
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

std::optional<MatchResult> first_match(std::string_view text, const RE2& re) {
  re2::StringPiece m;
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &m,
                1)) {
    return std::nullopt;
  }
  const size_t begin = static_cast<size_t>(m.data() - text.data());
  return lines_of(text, begin, begin + m.size());
}

// Characters without letter case in any Unicode version: kana, CJK ideographs and symbols.
bool caseless(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The search text as plain bytes where the expression means exactly "these bytes, with line
// breaks allowed between characters": the text holds no line break of its own, and under case
// folding every letter is ASCII, so that folding is ASCII lower-casing (the KELVIN SIGN and LONG
// S, which fold to k and s, are looked for separately).
struct Literal {
  std::string bytes;  // lower-cased when folding
  bool fold = false;
  bool folds_k = false;
  bool folds_s = false;
  std::bitset<65536> pairs;  // (last byte of a character, first byte of the next), folded
  std::bitset<256> befores;  // the first bytes of the pairs

  char key(char c) const { return fold ? fold_ascii(c) : c; }
  bool at(std::string_view text, size_t i) const {
    for (size_t j = 0; j < bytes.size(); ++j) {
      if (key(text[i + j]) != bytes[j]) return false;
    }
    return true;
  }
  // Whether the characters on the two sides of a line break could be neighbours in the text.
  bool pair(char before, char after) const {
    return pairs[static_cast<unsigned char>(key(before)) * 256 +
                 static_cast<unsigned char>(key(after))];
  }
};

std::unique_ptr<Literal> literal_of(std::string_view pattern, bool fold) {
  if (pattern.empty() || !base::utf::valid(pattern)) return nullptr;
  for (size_t i = 0; i < pattern.size();) {
    const char32_t c = base::utf::next(pattern, i);
    if (c == '\r' || c == '\n') return nullptr;
    if (fold && c >= 0x80 && !caseless(c)) return nullptr;
  }
  auto lit = std::make_unique<Literal>();
  lit->fold = fold;
  lit->bytes = fold ? lower(pattern) : std::string(pattern);
  const std::string& b = lit->bytes;
  for (size_t i = 0; i < b.size();) {
    const size_t start = i;
    base::utf::next(b, i);
    if (start > 0) {
      lit->pairs.set(static_cast<unsigned char>(b[start - 1]) * 256 +
                     static_cast<unsigned char>(b[start]));
      lit->befores.set(static_cast<unsigned char>(b[start - 1]));
    }
  }
  lit->folds_k = fold && b.find('k') != std::string::npos;
  lit->folds_s = fold && b.find('s') != std::string::npos;
  return lit;
}

// Whether the line feed at `p` begins a line break with, on its two sides, characters that are
// neighbours in the literal, so that a match might span it.
inline bool spanned(std::string_view text, size_t p, const Literal& lit) {
  const size_t start = p > 0 && text[p - 1] == '\r' ? p - 1 : p;  // the break begins here
  if (start == 0 || text[start - 1] == '\n') return false;        // or continues one seen before
  if (!lit.befores[static_cast<unsigned char>(lit.key(text[start - 1]))]) return false;
  size_t after = p + 1;
  while (after < text.size()) {
    if (text[after] == '\n') {
      after += 1;
    } else if (text[after] == '\r' && after + 1 < text.size() && text[after + 1] == '\n') {
      after += 2;
    } else {
      break;
    }
  }
  return after < text.size() && lit.pair(text[start - 1], text[after]);
}

// Whether some line feed in [from, end) is spanned.
bool may_span_break(std::string_view text, size_t from, size_t end, const Literal& lit) {
  size_t at = from;
#if defined(__SSE2__)
  const __m128i line_feed = _mm_set1_epi8('\n');
  for (; at + 16 <= end; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    for (auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, line_feed)));
         feeds != 0; feeds &= feeds - 1) {
      if (spanned(text, at + static_cast<size_t>(std::countr_zero(feeds)), lit)) return true;
    }
  }
#endif
  for (; at < end; ++at) {
    if (text[at] == '\n' && spanned(text, at, lit)) return true;
  }
  return false;
}

// In one pass: the first plain occurrence of the literal (no line break between its bytes), and
// whether a match might span a line break before it (or anywhere without one); a match that
// starts earlier would span a break, and that break lies before the plain occurrence, which holds
// none. Where the processor has SSE2, sixteen places at a time: those whose first and last bytes
// fit are tried, and the line feeds among them looked at.
struct Scan {
  size_t plain = std::string_view::npos;
  bool may_span = false;
  // Bytes from the start whose UTF-8 the pass checked, but for a character that may run on past
  // them: the check of the rest begins at the start of the last character before (resume_at).
  size_t checked = 0;
  bool invalid = false;  // the pass found the text not to be UTF-8
};
// Under folding a letter is compared with the 0x20 bit set on both sides, which lets through some
// other bytes beside its capital; `at` tells them apart.
char fold_bit(const Literal& lit, char c) { return lit.fold && c >= 'a' && c <= 'z' ? 0x20 : 0; }

// Where a UTF-8 check of `text` goes on when its first `checked` bytes passed one that looks at
// each byte with the three before it: at the start of the last character that begins before.
size_t resume_at(std::string_view text, size_t checked) {
  for (size_t back = 1; back <= 3 && back <= checked; ++back) {
    if ((static_cast<unsigned char>(text[checked - back]) & 0xC0) != 0x80) return checked - back;
  }
  return checked;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The pass of scan thirty-two places at a time, on processors with AVX2, with the UTF-8 check of
// each block folded in: from `i` while a whole block of places remains, moving `i` on; the answer
// when it ends the pass or finds the text not UTF-8, else the bytes checked in `checked`.
__attribute__((target("avx2"))) std::optional<Scan> scan_wide(std::string_view text,
                                                              const Literal& lit, size_t places,
                                                              size_t& i, size_t& checked) {
  const std::string& b = lit.bytes;
  const size_t m = b.size();
  const __m256i first = _mm256_set1_epi8(b[0]);
  const __m256i first_bit = _mm256_set1_epi8(fold_bit(lit, b[0]));
  const __m256i last = _mm256_set1_epi8(b[m - 1]);
  const __m256i last_bit = _mm256_set1_epi8(fold_bit(lit, b[m - 1]));
  const __m256i line_feed = _mm256_set1_epi8('\n');
  __m256i prev = _mm256_setzero_si256();
  __m256i faults = _mm256_setzero_si256();
  bool prev_ascii = true;
  std::optional<Scan> found;
  for (; i + 32 <= places; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i));
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + i + m - 1));
    // A block of ASCII after another holds no fault.
    const bool ascii = _mm256_movemask_epi8(a) == 0;
    if (!(ascii && prev_ascii))
      faults = _mm256_or_si256(faults, base::utf::avx2::utf8_faults(a, prev));
    prev = a;
    prev_ascii = ascii;
    for (auto feeds = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, line_feed)));
         feeds != 0; feeds &= feeds - 1) {
      if (spanned(text, i + static_cast<size_t>(std::countr_zero(feeds)), lit)) {
        found = Scan{std::string_view::npos, true};
        break;
      }
    }
    if (found) break;
    const __m256i fit = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, first_bit), first),
                                         _mm256_cmpeq_epi8(_mm256_or_si256(z, last_bit), last));
    for (auto hits = static_cast<uint32_t>(_mm256_movemask_epi8(fit)); hits != 0;
         hits &= hits - 1) {
      const size_t place = i + static_cast<size_t>(std::countr_zero(hits));
      if (lit.at(text, place)) {
        found = Scan{place, false};
        break;
      }
    }
    if (found) break;
  }
  if (!_mm256_testz_si256(faults, faults)) return Scan{std::string_view::npos, false, 0, true};
  // A block that ends the pass was checked whole.
  if (found) found->checked = i + 32;
  checked = i;
  return found;
}
#endif

Scan scan(std::string_view text, const Literal& lit) {
  const std::string& b = lit.bytes;
  const size_t m = b.size();
  const size_t places = text.size() >= m ? text.size() - m + 1 : 0;
  size_t i = 0;
#if defined(__SSE2__)
  // Without AVX2 the pass checks only that its start is ASCII.
  bool ascii = true;
  size_t checked = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  if (base::utf::avx2::supported()) {
    if (auto found = scan_wide(text, lit, places, i, checked)) return *found;
    ascii = false;
  }
#endif
  const __m128i first = _mm_set1_epi8(b[0]);
  const __m128i first_bit = _mm_set1_epi8(fold_bit(lit, b[0]));
  const __m128i last = _mm_set1_epi8(b[m - 1]);
  const __m128i last_bit = _mm_set1_epi8(fold_bit(lit, b[m - 1]));
  const __m128i line_feed = _mm_set1_epi8('\n');
  for (; i + 16 <= places; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i z = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + m - 1));
    if (ascii) {
      ascii = _mm_movemask_epi8(a) == 0;
      if (ascii) checked = i + 16;
    }
    for (auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, line_feed)));
         feeds != 0; feeds &= feeds - 1) {
      if (spanned(text, i + static_cast<size_t>(std::countr_zero(feeds)), lit))
        return {std::string_view::npos, true, checked};
    }
    const __m128i fit = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_bit), first),
                                      _mm_cmpeq_epi8(_mm_or_si128(z, last_bit), last));
    for (auto hits = static_cast<unsigned>(_mm_movemask_epi8(fit)); hits != 0; hits &= hits - 1) {
      const size_t place = i + static_cast<size_t>(std::countr_zero(hits));
      if (lit.at(text, place)) return {place, false, checked};
    }
  }
#else
  const size_t checked = 0;
#endif
  Scan out;
  out.checked = checked;
  for (size_t j = i; j < places && out.plain == std::string_view::npos; ++j) {
    if (lit.at(text, j)) out.plain = j;
  }
  out.may_span = may_span_break(text, i, std::min(out.plain, text.size()), lit);
  return out;
}

// A worker's buffers, reused from file to file.
struct Scratch {
  std::string file;
  std::string joined;
  std::vector<std::pair<size_t, size_t>> pieces;  // (offset in joined, offset in the text)
};

// The first match of the literal in a valid UTF-8 text: the text with its line breaks taken out
// (lower-cased when folding) holds the literal exactly where the expression matches the text.
// `found` is scan(text, lit).
std::optional<MatchResult> find_literal(std::string_view text, const Literal& lit, Scratch& s,
                                        const Scan& found) {
  const size_t m = lit.bytes.size();
  if (!found.may_span) {
    if (found.plain == std::string_view::npos) return std::nullopt;
    return lines_of(text, found.plain, found.plain + m);
  }
  s.joined.resize(text.size());
  s.pieces.clear();
  size_t out = 0;
  auto take = [&](size_t from, size_t to) {
    if (to == from) return;
    s.pieces.emplace_back(out, from);
    std::memcpy(s.joined.data() + out, text.data() + from, to - from);
    out += to - from;
  };
  for (size_t at = 0; at < text.size();) {
    const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
    if (nl == nullptr) {
      take(at, text.size());
      break;
    }
    const size_t p = static_cast<size_t>(static_cast<const char*>(nl) - text.data());
    take(at, p > at && text[p - 1] == '\r' ? p - 1 : p);
    at = p + 1;
  }
  const size_t hit = scan(std::string_view(s.joined.data(), out), lit).plain;  // no line feed left
  if (hit == std::string_view::npos) return std::nullopt;
  auto to_text = [&](size_t j) {
    auto piece = std::upper_bound(s.pieces.begin(), s.pieces.end(), std::make_pair(j, SIZE_MAX));
    --piece;
    return piece->second + (j - piece->first);
  };
  return lines_of(text, to_text(hit), to_text(hit + m - 1) + 1);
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

// A file the walk collected; `examined` when the walk read its metadata, `regular` when that or
// the folder listing told a regular file.
struct Candidate {
  std::string path;
  bool examined;
  bool regular;
  size_t name_at = 0;  // where the file's name begins in `path`
};

// What the walk would have made of a file whose metadata cannot be read: one it examined itself
// is an error, one typed by the folder listing alone is left out as the walk leaves out an entry
// it cannot examine.
using FileOutcome = std::variant<std::monostate, SearchResult, SearchFileError>;
FileOutcome metadata_failure(const Candidate& file, std::string source) {
  if (!file.examined) return std::monostate{};
  return SearchFileError{SearchFileError::Kind::GetMetadata, display(file.path), std::move(source)};
}

struct Matcher {
  const RE2& re;
  const Literal* literal;
  const std::vector<std::string>& keywords;
  const std::vector<std::string>& lowered_keywords;  // when case_insensitive
  bool case_insensitive;
  std::optional<int64_t> modified_after;
};

// The keywords are only looked for in a file that matches: a file without a match yields nothing
// either way.
bool excluded(std::string_view text, const Matcher& m) {
  if (m.keywords.empty()) return false;
  if (!m.case_insensitive) {
    for (const std::string& keyword : m.keywords) {
      if (text.find(keyword) != std::string_view::npos) return true;
    }
    return false;
  }
  const std::string lowered = lower(text);
  for (const std::string& keyword : m.lowered_keywords) {
    if (lowered.find(keyword) != std::string::npos) return true;
  }
  return false;
}

// Whether the literal's search stands for the expression on `text` once it is known to be valid
// UTF-8.
bool literal_applies(std::string_view text, const Matcher& m) {
  if (m.literal == nullptr) return false;
  if (m.literal->folds_k && text.find("\u212A") != std::string_view::npos) return false;
  if (m.literal->folds_s && text.find("\u017F") != std::string_view::npos) return false;
  return true;
}

// What a searched file yields: its result when `match` was found and no keyword excludes it.
FileOutcome outcome(const Candidate& file, int64_t modified, std::string_view text,
                    const Matcher& m, std::optional<MatchResult> match) {
  if (!match || excluded(text, m)) return std::monostate{};
  SearchResult result;
  result.file_path = file.path;
  if (modified >= 0) result.modified_at = modified;
  result.first_match = std::move(match);
  return result;
}

// The first match in a text file's bytes, once they are known to be valid UTF-8; an error when
// they are not.
std::variant<std::optional<MatchResult>, SearchFileError> match_text(const Candidate& file,
                                                                     std::string_view text,
                                                                     const Matcher& m,
                                                                     Scratch& scratch) {
  // The literal's pass over the text checks the UTF-8 of what it went over.
  std::optional<Scan> found;
  if (literal_applies(text, m)) found = scan(text, *m.literal);
  if ((found && found->invalid) ||
      !base::utf::valid(text.substr(found ? resume_at(text, found->checked) : 0))) {
    return SearchFileError{SearchFileError::Kind::LoadFile, display(file.path),
                           "stream did not contain valid UTF-8"};
  }
  return found ? find_literal(text, *m.literal, scratch, *found) : first_match(text, m.re);
}

// A text file that the listing gave as regular: read without asking for its metadata first,
// which is read from the open file only when the date filter or a result needs it.
FileOutcome search_regular_text(const Candidate& file, const platform::OpenFolder* folder,
                                const Matcher& m, Scratch& scratch) {
  using Kind = SearchFileError::Kind;
  auto opened = folder ? folder->open_file(file.path.substr(file.name_at), file.path)
                       : platform::InputFile::open(file.path);
  auto read = opened ? opened->read_all(scratch.file, kTextFileCap)
                     : base::expected<size_t, std::string>(base::unexpected(opened.error()));
  if (!read) {
    auto time = platform::modified_time(file.path);
    if (!time) return metadata_failure(file, std::move(time).error());
    if (m.modified_after && *time >= 0 && *time < *m.modified_after) return std::monostate{};
    return SearchFileError{Kind::LoadFile, display(file.path), std::move(read).error()};
  }
  std::optional<int64_t> modified;
  if (m.modified_after) {
    auto time = opened->modified_time();
    if (!time) return SearchFileError{Kind::LoadFile, display(file.path), std::move(time).error()};
    if (*time >= 0 && *time < *m.modified_after) return std::monostate{};
    modified = *time;
  }
  const std::string_view text(scratch.file.data(), *read);
  auto matched = match_text(file, text, m, scratch);
  if (auto* e = std::get_if<SearchFileError>(&matched)) return std::move(*e);
  auto& match = std::get<std::optional<MatchResult>>(matched);
  if (!match || excluded(text, m)) return std::monostate{};
  if (!modified) {
    auto time = opened->modified_time();
    if (!time) return SearchFileError{Kind::LoadFile, display(file.path), std::move(time).error()};
    modified = *time;
  }
  SearchResult result;
  result.file_path = file.path;
  if (*modified >= 0) result.modified_at = *modified;
  result.first_match = std::move(match);
  return result;
}

// Metadata, then the extension, then the text, as each failure is reported in that order.
// `scratch` is the worker's own, reused from file to file; `folder`, when given, holds the file.
FileOutcome search_in_file(const Candidate& file, const platform::OpenFolder* folder,
                           const Matcher& m, Scratch& scratch) {
  using Kind = SearchFileError::Kind;
  const fs::path path(file.path);
  const auto ext = extension_of(path);
  const auto type = ext ? parse_file_type(*ext) : std::nullopt;
  if (type == SearchFileType::Txt && file.regular) {
    return search_regular_text(file, folder, m, scratch);
  }
  if (type == SearchFileType::Txt) {
    std::string& buffer = scratch.file;
    auto read = platform::read_file_into(path, kTextFileCap, buffer);
    if (!read) {
      auto time = platform::modified_time(path);
      if (!time) return metadata_failure(file, std::move(time).error());
      if (m.modified_after && *time >= 0 && *time < *m.modified_after) return std::monostate{};
      return SearchFileError{Kind::LoadFile, display(file.path), std::move(read).error()};
    }
    const int64_t modified = *read;
    if (m.modified_after && modified >= 0 && modified < *m.modified_after) return std::monostate{};
    const std::string_view text = buffer;
    auto matched = match_text(file, text, m, scratch);
    if (auto* e = std::get_if<SearchFileError>(&matched)) return std::move(*e);
    return outcome(file, modified, text, m, std::move(std::get<0>(matched)));
  }
  auto time = platform::modified_time(path);
  if (!time) return metadata_failure(file, std::move(time).error());
  const int64_t modified = *time;
  if (m.modified_after && modified >= 0 && modified < *m.modified_after) return std::monostate{};
  if (!ext) return SearchFileError{Kind::ParseExtension, display(file.path), ""};
  if (!type) return SearchFileError{Kind::FileFormat, display(file.path), ""};
  const OfficeFormat format = *type == SearchFileType::Docx   ? OfficeFormat::Docx
                              : *type == SearchFileType::Xlsx ? OfficeFormat::Xlsx
                                                              : OfficeFormat::Pptx;
  auto extracted = office_text(path, format);
  if (!extracted) {
    return SearchFileError{Kind::LoadFile, display(file.path), std::move(extracted).error()};
  }
  const std::string_view text = *extracted;
  // Office text is not checked on its way in: the literal needs it valid.
  if (literal_applies(text, m) && base::utf::valid(text)) {
    return outcome(file, modified, text, m,
                   find_literal(text, *m.literal, scratch, scan(text, *m.literal)));
  }
  return outcome(file, modified, text, m, first_match(text, m.re));
}

// A collected file and, once searched, what it yielded.
struct FileEntry {
  Candidate file;
  FileOutcome outcome;
};
// A collected file and, while the walk holds it open, its folder.
using Visit = std::function<void(FileEntry&, const platform::OpenFolder*)>;

// A folder's collected files and subfolders, in listing order. Subfolders are listed, and files
// searched, in parallel on the data-parallel pool while the walk goes on.
struct Folder {
  std::vector<std::variant<FileEntry, std::unique_ptr<Folder>>> items;
};

struct Walk {
  uint64_t max_depth;
  const GlobSet& include;
  const GlobSet& exclude;
  bool skip_hidden;
  const base::CancelFlag& cancel;
  const Visit* visit;
  tbb::task_group& tasks;
  // Folders held open for their files' tasks; past kHeld the files are opened by their paths,
  // so that a wide tree cannot use up the process's file descriptors.
  std::atomic<size_t>* held;
  static constexpr size_t kHeld = 64;

  // Paths keep the root as given, joined with the names below it.
  static std::string join(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
  }

  void list(Folder& folder, const std::string& dir, uint64_t depth) const {
    // A cancelled search opens no file, so the rest of the walk would be thrown away.
    if (cancel.cancelled()) return;
    using Kind = platform::OpenFolder::Kind;
    auto opened = platform::OpenFolder::open(dir);
    if (!opened) return;
    // A listing that fails part way keeps the entries read until then.
    for (auto next = opened->next(); next && *next; next = opened->next()) {
      const platform::OpenFolder::Entry e = **next;
      std::string path = join(dir, e.name);
      if (exclude.matches(base::utf::sanitize(path))) continue;
      if (skip_hidden && e.hidden) continue;
      // Where the listing gives no kind the entry's own metadata does; one that cannot be read
      // is left out.
      Kind kind = e.kind;
      const bool examined = kind == Kind::Unknown;
      if (examined) {
        auto own = opened->kind_of(e, false);
        if (!own) continue;
        kind = *own;
      }
      if (kind == Kind::Link) continue;
      if (kind == Kind::Directory) {
        if (depth < max_depth) {
          auto sub = std::make_unique<Folder>();
          Folder* target = sub.get();
          folder.items.emplace_back(std::move(sub));
          tasks.run(
              [this, target, path = std::move(path), depth] { list(*target, path, depth + 1); });
        }
        continue;
      }
      if (include.matches(path)) {
        const size_t name_at = path.size() - e.name.size();
        folder.items.emplace_back(
            FileEntry{Candidate{std::move(path), examined, kind == Kind::Regular, name_at}, {}});
      }
    }
    if (visit == nullptr) return;
    // The last of the folder's tasks closes it.
    std::shared_ptr<const platform::OpenFolder> open;
    if (held->fetch_add(1) < kHeld) {
      open.reset(new platform::OpenFolder(std::move(*opened)),
                 [held = held](const platform::OpenFolder* f) {
                   delete f;
                   held->fetch_sub(1);
                 });
    } else {
      held->fetch_sub(1);
    }
    // The folder's items stay where they are from here on; its files go a few to a task.
    constexpr size_t kFilesPerTask = 8;
    for (size_t at = 0; at < folder.items.size(); at += kFilesPerTask) {
      tasks.run([this, &folder, at, open] {
        const size_t end = std::min(at + kFilesPerTask, folder.items.size());
        for (size_t i = at; i < end; ++i) {
          if (auto* entry = std::get_if<FileEntry>(&folder.items[i])) (*visit)(*entry, open.get());
        }
      });
    }
  }
};

// Depth-first, the files of a folder in the order the file system lists them (the walk follows
// no links), each handed to `f`.
template <class F>
void for_each_file(Folder& top, const F& f) {
  std::vector<std::pair<Folder*, size_t>> stack{{&top, 0}};
  while (!stack.empty()) {
    auto& [folder, next] = stack.back();
    if (next == folder->items.size()) {
      stack.pop_back();
      continue;
    }
    auto& item = folder->items[next++];
    if (auto* file = std::get_if<FileEntry>(&item)) {
      f(*file);
    } else {
      stack.emplace_back(std::get<std::unique_ptr<Folder>>(item).get(), 0);
    }
  }
}

struct GlobSets {
  GlobSet include;
  GlobSet exclude;
};

base::expected<GlobSets, GlobError> glob_sets(const std::vector<std::string>& include,
                                              const std::vector<std::string>& exclude) {
  auto include_set = GlobSet::build(include);
  if (!include_set) return base::unexpected(include_set.error());
  auto exclude_set = GlobSet::build(exclude);
  if (!exclude_set) return base::unexpected(exclude_set.error());
  return GlobSets{std::move(*include_set), std::move(*exclude_set)};
}

// The files of every root in root order (for_each_file), each handed to `visit` (when given) as
// soon as the walk has found it: a root that is a file, or the tree of a folder.
Folder collect(const std::vector<std::string>& roots, const GlobSets& globs, uint64_t max_depth,
               bool skip_hidden, const base::CancelFlag& cancel, const Visit* visit) {
  Folder all;
  for (const std::string& root : roots) {
    std::error_code ec;
    const auto root_status = fs::status(root, ec);
    if (ec) continue;
    if (!fs::is_directory(root_status)) {
      if (globs.include.matches(root) && !globs.exclude.matches(root)) {
        auto& file = std::get<FileEntry>(
            all.items.emplace_back(FileEntry{Candidate{root, true, false}, {}}));
        if (visit) (*visit)(file, nullptr);
      }
      continue;
    }
    if (max_depth == 0) continue;
    auto top = std::make_unique<Folder>();
    tbb::task_group tasks;
    std::atomic<size_t> held{0};
    const Walk walk{max_depth, globs.include, globs.exclude, skip_hidden,
                    cancel,    visit,         tasks,         &held};
    tasks.run_and_wait([&] { walk.list(*top, root, 1); });
    all.items.emplace_back(std::move(top));
  }
  return all;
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
    case Kind::PatternTooLong:
      return "Failed to build regex: the search text is longer than " +
             std::to_string(kMaxPatternChars) + " characters";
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
    const base::CancelFlag& cancel) {
  auto globs = glob_sets(include, exclude);
  if (!globs) return base::unexpected(globs.error());
  std::vector<std::string> paths;
  Folder files = collect(roots, *globs, max_depth, skip_hidden, cancel, nullptr);
  for_each_file(files, [&](FileEntry& f) { paths.push_back(std::move(f.file.path)); });
  return paths;
}

std::optional<MatchResult> first_match_lines(std::string_view text, std::string_view expression) {
  auto re = compile(expression);
  if (!re) return std::nullopt;
  return first_match(text, *re);
}

base::expected<SearchOutput, SearchError> search_files(const std::string& pattern,
                                                       const std::vector<std::string>& paths,
                                                       const SearchOptions& options,
                                                       const base::CancelFlag& cancel) {
  std::vector<std::string> include;
  for (const std::string& e : options.extensions) {
    const auto type = parse_file_type(e);
    if (!type) return base::unexpected(SearchError{SearchError::Kind::UnsupportedExtension, e});
    include.push_back("**/*." + std::string(file_type_name(*type)));
  }
  std::vector<std::string> exclude{"**/~$*", "**/.~*"};
  exclude.insert(exclude.end(), options.exclude_folders.begin(), options.exclude_folders.end());

  auto globs = glob_sets(include, exclude);
  if (!globs) {
    return base::unexpected(SearchError{SearchError::Kind::CollectFiles,
                                        globs.error().pattern + ": " + globs.error().message});
  }
  if (base::utf::count_code_points(pattern) > kMaxPatternChars) {
    return base::unexpected(SearchError{SearchError::Kind::PatternTooLong, ""});
  }
  const auto re = compile(build_search_pattern(pattern, options.case_insensitive));
  if (!re)
    return base::unexpected(SearchError{SearchError::Kind::RegexBuild, "expression too large"});
  std::vector<std::string> lowered_keywords;
  if (options.case_insensitive) {
    for (const std::string& k : options.exclude_keywords) lowered_keywords.push_back(lower(k));
  }
  const auto literal = literal_of(pattern, options.case_insensitive);
  const Matcher matcher{*re,
                        literal.get(),
                        options.exclude_keywords,
                        lowered_keywords,
                        options.case_insensitive,
                        options.modified_after};

  tbb::enumerable_thread_specific<Scratch> scratch;
  const Visit visit = [&](FileEntry& f, const platform::OpenFolder* folder) {
    if (cancel.cancelled()) return;
    f.outcome = search_in_file(f.file, folder, matcher, scratch.local());
  };
  auto files = collect(paths, *globs, options.max_depth, options.skip_hidden, cancel, &visit);
  if (cancel.cancelled()) return base::unexpected(SearchError{SearchError::Kind::Cancelled, ""});

  SearchOutput out;
  for_each_file(files, [&](FileEntry& f) {
    FileOutcome& o = f.outcome;
    if (auto* r = std::get_if<SearchResult>(&o)) {
      out.results.push_back(std::move(*r));
    } else if (auto* e = std::get_if<SearchFileError>(&o)) {
      out.errors.push_back(std::move(*e));
    }
  });
  return out;
}

}  // namespace rgo
