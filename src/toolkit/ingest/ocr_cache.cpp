/*
 * Keeps the OCR result of each page on disk as a JSON file, in a directory named by a hash of the
 * source's path, modification time and size. entry_dir comes first and gives the directory that
 * load_page and store_page take. Loading runs the text through PageReader, a strict reader for the
 * layout write_page_json produces, and treats a failure as a miss. Storing writes a temporary file
 * and renames it into place, and logs failures instead of returning them. A changed source stamp
 * leads to a different key, so earlier results are not picked up.
 */
#include "toolkit/ingest/ocr_cache.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/siphash.hpp"
#include "platform/platform.hpp"
#include "toolkit/core/f32_json.hpp"

namespace toolkit::ingest::ocr_cache {
namespace fs = std::filesystem;
namespace json = base::json;

namespace {

constexpr std::string_view kTarget = "quorvel_ingest::ocr_cache";
// 64 MiB, the limit load_page passes when it reads one page file.
constexpr size_t kMaxPageFileBytes = size_t{64} << 20;

// Writes the low byte first whatever the machine's byte order, so the hashed bytes don't depend on
// it: 1 becomes 01 and seven zero bytes.
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The length in front keeps neighbouring parts apart: "ab", "c" and "a", "bc" would otherwise give
// the same bytes.
void put_part(std::string& out, std::string_view part) {
  put_u64(out, part.size());
  out.append(part);
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The next part up to a separator, and the text after that separator.
std::string_view take_part(std::string_view& rest, bool slash_too) {
  // Without a separator the whole text is the part and the rest becomes empty. Exactly one
  // separator is consumed, so a second one in a row yields an empty part next time.
  const size_t end = rest.find_first_of(slash_too ? "\\/" : "\\");
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

// Encodes a Windows prefix into `out`, leaves the rest of the path in `rest`, and tells whether
// the prefix is verbatim ("\\?\"), after which only the backslash separates.
bool encode_prefix(std::string_view path, std::string& out, std::string_view& rest) {
  rest = path;
  // This form and the "\\.\" form have to be tested before the general double-separator case,
  // which would take "?" or "." for a server name. Each kind of prefix writes its own number
  // first: "\\?\UNC\srv\share\a" gives 1 and "\\srv\share\a" gives 4, so their streams differ
  // although the two parts are equal.
  if (path.starts_with("\\\\?\\")) {
    rest = path.substr(4);
    if (rest.starts_with("UNC\\")) {
      rest.remove_prefix(4);
      put_u64(out, 1);
      put_part(out, take_part(rest, false));
      put_part(out, take_part(rest, false));
    } else if (rest.size() >= 2 && is_letter(rest[0]) && rest[1] == ':') {
      put_u64(out, 2);
      // Clearing bit 0x20 upper-cases the letter that is_letter has just accepted, so "c:" and
      // "C:" give one key.
      out.push_back(static_cast<char>(rest[0] & ~0x20));
      rest.remove_prefix(2);
    } else {
      put_u64(out, 0);
      put_part(out, take_part(rest, false));
    }
    return true;
  }
  if (path.starts_with("\\\\.\\")) {
    rest = path.substr(4);
    put_u64(out, 3);
    put_part(out, take_part(rest, true));
  } else if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
             (path[1] == '\\' || path[1] == '/')) {
    rest = path.substr(2);
    put_u64(out, 4);
    put_part(out, take_part(rest, true));
    put_part(out, take_part(rest, true));
  } else if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
    put_u64(out, 5);
    out.push_back(static_cast<char>(path[0] & ~0x20));
    rest = path.substr(2);
  }
  return false;
}

fs::path page_file(const fs::path& entry, uint32_t page) {
  return entry / ("page-" + std::to_string(page) + ".json");
}

// One page file being read; every step gives the reader's fault.
class PageReader {
 public:
  explicit PageReader(std::string_view text) : text_(text), r_(text) {}

