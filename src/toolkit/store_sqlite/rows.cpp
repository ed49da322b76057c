/*
 * Converts between the columns of a chunk row and core::Chunk values. Reading goes through
 * read_chunk(), which relies on column order: id, source_id, ord, text, heading_path, page, bbox,
 * summary, with notebook_id ninth for stored_chunk_of(). Required columns that do not read become
 * error strings, while optional ones are left unset. The other helpers produce the stored forms of
 * embeddings, heading paths and boxes, and the numbered placeholders for statements.
 */
#include "toolkit/store_sqlite/rows.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/utf.hpp"
#include "toolkit/core/f32_json.hpp"

namespace toolkit::store_sqlite {
namespace {

using sqlite::Result;

// Null, negative and values above 4294967295 all give nullopt. read_chunk() treats that as an
// error for ord and as "no page" for page.
std::optional<uint32_t> as_u32(std::optional<int64_t> v) {
  if (!v || *v < 0 || *v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

// Narrowing that saturates to infinity instead of leaving the float range.
float to_f32(double d) {
  // Casting a double beyond float's range is undefined behaviour, so a value such as 1e39 must be
  // caught before the cast.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

std::optional<std::array<float, 4>> parse_bbox(std::string_view text) {
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the array
  // test below refuses.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_array() || json.size() != 4) return std::nullopt;
  std::array<float, 4> box{};
  for (size_t i = 0; i < 4; ++i) {
    if (!json[i].is_number()) return std::nullopt;
    box[i] = to_f32(json[i].get<double>());
  }
  return box;
}

// Reads the eight chunk columns; with `strict_ids` an id that is not a UUID is an error carrying
// the parser's text instead of the nil UUID.
Result<core::Chunk> read_chunk(const sqlite::Statement& row, bool strict_ids) {
  core::Chunk c;
  // A column that is not text is an error in both modes. A text that does not parse is one only
  // with `strict_ids`; otherwise `out` keeps its default.
  const auto read_uuid = [&](int column, const char* name, base::Uuid& out) -> Result<void> {
    const auto text = row.text(column);
    if (!text) return base::unexpected(std::string(name) + ": not a text value");
    auto parsed = base::Uuid::parse(*text);
    if (parsed) {
      out = *parsed;
    } else if (strict_ids) {
      return base::unexpected(std::move(parsed).error());
    }
    return {};
  };
  if (auto r = read_uuid(0, "id", c.id); !r) return base::unexpected(std::move(r).error());
  if (auto r = read_uuid(1, "source_id", c.source_id); !r) {
    return base::unexpected(std::move(r).error());
  }
  const auto ord = as_u32(row.integer(2));
  if (!ord) return base::unexpected(std::string("ord: not an integer in 0..4294967295"));
  c.ord = *ord;
  const auto text = row.text(3);
  if (!text) return base::unexpected(std::string("text: not a text value"));
  c.text = std::string(*text);
  const auto path = row.text(4);
  if (!path) return base::unexpected(std::string("heading_path: not a text value"));
  // A path that does not parse becomes an empty one and does not fail the row.
  c.heading_path = parse_heading_path(*path).value_or(std::vector<std::string>{});
  // From here on nothing fails the row: a page out of range, a malformed box or a null summary
  // just stays unset.
  c.page = as_u32(row.integer(5));
  if (const auto box = row.text(6)) c.bbox = parse_bbox(*box);
  if (const auto summary = row.text(7)) c.summary = std::string(*summary);
  return c;
}

}  // namespace

// Shifting fixes the order at low byte first whatever the machine's own order: 1.0f has the bits
// 0x3F800000 and is stored as 00 00 80 3F.
std::vector<uint8_t> embedding_to_blob(std::span<const float> values) {
  std::vector<uint8_t> blob(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint32_t bits = std::bit_cast<uint32_t>(values[i]);
    for (size_t b = 0; b < 4; ++b) blob[4 * i + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
  return blob;
}

// `from` counts the parameters already used: (2, 5) gives ?3, ?4, ?5. The list is empty when `to`
// is not above `from`.
std::vector<std::string> numbered_placeholders(size_t from, size_t to) {
  std::vector<std::string> out;
  for (size_t n = from + 1; n <= to; ++n) out.push_back("?" + std::to_string(n));
  return out;
}

std::string heading_path_json(const std::vector<std::string>& path) {
  // Invalid UTF-8 is replaced, where the default handler would throw. The indent of -1 gives the
  // compact form that parse_plain_path() can read.
  return nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bbox_json(const std::array<float, 4>& bbox) {
  std::string out = "[";
  for (size_t i = 0; i < 4; ++i) {
    if (i > 0) out.push_back(',');
    out += core::f32_json(bbox[i]);
  }
  return out + "]";
}

namespace {

// A compact JSON array of strings without escapes or control characters, in valid UTF-8, as most
// stored paths are; nullopt for anything else, which the JSON parser then reads.
std::optional<std::vector<std::string>> parse_plain_path(std::string_view json) {
  if (json.size() < 2 || json.front() != '[' || json.back() != ']') return std::nullopt;
  // Without backslashes no quote can be escaped, so the next quote is sure to end the element.
  if (json.find('\\') != std::string_view::npos || !base::utf::valid(json)) return std::nullopt;
  std::vector<std::string> path;
  if (json.size() == 2) return path;
  // For ["a","b"], 9 bytes long, i goes 1, 4, 5, 8, and 8 is the closing bracket. The last byte is
  // known to be a bracket, so a quote found is before it and json[i] stays in range. A space after
  // the comma or a trailing comma fails the quote test and falls to the JSON parser.
  for (size_t i = 1;;) {
    if (json[i] != '"') return std::nullopt;
    const size_t end = json.find('"', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view element = json.substr(i + 1, end - i - 1);
    if (std::any_of(element.begin(), element.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      return std::nullopt;
    }
    path.emplace_back(element);
    i = end + 1;
    if (i == json.size() - 1) return path;
    if (json[i] != ',') return std::nullopt;
    ++i;
  }
}

}  // namespace

std::optional<std::vector<std::string>> parse_heading_path(std::string_view json_text) {
  if (auto plain = parse_plain_path(json_text)) return plain;
  const auto json = nlohmann::json::parse(json_text, nullptr, false);
  if (!json.is_array()) return std::nullopt;
  std::vector<std::string> path;
  for (const auto& element : json) {
    // One element that is not a string refuses the whole path; nothing is skipped.
    if (!element.is_string()) return std::nullopt;
    path.push_back(element.get<std::string>());
  }
  return path;
}

Result<core::Chunk> row_to_chunk(const sqlite::Statement& row) { return read_chunk(row, false); }

// Separates three results: an error whose prefix names the failing step, an empty optional when no
// row has the id, and the chunk.
Result<std::optional<StoredChunk>> get_chunk_by_id(const sqlite::Connection& connection,
                                                   const std::string& id) {
  auto statement = sqlite::Statement::prepare_cached(
      connection,
      "SELECT id, source_id, ord, text, heading_path, page, bbox, summary, notebook_id FROM "
      "chunks WHERE id = ?1");
  if (!statement) return base::unexpected("prep: " + statement.error());
  if (auto bound = statement->bind(1, id); !bound) {
    return base::unexpected("query: " + bound.error());
  }
  auto row = statement->step();
  if (!row) return base::unexpected("row: " + row.error());
  if (!*row) return std::optional<StoredChunk>();
  return stored_chunk_of(*statement);
}

Result<std::optional<StoredChunk>> stored_chunk_of(const sqlite::Statement& row) {
  // A null id means there is no chunk in this row, as an outer join without a match gives, and is
  // not an error.
  if (row.is_null(0)) return std::optional<StoredChunk>();
  auto chunk = read_chunk(row, true);
  if (!chunk) return base::unexpected(std::move(chunk).error());
  StoredChunk stored{std::move(*chunk), std::nullopt};
  // An empty notebook id counts as none, just as RowFacts gives it number 0.
  if (const auto notebook = row.text(8); notebook && !notebook->empty()) {
    stored.notebook_id = std::string(*notebook);
  }
  return std::optional<StoredChunk>(std::move(stored));
}

std::vector<std::string> collect_first_column_texts(sqlite::Statement& statement) {
  std::vector<std::string> texts;
  while (true) {
    const auto row = statement.step();
    // A failed step ends the loop just as the last row does, so the caller gets the texts read so
    // far and no error. Values that are not text are skipped.
    if (!row || !*row) break;
    if (const auto text = statement.text(0)) texts.emplace_back(*text);
  }
  return texts;
}

}  // namespace toolkit::store_sqlite
