/*
 * Reads the whole text once, copying entry lines into the dictionary's own text pool and setting
 * matrix rows aside as views. After the scan it adds the fixed character model, turns the rows
 * into cells, then validates the model before building the search structures. A failed step
 * returns an error instead of a partial dictionary.
 */
#include "lint/analyser/text_dictionary.hpp"

#include <new>
#include <stdexcept>

#include "lint/analyser/builders.hpp"
#include "lint/analyser/source_text.hpp"

namespace analyser {
namespace {

const auto kBad = base::unexpected(Error::InvalidDictionary);

Result<Dictionary> parse(std::string_view text) {
  Dictionary d;
  // Entries hold views into this pool, so it must never reallocate. A line's surface and feature
  // are no longer than the line, and the 3 extra bytes hold "UNK".
  d.text_pool.reserve(text.size() + 3);
  std::vector<std::string_view> rows;
  uint64_t owed = 0, r_size = 0, c_size = 0;
  bool matrix_seen = false;
  auto scan = for_each_line(text, [&](std::string_view line) -> Result<void> {
    if (line[0] == '#') return {};
    // Owed rows are taken before the keyword is looked at, so an "entry" line among them fails
    // later as a number. Comment and blank lines don't count as rows.
    if (owed > 0) {
      rows.push_back(line);
      --owed;
      return {};
    }
    FieldSplitter fields(line, '\t');
    std::string_view kind;
    fields.next(kind);
    if (kind == "entry") {
      auto e = parse_lexicon_row(fields);
      if (!e) return base::unexpected(e.error());
      std::vector<char>& pool = d.text_pool;
      const size_t at = pool.size();
      pool.insert(pool.end(), e->surface.begin(), e->surface.end());
      // Replacing byte for byte keeps the length, which the feature view below relies on.
      for (char c : e->feature) pool.push_back(c == '\t' ? ',' : c);
      e->surface = {pool.data() + at, e->surface.size()};
      e->feature = {pool.data() + at + e->surface.size(), e->feature.size()};
      d.entries.push_back(*e);
      return {};
    }
    if (kind == "matrix") {
      std::string_view a, b;
      if (!fields.next(a) || !fields.next(b)) return kBad;
      auto r = parse_number<uint64_t>(a);
      if (!r) return base::unexpected(r.error());
      auto c = parse_number<uint64_t>(b);
      if (!c) return base::unexpected(c.error());
      r_size = owed = *r;
      c_size = *c;
      matrix_seen = true;
      return {};
    }
    return kBad;
  });
  if (!scan) return base::unexpected(scan.error());
  if (!matrix_seen || owed > 0 || d.entries.empty()) return kBad;

  // The shared "UNK" text and the one category cover every character.
  const size_t at = d.text_pool.size();
  d.text_pool.insert(d.text_pool.end(), {'U', 'N', 'K'});
  d.unknown_entries.push_back({0, {d.text_pool.data() + at, 3}, 10000, 0, 0});
  d.char_definition.categories.push_back({"DEFAULT", 0, false, false});
  derive_char_tables(d.char_definition);

  // Dividing first keeps the product from wrapping. A smaller size that still can't be reserved
  // throws, and the loader turns that into OutOfMemory.
  if (c_size != 0 && r_size > (uint64_t{1} << 62) / c_size) {
    return base::unexpected(Error::OutOfMemory);
  }
  std::vector<int16_t> cells;
  cells.reserve(r_size * c_size);
  for (std::string_view row : rows) {
    FieldSplitter fields(row, '\t');
    std::string_view f;
    uint64_t n = 0;
    while (fields.next(f)) {
      auto v = parse_number<int16_t>(f);
      if (!v) return base::unexpected(v.error());
      cells.push_back(*v);
      ++n;
    }
    if (n != c_size) return kBad;
  }
  // Catches a repeated matrix line: two 2 by 2 blocks give 8 cells where 4 are expected.
  if (cells.size() != r_size * c_size) return kBad;
  d.matrix.right_count = r_size;
  d.matrix.left_count = c_size;
  d.matrix.costs = LeArray<int16_t>(std::move(cells));
  // Ids outside the matrix, or an empty matrix, would be read out of bounds by the lattice.
  if (auto v = validate_model(d); !v) return base::unexpected(v.error());
  if (auto v = build_search_structures(d); !v) return base::unexpected(v.error());
  return d;
}

}  // namespace

Result<Dictionary> load_text_dictionary(const std::string& path) {
  auto text = read_file_alloc(path);
  if (!text) return base::unexpected(text.error());
  try {
    return parse(*text);
  } catch (const std::bad_alloc&) {
    return base::unexpected(Error::OutOfMemory);
  } catch (const std::length_error&) {
    return base::unexpected(Error::OutOfMemory);
  }
}

}  // namespace analyser
