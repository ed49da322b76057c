/*
 * Turns four source texts into one Dictionary, stopping at the first error. The character
 * definition comes first, because each unknown-word row is resolved to a category number by name;
 * the lexicon, the unknown words and the matrix follow. Kept texts go into one pool that must
 * never grow past its reserved size, since the entries hold views into it. After the bar entry is
 * settled, the model is validated, its ids are renumbered if the matrix is large, and the search
 * structures are built last from the final ids. Allocation failures leave as Error::OutOfMemory
 * instead of exceptions.
 */
#include "lint/analyser/compiler.hpp"

#include <new>
#include <stdexcept>

#include "lint/analyser/builders.hpp"
#include "lint/analyser/source_text.hpp"

namespace analyser {
namespace {

// IPADIC's horizontal bar, which the lexicon must always hold.
constexpr std::string_view kBarSurface = "\xE2\x80\x95";
constexpr std::string_view kBarFeature = "記号,一般,*,*,*,*,―,―,―";

// Copies `s` into the pool, whose capacity was reserved up front so views stay valid.
std::string_view keep(std::vector<char>& pool, std::string_view s) {
  // The offset is taken before the insert and turned into a pointer after it: with 3 bytes in the
  // pool, keeping "ab" gives a view of bytes 3 and 4.
  const size_t at = pool.size();
  pool.insert(pool.end(), s.begin(), s.end());
  return {pool.data() + at, s.size()};
}

// A category's number is its position in the list, and the first of two equal names wins. While
// the character definition is still being read, this finds only the categories defined on earlier
// lines.
Result<uint32_t> find_category(const CharDefinition& def, std::string_view name) {
  for (uint32_t i = 0; i < def.categories.size(); ++i) {
    if (def.categories[i].name == name) return i;
  }
  return base::unexpected(Error::InvalidDictionary);
}

// The prefix is optional, so the upper bound of "0x30..39" is read as hexadecimal too. Only a
// lower-case x counts.
Result<uint32_t> parse_code_point(std::string_view s) {
  if (s.size() >= 2 && s.substr(0, 2) == "0x") s.remove_prefix(2);
  return parse_number<uint32_t>(s, 16);
}

// A line that starts with "0x" maps code points to categories; any other line but a comment
// defines a category. Reading line[0] relies on for_each_line passing no empty line.
Result<void> parse_char_definition(std::string_view text, CharDefinition& def) {
  return for_each_line(text, [&](std::string_view line) -> Result<void> {
    if (line[0] == '#') return {};
    WordSplitter words(line);
    std::string_view first;
    words.next(first);
    if (line.substr(0, 2) == "0x") {
      std::string_view lo = first, hi;
      const size_t dots = first.find("..");
      // "0x30..0x39" splits into "0x30" and "0x39". In "0x1..0x2..0x3" the upper part still holds
      // dots and is refused.
      if (dots != std::string_view::npos) {
        lo = first.substr(0, dots);
        hi = first.substr(dots + 2);
        if (hi.find("..") != std::string_view::npos) {
          return base::unexpected(Error::InvalidDictionary);
        }
      }
      auto a = parse_code_point(lo);
      if (!a) return base::unexpected(a.error());
      // Without dots the range is one code point: 0x4E00 becomes first 0x4E00, end 0x4E01.
      uint32_t last = *a;
      if (dots != std::string_view::npos) {
        auto b = parse_code_point(hi);
        if (!b) return base::unexpected(b.error());
        last = *b;
      }
      // A last code point of 0xFFFFFFFF would wrap the exclusive end.
      if (last < *a || last == kNone) return base::unexpected(Error::InvalidDictionary);
      CharRange range{*a, last + 1, {}};
      std::string_view name;
      // Names are read up to a word that begins with '#', so "KANJI # comment" yields one
      // category. Their order is kept, because the first one decides the invoke flag of the range.
      while (words.next(name) && name[0] != '#') {
        auto c = find_category(def, name);
        if (!c) return base::unexpected(c.error());
        range.categories.push_back(*c);
      }
      if (range.categories.empty()) return base::unexpected(Error::InvalidDictionary);
      def.ranges.push_back(std::move(range));
      return {};
    }
    // The three words are the invoke flag, the group flag and the length; words after them are
    // ignored.
    std::string_view invoke, group, length;
    if (!words.next(invoke) || !words.next(group) || !words.next(length)) {
      return base::unexpected(Error::InvalidDictionary);
    }
    if ((invoke != "0" && invoke != "1") || (group != "0" && group != "1")) {
      return base::unexpected(Error::InvalidDictionary);
    }
    auto len = parse_number<uint64_t>(length);
    if (!len) return base::unexpected(len.error());
    def.categories.push_back({std::string(first), *len, invoke == "1", group == "1"});
    return {};
  });
}

// The row's fields are views into `text`, so surface and feature are both copied before the entry
// is stored. Duplicate surfaces each keep their own entry, in source order.
Result<void> parse_lexicon(std::string_view text, Dictionary& dict) {
  auto r = for_each_line(text, [&](std::string_view line) -> Result<void> {
    FieldSplitter fields(line, ',');
    auto e = parse_lexicon_row(fields);
    if (!e) return base::unexpected(e.error());
    e->surface = keep(dict.text_pool, e->surface);
    e->feature = keep(dict.text_pool, e->feature);
    dict.entries.push_back(*e);
    return {};
  });
  return r;
}

// IPADIC's horizontal bar must always be a word. Its context ids (5) exist only in a matrix of
// IPADIC's shape; a smaller matrix would be read out of bounds, so it goes without.
void add_bar_entry(Dictionary& dict) {
  for (const LexiconEntry& e : dict.entries) {
    if (e.surface == kBarSurface) return;
  }
  if (dict.matrix.left_count > 5 && dict.matrix.right_count > 5) {
    // Both strings are literals that live as long as the program, so they need no room in the
    // pool.
    dict.entries.push_back({kBarSurface, kBarFeature, 4769, 5, 5});
  }
}

// These rows have the shape of lexicon rows, with a category name where the surface would be. The
// name becomes a number, so only the feature text is kept.
Result<void> parse_unknown(std::string_view text, Dictionary& dict) {
  return for_each_line(text, [&](std::string_view line) -> Result<void> {
    FieldSplitter fields(line, ',');
    auto e = parse_lexicon_row(fields);
    if (!e) return base::unexpected(e.error());
    auto c = find_category(dict.char_definition, e->surface);
    if (!c) return base::unexpected(c.error());
    dict.unknown_entries.push_back(
        {*c, keep(dict.text_pool, e->feature), e->cost, e->left_id, e->right_id});
    return {};
  });
}

// The first line gives the right count, then the left count; each later line sets one cell. Cells
// that are not listed stay 0, and a cell listed twice keeps its last cost.
Result<void> parse_matrix(std::string_view text, ConnectionMatrix& m) {
  bool header = true;
  std::vector<int16_t> costs;
  auto r = for_each_line(text, [&](std::string_view line) -> Result<void> {
    WordSplitter words(line);
    std::string_view a, b, c;
    if (header) {
      header = false;
      if (!words.next(a) || !words.next(b)) return base::unexpected(Error::InvalidDictionary);
      auto rc = parse_number<uint64_t>(a);
      if (!rc) return base::unexpected(rc.error());
      auto lc = parse_number<uint64_t>(b);
      if (!lc) return base::unexpected(lc.error());
      // Dividing avoids a product that wraps: 4294967296 times 4294967296 would come out as 0 in
      // 64 bits. The test for zero keeps the division defined. A smaller product that still cannot
      // be allocated throws below and is caught in compile_raw_dictionary.
      if (*lc != 0 && *rc > (uint64_t{1} << 63) / *lc) {
        return base::unexpected(Error::OutOfMemory);
      }
      m.right_count = *rc;
      m.left_count = *lc;
      costs.assign(*rc * *lc, 0);
      return {};
    }
    if (!words.next(a) || !words.next(b) || !words.next(c)) {
      return base::unexpected(Error::InvalidDictionary);
    }
    auto right = parse_number<uint64_t>(a);
    if (!right) return base::unexpected(right.error());
    auto left = parse_number<uint64_t>(b);
    if (!left) return base::unexpected(left.error());
    auto cost = parse_number<int16_t>(c);
    if (!cost) return base::unexpected(cost.error());
    // Checked before the write, as the index below is not checked again.
    if (*right >= m.right_count || *left >= m.left_count) {
      return base::unexpected(Error::InvalidDictionary);
    }
    // One row per left id: with 2 right ids and 3 left ids, right 1 and left 2 give cell 2 * 2 + 1
    // = 5.
    costs[*left * m.right_count + *right] = *cost;
    return {};
  });
  if (!r) return r;
  // Still set only when there was no line at all, hence no counts.
  if (header) return base::unexpected(Error::InvalidDictionary);
  m.costs = LeArray<int16_t>(std::move(costs));
  return {};
}

Result<Dictionary> compile(std::string_view lexicon, std::string_view matrix,
                           std::string_view char_def, std::string_view unk_def) {
  Dictionary dict;
  CharDefinition& def = dict.char_definition;
  if (auto r = parse_char_definition(char_def, def); !r) return base::unexpected(r.error());
  bool has_default = false;
  // The name DEFAULT must exist, but it may stand at any position in the list.
  for (const CharCategory& c : def.categories) has_default = has_default || c.name == "DEFAULT";
  if (!has_default) return base::unexpected(Error::InvalidDictionary);
  derive_char_tables(def);

  // Every kept text is a slice of these two sources, so this bounds the pool.
  dict.text_pool.reserve(lexicon.size() + unk_def.size());
  if (auto r = parse_lexicon(lexicon, dict); !r) return base::unexpected(r.error());
  if (auto r = parse_unknown(unk_def, dict); !r) return base::unexpected(r.error());
  if (auto r = parse_matrix(matrix, dict.matrix); !r) return base::unexpected(r.error());
  // Needs the lexicon, to look for an existing bar, and the matrix counts, to see whether the
  // bar's ids fit. It runs before validation so that the added entry is checked like the others.
  add_bar_entry(dict);
  // Ids outside the matrix or a dictionary without unknown words would break the lattice.
  if (auto r = validate_model(dict); !r) return base::unexpected(r.error());
  // A small matrix stays in the cache whatever the order of its ids.
  if (dict.matrix.costs.size() >= kRenumberMinCells) renumber_connection_ids(dict);
  if (auto r = build_search_structures(dict); !r) return base::unexpected(r.error());
  // Moving the dictionary out hands over the pool's buffer itself, so the views in the entries
  // stay valid.
  return dict;
}

}  // namespace

Result<Dictionary> compile_raw_dictionary(std::string_view lexicon, std::string_view matrix,
                                          std::string_view char_def, std::string_view unk_def) {
  // Sizes taken from the source texts can exceed what a vector may hold or what memory allows;
  // both exceptions become the same error value.
  try {
    return compile(lexicon, matrix, char_def, unk_def);
  } catch (const std::bad_alloc&) {
    return base::unexpected(Error::OutOfMemory);
  } catch (const std::length_error&) {
    return base::unexpected(Error::OutOfMemory);
  }
}

Result<Dictionary> load_raw_dictionary(const std::string& lexicon_path,
                                       const std::string& matrix_path,
                                       const std::string& char_def_path,
                                       const std::string& unk_def_path) {
  // The file buffers live until this function returns, which covers the whole compilation.
  auto lexicon = read_file_alloc(lexicon_path);
  if (!lexicon) return base::unexpected(lexicon.error());
  auto matrix = read_file_alloc(matrix_path);
  if (!matrix) return base::unexpected(matrix.error());
  auto char_def = read_file_alloc(char_def_path);
  if (!char_def) return base::unexpected(char_def.error());
  auto unk_def = read_file_alloc(unk_def_path);
  if (!unk_def) return base::unexpected(unk_def.error());
  return compile_raw_dictionary(*lexicon, *matrix, *char_def, *unk_def);
}

}  // namespace analyser
