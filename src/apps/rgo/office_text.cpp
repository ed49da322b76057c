#include "apps/rgo/office_text.hpp"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <pugixml.hpp>
#include <vector>

namespace rgo {

namespace {

constexpr zip_uint64_t kEntryCap = 256u << 20;  // inflated bytes actually read per part
constexpr size_t kMaxSheets = 4096;

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

base::expected<std::string, std::string> read_entry(zip_t* zip, const char* name) {
  zip_file_t* f = zip_fopen(zip, name, 0);
  if (f == nullptr) return base::unexpected("missing part " + std::string(name));
  std::string out;
  char buf[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0) {
      zip_fclose(f);
      return base::unexpected("cannot inflate " + std::string(name));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > kEntryCap) {
      zip_fclose(f);
      return base::unexpected("part too large: " + std::string(name));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  zip_fclose(f);
  return out;
}

std::string_view local_name(const char* qualified) {
  std::string_view n(qualified);
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Walks the tree without recursion: text under `text_tag`, a tab for `tab`, a line feed for
// `br`/`cr` and after each `para_tag` element.
void collect_text(const pugi::xml_node& root, std::string_view text_tag, std::string_view para_tag,
                  std::string& out) {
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

base::expected<pugi::xml_document*, std::string> parse(pugi::xml_document& doc,
                                                       const std::string& xml) {
  const auto result = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default);
  if (!result) return base::unexpected(std::string("malformed XML: ") + result.description());
  return &doc;
}

// Part names like "ppt/slides/slide12.xml" in numeric order.
std::vector<std::string> numbered_parts(zip_t* zip, std::string_view prefix) {
  std::vector<std::pair<long, std::string>> parts;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) continue;
    std::string_view n(name);
    if (!n.starts_with(prefix) || !n.ends_with(".xml")) continue;
    const std::string_view digits = n.substr(prefix.size(), n.size() - prefix.size() - 4);
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    parts.emplace_back(std::stol(std::string(digits)), std::string(n));
  }
  std::sort(parts.begin(), parts.end());
  std::vector<std::string> out;
  for (auto& p : parts) out.push_back(std::move(p.second));
  if (out.size() > kMaxSheets) out.resize(kMaxSheets);
  return out;
}

base::expected<std::string, std::string> docx_text(zip_t* zip) {
  auto xml = read_entry(zip, "word/document.xml");
  if (!xml) return base::unexpected(xml.error());
  pugi::xml_document doc;
  if (auto ok = parse(doc, *xml); !ok) return base::unexpected(ok.error());
  std::string out;
  collect_text(doc, "t", "p", out);
  return out;
}

base::expected<std::string, std::string> pptx_text(zip_t* zip) {
  std::string out;
  for (const std::string& part : numbered_parts(zip, "ppt/slides/slide")) {
    auto xml = read_entry(zip, part.c_str());
    if (!xml) return base::unexpected(xml.error());
    pugi::xml_document doc;
    if (auto ok = parse(doc, *xml); !ok) return base::unexpected(ok.error());
    collect_text(doc, "t", "p", out);
  }
  return out;
}

base::expected<std::string, std::string> xlsx_text(zip_t* zip) {
  std::vector<std::string> shared;
  if (zip_name_locate(zip, "xl/sharedStrings.xml", 0) >= 0) {
    auto xml = read_entry(zip, "xl/sharedStrings.xml");
    if (!xml) return base::unexpected(xml.error());
    pugi::xml_document doc;
    if (auto ok = parse(doc, *xml); !ok) return base::unexpected(ok.error());
    for (pugi::xml_node si : doc.document_element().children()) {
      if (local_name(si.name()) != "si") continue;
      std::string text;
      collect_text(si, "t", "", text);
      shared.push_back(std::move(text));
    }
  }
  std::string out;
  for (const std::string& part : numbered_parts(zip, "xl/worksheets/sheet")) {
    auto xml = read_entry(zip, part.c_str());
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
          if (type == "inlineStr") {
            for (pugi::xml_node is : cell.children()) {
              if (local_name(is.name()) == "is") collect_text(is, "t", "", value);
            }
          } else {
            for (pugi::xml_node v : cell.children()) {
              if (local_name(v.name()) == "v") value = v.text().get();
            }
            if (type == "s") {
              const unsigned long index = std::strtoul(value.c_str(), nullptr, 10);
              value = index < shared.size() ? shared[index] : std::string();
            }
          }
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
  int error = 0;
  Zip zip(zip_open(path.c_str(), ZIP_RDONLY, &error));
  if (!zip) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    std::string message = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return base::unexpected(message);
  }
  switch (format) {
    case OfficeFormat::Docx:
      return docx_text(zip.get());
    case OfficeFormat::Xlsx:
      return xlsx_text(zip.get());
    case OfficeFormat::Pptx:
      return pptx_text(zip.get());
  }
  return base::unexpected(std::string("unknown format"));
}

}  // namespace rgo