  // Accepts one array and nothing but white space after it. Each nested value follows the same
  // order: look at the bracket, enter, eat it, read the elements, leave, then check the closing
  // bracket. An error returns without leave, which is fine because read_page_json makes a new
  // reader for each text.
  base::expected<std::vector<OcrBlock>, json::Error> blocks() {
    std::vector<OcrBlock> out;
    if (r_.peek_ws() != '[') return base::unexpected(r_.invalid_type("a sequence"));
    if (auto e = r_.enter(); !e) return base::unexpected(e.error());
    r_.eat();
    for (bool first = true;;) {
      auto more = r_.next_element(first);
      if (!more) return base::unexpected(more.error());
      if (!*more) break;
      auto block = this->block();
      if (!block) return base::unexpected(block.error());
      out.push_back(std::move(*block));
    }
    r_.leave();
    if (auto e = r_.end_seq(); !e) return base::unexpected(e.error());
    if (auto e = r_.end(); !e) return base::unexpected(e.error());
    return out;
  }

 private:
  // The order is a contract: an index here is also the position in the array form, the slot in
  // `seen` and the case number in value().
  static constexpr std::string_view kFields[] = {"text", "bbox", "page", "confidence"};

  // Reads a block as an object with named members or as an array in kFields order, such as
  // ["hi",[0,0,1,1],2,0.5]. Both forms turn into a field index and share value(), and both need
  // all four members.
  base::expected<OcrBlock, json::Error> block() {
    const int c = r_.peek_ws();
    if (c != '{' && c != '[') return base::unexpected(r_.invalid_type("struct OcrBlock"));
    if (auto e = r_.enter(); !e) return base::unexpected(e.error());
    r_.eat();
    OcrBlock b;
    bool seen[4] = {};
    bool first = true;
    for (size_t n = 0;; ++n) {
      size_t field = 0;
      if (c == '[') {
        auto more = r_.next_element(first);
        if (!more) return base::unexpected(more.error());
        if (!*more) break;
        // n is the index of the element about to be read, so a fifth one is refused as "invalid
        // length 5" before its value is looked at.
        if (n >= 4)
          return fail("invalid length " + std::to_string(n + 1) +
                      ", expected struct OcrBlock with 4 elements");
        field = n;
      } else {
        std::string key;
        auto more = r_.next_key(first, key);
        if (!more) return base::unexpected(more.error());
        if (!*more) break;
        if (auto e = r_.colon(); !e) return base::unexpected(e.error());
        // A key that isn't found gives index 4, one past the end. Its value is skipped and never
        // marked as seen, so unknown members are allowed, even repeated ones.
        field = std::find(std::begin(kFields), std::end(kFields), key) - std::begin(kFields);
        if (field == 4) {
          if (auto e = r_.skip(); !e) return base::unexpected(e.error());
          continue;
        }
        if (seen[field]) return fail("duplicate field `" + key + "`");
      }
      seen[field] = true;
      if (auto e = value(b, field); !e) return base::unexpected(e.error());
    }
    // A missing member is reported after the closing bracket, as a fault of the whole element.
    r_.leave();
    if (auto e = c == '[' ? r_.end_seq() : r_.end_map(); !e) return base::unexpected(e.error());
    // Array elements fill `seen` from the front, so the first gap equals the number of elements:
    // two elements report "invalid length 2". For an object, the first absent name in kFields
    // order is reported.
    for (size_t f = 0; f < 4; ++f) {
      if (seen[f]) continue;
      if (c == '[') {
        return fail("invalid length " + std::to_string(f) +
                    ", expected struct OcrBlock with 4 elements");
      }
      return fail("missing field `" + std::string(kFields[f]) + "`");
    }
    return b;
  }

  base::expected<void, json::Error> value(OcrBlock& b, size_t field) {
    switch (field) {
      case 0:
        return r_.read_string(b.text, "a string");
      case 1:
        return box(b.bbox);
      case 2: {
        auto n = r_.read_number("u32");
        if (!n) return base::unexpected(n.error());
        if (n->kind == json::Number::Kind::kFloat) {
          return fail("invalid type: " + json::describe(*n) + ", expected u32");
        }
        // n->u is compared only after the float and signed kinds are ruled out. 2.0 is therefore
        // refused as a type, and 4294967296 as a value, before the narrowing cast could cut it.
        if (n->kind == json::Number::Kind::kSigned || n->u > UINT32_MAX) {
          return fail("invalid value: " + json::describe(*n) + ", expected u32");
        }
        b.page = static_cast<uint32_t>(n->u);
        return {};
      }
      default: {
        auto f = f32();
        if (!f) return base::unexpected(f.error());
        b.confidence = *f;
        return {};
      }
    }
  }

