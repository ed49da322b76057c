/*
 * Reads cell texts out of an Office Open XML package, a zip archive of XML parts, by running
 * through the XML events of a part with no tree built. Workbook::open loads the relationships
 * first, since the sheet list names its parts by relationship id, and the shared strings last.
 * Workbook::cells later reads a single sheet and resolves its string indexes against those
 * strings, so they have to be loaded before. Errors travel as plain strings: one in open fails the
 * workbook, one in cells concerns that sheet alone.
 */
#include "toolkit/parsers/xlsx_workbook.hpp"

#include <charconv>
#include <unordered_map>

#include "base/utf.hpp"
#include "base/xml_events.hpp"

namespace toolkit::parsers::xlsx {

namespace {

using base::xml::EventKind;
using base::xml::local_name;
using base::xml::trim_xml_space;

constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
constexpr std::string_view kWorkbookRels = "xl/_rels/workbook.xml.rels";
constexpr uint32_t kMaxRow = 1'048'576;
constexpr uint32_t kMaxColumn = 16'384;

base::expected<std::string, std::string> read_part(base::zip::Archive& archive,
                                                   std::string_view name) {
  // A failed lookup is passed on as the read's error, so the check below covers both steps and
  // puts the part's name in front.
  auto index = archive.locate(name);
  auto text = index ? archive.read_text(*index) : base::unexpected(index.error());
  if (!text) return base::unexpected(std::string(name) + ": " + text.error().message);
  return std::move(*text);
}

std::string fault(std::string_view part, const base::xml::Event& e) {
  return std::string(part) + ": " + std::string(e.name);
}

// Appends a text stretch or a resolved reference.
void append(const base::xml::Event& e, std::string& out) {
  // A reference that cannot be resolved adds nothing.
  if (e.kind == EventKind::kText) {
    out += e.text;
  } else if (auto c = base::xml::resolve_reference(e.name)) {
    base::utf::append(out, *c);
  }
}

struct Relationship {
  std::string type;
  std::string target;
};

base::expected<std::unordered_map<std::string, Relationship>, std::string> relationships(
    std::string_view xml) {
  std::unordered_map<std::string, Relationship> out;
  base::xml::EventReader reader(xml);
  while (true) {
    const base::xml::Event e = reader.next();
    if (e.kind == EventKind::kEndOfInput) return out;
    if (e.kind == EventKind::kError) return base::unexpected(fault(kWorkbookRels, e));
    if ((e.kind != EventKind::kStart && e.kind != EventKind::kEmpty) ||
        local_name(e.name) != "Relationship") {
      continue;
    }
    // Nothing can point to a relationship without an id; of two with the same id the later
    // replaces the earlier.
    const auto id = base::xml::attribute(e.text, "Id");
    if (!id) continue;
    out[base::xml::unescape(*id)] = {
        base::xml::unescape(base::xml::attribute(e.text, "Type").value_or("")),
        base::xml::unescape(base::xml::attribute(e.text, "Target").value_or(""))};
  }
}

// A relationship's target as an entry name: absolute from the package root, else under xl/.
std::string part_name(const std::string& target) {
  // "/xl/worksheets/a.xml" and "worksheets/a.xml" both give "xl/worksheets/a.xml", as entry names
  // have no leading slash.
  if (target.starts_with('/')) return target.substr(1);
  return "xl/" + target;
}

// The texts of the shared strings: the runs of each item joined, phonetic runs left out.
base::expected<std::vector<std::string>, std::string> shared_strings(std::string_view part,
                                                                     std::string_view xml) {
  std::vector<std::string> out;
  base::xml::EventReader reader(xml, base::xml::EventReader::Text::kRaw);
  bool in_item = false;
  bool in_text = false;
  // Above zero inside phonetic runs, whose t elements are reading aids and not part of the string.
  size_t phonetic_depth = 0;
  std::string text;
  while (true) {
    const base::xml::Event e = reader.next();
    const std::string_view local = local_name(e.name);
    switch (e.kind) {
      case EventKind::kEndOfInput:
        return out;
      case EventKind::kError:
        return base::unexpected(fault(part, e));
      case EventKind::kStart:
        if (local == "si") {
          in_item = true;
          text.clear();
        }
        if (local == "rPh") ++phonetic_depth;
        if (local == "t") in_text = in_item && phonetic_depth == 0;
        break;
      case EventKind::kEmpty:
        // An empty item still takes its place, as cells refer to strings by position.
        if (local == "si") out.emplace_back();
        break;
      case EventKind::kEnd:
        if (local == "t") in_text = false;
        if (local == "rPh" && phonetic_depth > 0) --phonetic_depth;
        if (local == "si" && in_item) {
          // The moved-from string is cleared when the next item starts.
          out.push_back(std::move(text));
          in_item = false;
        }
        break;
      case EventKind::kText:
      case EventKind::kReference:
        if (in_text) append(e, text);
        break;
    }
  }
}

// "AB12" as column 28, row 12.
std::optional<std::pair<uint32_t, uint32_t>> cell_reference(std::string_view ref) {
  uint32_t column = 0;
  size_t i = 0;
  // Letters count in base 26 with A as 1: AB is 1 * 26 + 2 = 28. Stopping after three keeps the
  // sum at or below 18,278; a fourth letter is then refused as a bad row number.
  for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z' && i < 3; ++i) {
    column = column * 26 + static_cast<uint32_t>(ref[i] - 'A' + 1);
  }
  uint32_t row = 0;
  const auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
  // Refuses a reference without letters or digits, with anything after the digits, or with a row
  // or column outside the sheet: "12", "AB", "A1x" and "A0" fail.
  if (i == 0 || column > kMaxColumn || ec != std::errc() || end != ref.data() + ref.size() ||
      row == 0 || row > kMaxRow) {
    return std::nullopt;
  }
  return std::pair{column, row};
}

std::optional<uint32_t> row_number(std::string_view text) {
  uint32_t row = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), row);
  if (ec != std::errc() || end != text.data() + text.size() || row == 0 || row > kMaxRow) {
    return std::nullopt;
  }
  return row;
}

