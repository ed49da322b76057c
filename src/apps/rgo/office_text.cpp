/*
 * Extracts plain text from Word, Excel and PowerPoint files, which are zip archives of XML parts.
 * office_text() opens the archive under fixed size limits and picks the extractor for the format.
 * The extractors read and parse one part at a time and append its text: paragraphs end in a line
 * feed, cells are separated by tabs and rows end in a line feed. The first part that cannot be
 * read or parsed ends the extraction with an error text.
 */
#include "apps/rgo/office_text.hpp"

#include <algorithm>
#include <pugixml.hpp>
#include <vector>

#include "base/zip.hpp"

namespace rgo {

namespace {

// Inflated bytes actually read: per part and for the whole file.
constexpr base::zip::Limits kZipLimits{.max_entries = 65535,
                                       .max_entry_bytes = uint64_t{256} << 20,
                                       .max_total_bytes = uint64_t{1} << 30};
// Applies to slides as well as sheets, since numbered_parts() serves both.
constexpr size_t kMaxSheets = 4096;

using Zip = base::zip::Archive;

// Turns archive errors into short texts that name the part. A failed lookup and an absent name are
// both reported as missing.
base::expected<std::string, std::string> read_entry(Zip& zip, const std::string& name) {
  using Kind = base::zip::Error::Kind;
  auto index = zip.find(name);
  if (!index || !*index) return base::unexpected("missing part " + name);
  auto out = zip.read(**index);
  if (!out) {
    switch (out.error().kind) {
      case Kind::kEntryTooLarge:
      case Kind::kTotalTooLarge:
        return base::unexpected("part too large: " + name);
      case Kind::kOpenEntry:
        return base::unexpected("missing part " + name);
      default:
        return base::unexpected("cannot inflate " + name);
    }
  }
  return std::move(*out);
}

// Drops the namespace prefix, so "w:t" and "a:t" both read as "t". The view points into the node's
// name and must not outlive the document.
std::string_view local_name(const char* qualified) {
  std::string_view n(qualified);
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Walks the tree without recursion: text under `text_tag`, a tab for `tab`, a line feed for
// `br`/`cr` and after each `para_tag` element.
void collect_text(const pugi::xml_node& root, std::string_view text_tag, std::string_view para_tag,
                  std::string& out) {
  // Starts below `root`, so neither root's own tag nor its siblings are looked at.
  pugi::xml_node node = root.first_child();
  while (node) {
    const std::string_view name = local_name(node.name());
    const bool element = node.type() == pugi::node_element;
    if (element && name == text_tag) {
      out += node.text().get();
    } else if (element && name == "tab") {
      out += '\t';
    } else if (element && (name == "br" || name == "cr")) {
      out += '\n';
    } else if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    // Closes finished nodes: adds the line feed of a paragraph, then moves to the next sibling or
    // climbs to the parent. Two paragraphs holding "a" and "b" give "a\nb\n", and an empty
    // paragraph still gives its line feed. Reaching `root` ends the walk, which keeps one shared
    // string from running into the next.
    for (;;) {
      if (node.type() == pugi::node_element && !para_tag.empty() &&
          local_name(node.name()) == para_tag) {
        out += '\n';
      }
      if (node.next_sibling()) {
        node = node.next_sibling();
        break;
      }
      node = node.parent();
      if (!node || node == root) return;
    }
  }
}

// The tree lives in the caller's `doc`; the returned pointer refers to it and is used only to tell
// success from failure.
base::expected<pugi::xml_document*, std::string> parse(pugi::xml_document& doc,
                                                       const std::string& xml) {
  const auto result = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default);
  if (!result) return base::unexpected(std::string("malformed XML: ") + result.description());
  return &doc;
}

// Part names like "ppt/slides/slide12.xml" in numeric order.
std::vector<std::string> numbered_parts(const Zip& zip, std::string_view prefix) {
  // Sorting pairs with the number first puts slide2 before slide10, which sorting by name would
  // not.
  std::vector<std::pair<long, std::string>> parts;
  for (size_t i = 0; i < zip.size(); ++i) {
    auto info = zip.info(i);
    if (!info || !info->name) continue;
    std::string_view n(*info->name);
    if (!n.starts_with(prefix) || !n.ends_with(".xml")) continue;
    // The 4 is the length of ".xml". For "ppt/slides/slide12.xml", 22 characters less a prefix of
    // 16 and these 4 leave "12".
    const std::string_view digits = n.substr(prefix.size(), n.size() - prefix.size() - 4);
    // Nine digits at most fit even a 32-bit long, so std::stol below cannot go out of range. Names
    // with anything but digits here are not numbered parts and are passed over.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    parts.emplace_back(std::stol(std::string(digits)), std::string(n));
  }
  std::sort(parts.begin(), parts.end());
  std::vector<std::string> out;
  for (auto& p : parts) out.push_back(std::move(p.second));
  // Cut after sorting, so the parts with the lowest numbers are the ones kept.
  if (out.size() > kMaxSheets) out.resize(kMaxSheets);
  return out;
}

// Reads the main document part only; text held in other parts, such as headers and footers, is not
// included.
base::expected<std::string, std::string> docx_text(Zip& zip) {
  auto xml = read_entry(zip, "word/document.xml");
  if (!xml) return base::unexpected(xml.error());
  pugi::xml_document doc;
  if (auto ok = parse(doc, *xml); !ok) return base::unexpected(ok.error());
  std::string out;
  collect_text(doc, "t", "p", out);
  return out;
}

// Slides follow the number in their part name. An archive without slide parts gives an empty text,
// not an error.
base::expected<std::string, std::string> pptx_text(Zip& zip) {
  std::string out;
  for (const std::string& part : numbered_parts(zip, "ppt/slides/slide")) {
    auto xml = read_entry(zip, part);
    if (!xml) return base::unexpected(xml.error());
    pugi::xml_document doc;
    if (auto ok = parse(doc, *xml); !ok) return base::unexpected(ok.error());
    collect_text(doc, "t", "p", out);
  }
  return out;
}

// The shared strings are loaded before the sheets because cells refer to them by position.
base::expected<std::string, std::string> xlsx_text(Zip& zip) {
  std::vector<std::string> shared;
  // The part is optional: without it the table stays empty and the sheets are still read.
  if (auto shared_part = zip.find("xl/sharedStrings.xml"); shared_part && *shared_part) {
    auto xml = read_entry(zip, "xl/sharedStrings.xml");
    if (!xml) return base::unexpected(xml.error());
    pugi::xml_document doc;
    if (auto ok = parse(doc, *xml); !ok) return base::unexpected(ok.error());
    for (pugi::xml_node si : doc.document_element().children()) {
      if (local_name(si.name()) != "si") continue;
      std::string text;
      collect_text(si, "t", "", text);
      // Stored even when empty, because skipping one would shift the index of each string after
      // it.
      shared.push_back(std::move(text));
    }
  }
  std::string out;
  for (const std::string& part : numbered_parts(zip, "xl/worksheets/sheet")) {
    auto xml = read_entry(zip, part);
    if (!xml) return base::unexpected(xml.error());
    pugi::xml_document doc;
    if (auto ok = parse(doc, *xml); !ok) return base::unexpected(ok.error());
    for (pugi::xml_node data : doc.document_element().children()) {
      if (local_name(data.name()) != "sheetData") continue;
      for (pugi::xml_node row : data.children()) {
        bool first = true;
        for (pugi::xml_node cell : row.children()) {
          if (local_name(cell.name()) != "c") continue;
          std::string value;
          const std::string_view type = cell.attribute("t").value();
          // An inline string has its text in an `is` child, while the other types have their value
          // in `v`.
          if (type == "inlineStr") {
            for (pugi::xml_node is : cell.children()) {
              if (local_name(is.name()) == "is") collect_text(is, "t", "", value);
            }
          } else {
            for (pugi::xml_node v : cell.children()) {
              if (local_name(v.name()) == "v") value = v.text().get();
            }
            // Here `v` holds a zero-based index: "2" picks the third shared string. An index past
            // the table gives an empty cell instead of reading out of bounds.
            if (type == "s") {
              const unsigned long index = std::strtoul(value.c_str(), nullptr, 10);
              value = index < shared.size() ? shared[index] : std::string();
            }
          }
          // The tab goes before each cell but the first, so three cells give "a\tb\tc" with no
          // trailing tab.
          if (!first) out += '\t';
          first = false;
          out += value;
        }
        out += '\n';
      }
    }
  }
  return out;
}

}  // namespace

base::expected<std::string, std::string> office_text(const std::filesystem::path& path,
                                                     OfficeFormat format) {
  auto zip = Zip::open_file(path, kZipLimits);
  if (!zip) return base::unexpected(zip.error().message);
  switch (format) {
    case OfficeFormat::Docx:
      return docx_text(*zip);
    case OfficeFormat::Xlsx:
      return xlsx_text(*zip);
    case OfficeFormat::Pptx:
      return pptx_text(*zip);
  }
  // Reached only by a format value outside the three cases above.
  return base::unexpected(std::string("unknown format"));
}

}  // namespace rgo