  base::expected<void, json::Error> box(Box& out) {
    if (r_.peek_ws() != '[') return base::unexpected(r_.invalid_type("an array of length 4"));
    if (auto e = r_.enter(); !e) return base::unexpected(e.error());
    r_.eat();
    size_t n = 0;
    for (bool first = true;; ++n) {
      auto more = r_.next_element(first);
      if (!more) return base::unexpected(more.error());
      if (!*more) break;
      // Has to come before out[n] is written, as the array holds just four floats. An error can
      // leave `out` partly filled, which does no harm because block() then discards it.
      if (n >= 4)
        return fail("invalid length " + std::to_string(n + 1) + ", expected an array of length 4");
      auto f = f32();
      if (!f) return base::unexpected(f.error());
      out[n] = *f;
    }
    if (n < 4)
      return fail("invalid length " + std::to_string(n) + ", expected an array of length 4");
    r_.leave();
    return r_.end_seq();
  }

  // The number's own digits read as the nearest 32-bit float; null stands for a value that was
  // not finite when it was written.
  base::expected<float, json::Error> f32() {
    if (r_.peek_ws() == 'n') {
      if (auto e = r_.read_null("f32"); !e) return base::unexpected(e.error());
      return std::numeric_limits<float>::quiet_NaN();
    }
    // Taken after peek_ws, so that the span starts at the number itself; from_chars doesn't skip
    // white space. Reading these digits straight into a float rounds once, where a detour through
    // a double could round twice.
    const size_t start = r_.offset();
    if (auto n = r_.read_number("f32"); !n) return base::unexpected(n.error());
    const std::string_view digits = text_.substr(start, r_.offset() - start);
    float f = 0;
    const std::errc ec = std::from_chars(digits.data(), digits.data() + digits.size(), f).ec;
    if (ec == std::errc::result_out_of_range) {
      // Beyond the float range: the nearest float is an infinity or a signed zero.
      const double d = std::strtod(std::string(digits).c_str(), nullptr);
      return static_cast<float>(d);
    }
    return f;
  }

  // Returns the bare unexpected value, which converts to whatever expected type the calling method
  // returns.
  base::unexpected<json::Error> fail(std::string message) const {
    return base::unexpected(r_.fix(json::data_error(std::move(message))));
  }