std::optional<CellError> error_kind(std::string_view text) {
  static constexpr std::pair<std::string_view, CellError> kErrors[] = {
      {"#DIV/0!", CellError::Div0},  {"#N/A", CellError::NA},
      {"#NAME?", CellError::Name},   {"#NULL!", CellError::Null},
      {"#NUM!", CellError::Num},     {"#REF!", CellError::Ref},
      {"#VALUE!", CellError::Value}, {"#GETTING_DATA", CellError::GettingData}};
  for (const auto& [name, kind] : kErrors) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

// What one c element gathered.
struct RawCell {
  // A view that does not own its characters, so the XML it points into must outlive the cell.
  std::string_view type;
  bool has_value = false;
  std::string value;  // of v
  bool has_inline = false;
  std::string inline_text;  // of is
};

base::expected<CellValue, std::string> cell_value(const RawCell& c,
                                                  const std::vector<std::string>& shared) {
  const std::string_view v = trim_xml_space(c.value);
  // Comes before the has_value test because such a cell keeps its text in is and may have no v.
  if (c.type == "inlineStr") return CellValue(c.has_inline ? c.inline_text : c.value);
  if (!c.has_value) return CellValue();
  if (c.type == "s") {
    size_t index = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), index);
    // Indexes start at 0: with five strings, 0 to 4 are accepted.
    if (ec != std::errc() || end != v.data() + v.size() || index >= shared.size()) {
      return base::unexpected(std::string("shared string index out of range"));
    }
    return CellValue(shared[index]);
  }
  // Uses the untrimmed value, since spaces around a text belong to it.
  if (c.type == "str" || c.type == "d") return CellValue(c.value);
  if (c.type == "b") {
    if (v == "1" || v == "true") return CellValue(true);
    if (v == "0" || v == "false") return CellValue(false);
    return base::unexpected("bad Boolean " + std::string(v));
  }
  if (c.type == "e") {
    if (auto kind = error_kind(v)) return CellValue(*kind);
    return base::unexpected("unknown error value " + std::string(v));
  }
  // A missing type means a number, as n does.
  if (!c.type.empty() && c.type != "n") {
    return base::unexpected("unknown cell type " + std::string(c.type));
  }
  if (v.empty()) return CellValue();
  double number = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
  // Characters left over or a number outside the range of double, such as 1e999, are errors and
  // not rounded.
  if (ec != std::errc() || end != v.data() + v.size()) {
    return base::unexpected("bad number " + std::string(v));
  }
  return CellValue(number);
}

}  // namespace

base::expected<Workbook, std::string> Workbook::open(const std::filesystem::path& path) {
  auto archive = base::zip::Archive::open_file(path);
  if (!archive) return base::unexpected(archive.error().message);
  Workbook book(std::move(*archive));
  // Looked up separately to give an archive without a workbook its own message; other lookup
  // errors come back from read_part.
  auto located = book.archive_.locate(kWorkbookPart);
  if (!located && located.error().kind == base::zip::Error::Kind::kNotFound) {
    return base::unexpected(std::string("Cannot detect file format"));
  }
  auto workbook = read_part(book.archive_, kWorkbookPart);
  if (!workbook) return base::unexpected(workbook.error());
  auto rels_text = read_part(book.archive_, kWorkbookRels);
  if (!rels_text) return base::unexpected(rels_text.error());
  auto rels = relationships(*rels_text);
  if (!rels) return base::unexpected(rels.error());

  base::xml::EventReader reader(*workbook);
  while (true) {
    const base::xml::Event e = reader.next();
    if (e.kind == EventKind::kEndOfInput) break;
    if (e.kind == EventKind::kError) return base::unexpected(fault(kWorkbookPart, e));
    if ((e.kind != EventKind::kStart && e.kind != EventKind::kEmpty) ||
        local_name(e.name) != "sheet") {
      continue;
    }
    Sheet sheet{base::xml::unescape(base::xml::attribute(e.text, "name").value_or("")), {}};
    if (auto id = base::xml::attribute(e.text, "id")) {
      auto rel = rels->find(base::xml::unescape(*id));
      // Only the end of the type is compared, as the address before it can differ. A sheet without
      // such a relationship, such as a chart sheet, is still listed but has no part, and cells
      // refuses it.
      if (rel != rels->end() && rel->second.type.ends_with("/worksheet")) {
        sheet.part = part_name(rel->second.target);
      }
    }
    book.sheets_.push_back(std::move(sheet));
  }
  // The strings part is found by its type, not by a sheet's id. A workbook without one opens with
  // an empty list, which serves as long as no cell refers to it.
  for (const auto& [id, rel] : *rels) {
    if (!rel.type.ends_with("/sharedStrings")) continue;
    const std::string name = part_name(rel.target);
    auto text = read_part(book.archive_, name);
    if (!text) return base::unexpected(text.error());
    auto strings = shared_strings(name, *text);
    if (!strings) return base::unexpected(strings.error());
    book.shared_strings_ = std::move(*strings);
    break;
  }
  return book;
}