  std::string_view text_;
  json::Reader r_;
};

}  // namespace

// Builds the bytes to hash: the prefix, the path's pieces without separators, a counter, then the
// file's time and size. Any change to this layout changes the keys and so orphans the entries
// already on disk.
std::string entry_key_stream(std::string_view path, const platform::FileStamp& stamp) {
  std::string out;
  std::string_view rest;
  const bool verbatim = encode_prefix(path, out, rest);
  uint64_t counter = 0;
  size_t i = 0;
  bool follows_separator = false;
  // i may equal the size after a trailing separator; that round sees an empty piece, finds no
  // separator and ends the loop.
  while (i <= rest.size()) {
    const size_t end = rest.find_first_of(verbatim ? "\\" : "\\/", i);
    const size_t stop = end == std::string_view::npos ? rest.size() : end;
    const std::string_view piece = rest.substr(i, stop - i);
    // Empty pieces and a "." after a separator are dropped, so "a\.\b", "a\\b" and "a\b" agree. A
    // leading "." stays, as does every "." in a verbatim path, and ".." is kept too.
    const bool skip = piece.empty() || (!verbatim && piece == "." && follows_separator);
    if (!skip) {
      out.append(piece);
      // Records where the pieces ended, which the joined bytes no longer show. "a\bc" and "ab\c"
      // both append "abc", but the counters end as 0x9000000000000000 and 0x6000000000000000.
      counter = std::rotr(counter + piece.size(), 2);
    }
    if (end == std::string_view::npos) break;
    follows_separator = true;
    i = end + 1;
  }
  put_u64(out, counter);
  put_u64(out, stamp.mtime_ns);
  put_u64(out, stamp.size);
  return out;
}

// Only computes the path; store_page creates the directory. Gives nothing when the source has no
// readable stamp, since a key without one couldn't notice a changed file.
std::optional<fs::path> entry_dir(const fs::path& root, const fs::path& source) {
  const auto stamp = platform::file_stamp(source);
  if (!stamp) return std::nullopt;
  // Lets different spellings of one file share an entry; if resolving fails, the path is used as
  // given.
  const fs::path canonical = platform::canonical_path(source).value_or(source);
  const uint64_t key = base::siphash13(entry_key_stream(canonical.string(), *stamp));
  // Sixteen digits and the terminator. Padding with zeros keeps the names equally long: 0x2a
  // becomes 000000000000002a.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(key));
  return root / "ocr" / "v1" / hex;
}

// Member names must match kFields, or the reader reports them missing. No blocks gives "[]", which
// loads as an empty list rather than as a miss, so a page without text is remembered.
std::string write_page_json(const std::vector<OcrBlock>& blocks) {
  std::string out = "[";
  for (size_t i = 0; i < blocks.size(); ++i) {
    const OcrBlock& b = blocks[i];
    if (i > 0) out += ',';
    out += "{\"text\":";
    json::append_string(out, b.text);
    out += ",\"bbox\":[";
    for (size_t k = 0; k < 4; ++k) {
      if (k > 0) out += ',';
      out += core::f32_json(b.bbox[k]);
    }
    out += "],\"page\":" + std::to_string(b.page) + ",\"confidence\":";
    out += core::f32_json(b.confidence) + "}";
  }
  out += ']';
  return out;
}

// One faulty block rejects the whole page; no partial list is returned.
base::expected<std::vector<OcrBlock>, std::string> read_page_json(std::string_view text) {
  auto blocks = PageReader(text).blocks();
  if (!blocks) return base::unexpected(blocks.error().text());
  return std::move(blocks).value();
}

std::optional<std::vector<OcrBlock>> load_page(const fs::path& entry, uint32_t page) {
  const fs::path file = page_file(entry, page);
  auto text = platform::read_file(file, kMaxPageFileBytes);
  // A failed read is a silent miss, as a page not stored yet ends up here. Text that is read but
  // doesn't parse gets a warning, and the file stays until store_page replaces it.
  if (!text) return std::nullopt;
  auto blocks = read_page_json(*text);
  if (!blocks) {
    base::log::warn(kTarget, "ocr_cache: corrupt entry " + file.string() + ": " + blocks.error() +
                                 "; will re-OCR");
    return std::nullopt;
  }
  return std::move(blocks).value();
}

void store_page(const fs::path& entry, uint32_t page, const std::vector<OcrBlock>& blocks) {
  std::error_code ec;
  // The error_code form reports failure without throwing, and a directory that already exists is
  // no error.
  fs::create_directories(entry, ec);
  if (ec) {
    base::log::warn(kTarget, "ocr_cache: create_dir_all " + entry.string() + ": " + ec.message());
    return;
  }
  const std::string content = write_page_json(blocks);
  const fs::path final_path = page_file(entry, page);
  // The temporary file sits beside the final one, so the rename stays within one file system and
  // load_page doesn't meet a half-written page under the final name.
  fs::path tmp = final_path;
  tmp += ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  bool written =
      f != nullptr && std::fwrite(content.data(), 1, content.size(), f) == content.size();
  // Saved before fclose, which may overwrite errno.
  const int write_errno = errno;
  // Buffered bytes may reach the disk only at closing, so a full disk can first show here.
  if (f != nullptr && std::fclose(f) != 0) written = false;
  if (!written) {
    base::log::warn(kTarget, "ocr_cache: write tmp " + tmp.string() + ": " +
                                 std::strerror(write_errno != 0 ? write_errno : errno));
    return;
  }
  fs::rename(tmp, final_path, ec);
  if (ec) {
    base::log::warn(kTarget, "ocr_cache: rename " + tmp.string() + " -> " + final_path.string() +
                                 ": " + ec.message());
  }
}

}  // namespace toolkit::ingest::ocr_cache