// Runs through the sheet's events with flags for where it stands; a cell's text is gathered in raw
// and turned into a value at the end of c.
base::expected<SheetCells, std::string> Workbook::cells(const Sheet& sheet) {
  if (!sheet.part) return base::unexpected(std::string("not a worksheet"));
  auto xml = read_part(archive_, *sheet.part);
  if (!xml) return base::unexpected(xml.error());
  SheetCells out;
  uint64_t text_bytes = 0;
  uint64_t cells = 0;
  base::xml::EventReader reader(*xml, base::xml::EventReader::Text::kRaw);
  // Zero until the first row is seen, so rows without a number start at 1.
  uint32_t row = 0;
  uint32_t next_column = 1;
  uint32_t column = 0;
  bool in_cell = false;
  bool in_value = false;
  bool in_inline = false;
  bool in_inline_text = false;
  size_t phonetic_depth = 0;
  RawCell raw;
  // Saves a lookup in the map for cells that follow in the same row; the number beside it tells
  // when to look again.
  std::vector<std::pair<uint32_t, std::string>>* row_cells = nullptr;  // those of the last row
  uint32_t row_cells_number = 0;
  while (true) {
    const base::xml::Event e = reader.next();
    const std::string_view local = local_name(e.name);
    switch (e.kind) {
      case EventKind::kEndOfInput:
        return out;
      case EventKind::kError:
        return base::unexpected(fault(*sheet.part, e));
      case EventKind::kStart:
      case EventKind::kEmpty: {
        if (local == "row") {
          const auto r = base::xml::attribute(e.text, "r");
          const std::optional<uint32_t> number = r ? row_number(*r) : std::optional(row + 1);
          // Needed for the counted number as well: a row without r after row 1,048,576 passes the
          // limit.
          if (!number || *number > kMaxRow) return base::unexpected(std::string("bad row number"));
          row = *number;
          next_column = 1;
        } else if (local == "c") {
          const auto r = base::xml::attribute(e.text, "r");
          if (r) {
            const auto ref = cell_reference(*r);
            if (!ref) return base::unexpected("bad cell reference " + std::string(*r));
            // The cell's own reference also sets the row and wins over the row element.
            std::tie(column, row) = *ref;
          } else {
            column = next_column;
            if (row == 0) row = 1;
          }
          // Guards the counted column: a cell without a reference after column 16,384 lands on
          // 16,385.
          if (column > kMaxColumn) return base::unexpected(std::string("bad cell reference"));
          next_column = column + 1;
          raw = RawCell{};
          raw.type = base::xml::attribute(e.text, "t").value_or("");
          // An empty c is not entered, so nothing is stored for it, yet it has moved next_column
          // on.
          in_cell = e.kind == EventKind::kStart;
        } else if (in_cell && e.kind == EventKind::kStart) {
          // Text of other children, such as the f of a formula, sets no flag and is dropped, which
          // leaves the cached result.
          if (local == "v") in_value = raw.has_value = true;
          if (local == "is") in_inline = raw.has_inline = true;
          if (local == "rPh") ++phonetic_depth;
          if (local == "t") in_inline_text = in_inline && phonetic_depth == 0;
        }
        break;
      }
      case EventKind::kEnd: {
        if (local == "v") in_value = false;
        if (local == "is") in_inline = false;
        if (local == "t") in_inline_text = false;
        if (local == "rPh" && phonetic_depth > 0) --phonetic_depth;
        if (local != "c" || !in_cell) break;
        in_cell = false;
        auto value = cell_value(raw, shared_strings_);
        if (!value) return base::unexpected(value.error());
        // Empty cells are not stored, so formatted but empty ones do not widen the used range.
        if (std::holds_alternative<std::monostate>(*value)) break;
        std::string text = xlsx_cell_text(*value);
        text_bytes += text.size();
        // Checked while reading, so a sheet past the limits ends here and does not first fill
        // memory.
        if (++cells > kMaxRangeCells || text_bytes > kMaxWorkbookTextBytes) {
          return base::unexpected(std::string("sheet too large"));
        }
        if (row_cells == nullptr || row != row_cells_number) {
          row_cells = &out.rows[row];
          row_cells_number = row;
        }
        row_cells->emplace_back(column, std::move(text));
        out.left = std::min(out.left, column);
        out.right = std::max(out.right, column);
        break;
      }
      case EventKind::kText:
      case EventKind::kReference:
        if (in_value) append(e, raw.value);
        if (in_inline_text) append(e, raw.inline_text);
        break;
    }
  }
}

}  // namespace toolkit::parsers::xlsx
