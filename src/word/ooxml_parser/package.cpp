/*
 * Takes the document, numbering, style and relationship texts out of a zip package or a Flat-OPC
 * text and passes them to assemble_document. Both routes fill a Parts array with the document at
 * index 0; only that part is required, the others may be absent. The zip route reads the document
 * first and then the rest. The flat route tries a plain text scan, then an XML tree, and finally
 * takes the whole text as the document.
 */
#include <array>

#include "base/utf.hpp"
#include "base/zip.hpp"
#include "platform/platform.hpp"
#include "word/ooxml_parser/ooxml_parser.hpp"
#include "word/ooxml_resources/xml_tree.hpp"

namespace ooxml_parser {

namespace {

using ooxml_resources::Ns;
using ooxml_resources::XmlTree;

// Caps on what a package may make us hold: the file, its entries, one inflated part, all
// inflated parts.
constexpr size_t kMaxFileBytes = size_t{512} << 20;
// The file cap alone does not bound memory, since deflated data can grow about a thousandfold: one
// entry may inflate to 256 MiB and all of them together to 512 MiB.
constexpr base::zip::Limits kZipLimits{.max_entries = 65535,
                                       .max_entry_bytes = uint64_t{256} << 20,
                                       .max_total_bytes = uint64_t{512} << 20};

// The order is fixed: assemble passes indexes 1 to 3 on as numbering, styles and relationships,
// and kFlatNames uses the same indexes.
constexpr std::array<const char*, 4> kEntryNames = {
    "word/document.xml", "word/numbering.xml", "word/styles.xml", "word/_rels/document.xml.rels"};

// The texts are owned here, and nullopt marks an absent part, which differs from a part that is
// present but empty.
struct Parts {
  std::array<std::optional<std::string>, 4> texts;
};

// The caller must have set texts[0], which is dereferenced unchecked and moved from. The other
// parts are passed as views into `parts`, so it has to live until the call returns.
base::expected<OoxmlDocument, OoxmlError> assemble(Parts& parts) {
  auto view = [&](size_t i) -> std::optional<std::string_view> {
    if (!parts.texts[i]) return std::nullopt;
    return std::string_view(*parts.texts[i]);
  };
  return assemble_document(std::move(*parts.texts[0]), view(1), view(2), view(3));
}

OoxmlError fail(std::string message) { return OoxmlError{std::move(message)}; }

// Has three outcomes: an error, an empty optional when the archive has no such entry, and the
// entry's text. Whether absence is an error is left to the caller.
base::expected<std::optional<std::string>, OoxmlError> read_entry(base::zip::Archive& archive,
                                                                  const char* name) {
  using Kind = base::zip::Error::Kind;
  auto index = archive.find(name);
  // The outer test is for a failed lookup, the inner one on the next line for an entry that is not
  // there.
  if (!index) return base::unexpected(fail("zip entry error: " + index.error().message));
  if (!*index) return std::optional<std::string>();
  auto out = archive.read(**index);
  if (!out) {
    // The error kind selects the message: trouble opening the entry is told apart from trouble
    // reading it, and both size limits give a text that names the entry.
    switch (out.error().kind) {
      case Kind::kOpenEntry:
        return base::unexpected(fail("zip entry error: " + out.error().message));
      case Kind::kEntryTooLarge:
      case Kind::kTotalTooLarge:
        return base::unexpected(
            fail(std::string("zip entry read error: ") + name + " inflates beyond the size limit"));
      default:
        return base::unexpected(fail("zip entry read error: " + out.error().message));
    }
  }
  // Checked for the whole part before parsing, so a part stored in UTF-16 is refused here.
  if (!base::utf::valid(*out)) {
    return base::unexpected(
        fail(std::string("zip entry read error: ") + name + " is not valid UTF-8"));
  }
  return std::optional<std::string>(std::move(*out));
}

// The source text of the element at `begin`, from its "<" to the end of its end tag.
std::string_view element_source(std::string_view text, size_t begin) {
  // Counts the open elements, so `begin` must lie on a start tag. For <a><b/></a> the depth goes
  // 1, 1, 0, and the slice ends where it returns to 0.
  size_t depth = 0;
  size_t i = begin;
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    // Comments, CDATA sections and processing instructions are jumped over whole, because they may
    // hold text that looks like tags; a "</a>" inside a comment would otherwise lower the depth.
    if (text.compare(i, 4, "<!--") == 0) {
      const size_t e = text.find("-->", i + 4);
      if (e == std::string_view::npos) break;
      i = e + 3;
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      const size_t e = text.find("]]>", i + 9);
      if (e == std::string_view::npos) break;
      i = e + 3;
    } else if (text.compare(i, 2, "<?") == 0) {
      const size_t e = text.find("?>", i + 2);
      if (e == std::string_view::npos) break;
      i = e + 2;
    } else {
      const bool closing = i + 1 < text.size() && text[i + 1] == '/';
      size_t j = i + 1;
      // Holds the open quote character while inside an attribute value, so that the ">" in a="x>y"
      // does not end the tag.
      char quote = 0;
      while (j < text.size() && (quote || text[j] != '>')) {
        if (quote) {
          if (text[j] == quote) quote = 0;
        } else if (text[j] == '"' || text[j] == '\'') {
          quote = text[j];
        }
        ++j;
      }
      if (j >= text.size()) break;
      // A self-closing tag leaves the depth alone. If the element at `begin` is one, the depth is
      // still 0 and the slice ends with that tag.
      const bool empty = !closing && text[j - 1] == '/';
      if (closing) {
        --depth;
      } else if (!empty) {
        ++depth;
      }
      i = j + 1;
      if (depth == 0) return text.substr(begin, i - begin);
    }
  }
  // Reached when the text ends before the element does; the rest of the text is then the result.
  return text.substr(begin);
}

// Flat-OPC part names begin with a slash, unlike zip entry names; the order is that of
// kEntryNames.
constexpr std::array<std::string_view, 4> kFlatNames = {"/word/document.xml", "/word/numbering.xml",
                                                        "/word/styles.xml",
                                                        "/word/_rels/document.xml.rels"};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Finds the parts by searching for tags with the literal prefix pkg, without building a tree. A
// part that does not fit the pattern is skipped, and a result without a document sends
// parse_flat_opc on to the tree.
Parts scan_flat_parts(std::string_view text) {
  Parts parts;
  size_t pos = 0;
  while (true) {
    const size_t open = text.find("<pkg:part", pos);
    if (open == std::string_view::npos) break;
    const size_t tag_end = text.find('>', open);
    if (tag_end == std::string_view::npos) break;
    const size_t close = text.find("</pkg:part>", tag_end);
    if (close == std::string_view::npos) {
      pos = open + 11;
      continue;
    }
    // Moved past the part before its content is examined, so that each `continue` below goes on
    // with the next part.
    pos = close + 11;
    const std::string_view body = text.substr(tag_end + 1, close - tag_end - 1);
    const std::string_view tag = text.substr(open, tag_end - open);
    // Parts such as images carry pkg:binaryData instead and are passed over.
    const size_t data = body.find("<pkg:xmlData");
    if (data == std::string_view::npos) continue;
    const size_t data_open_end = body.find('>', data);
    if (data_open_end == std::string_view::npos) continue;
    const size_t data_close = body.find("</pkg:xmlData>", data_open_end);
    if (data_close == std::string_view::npos) continue;
    // White space around the content is trimmed, and a part with nothing else in it counts as
    // absent.
    std::string_view content = body.substr(data_open_end + 1, data_close - data_open_end - 1);
    while (!content.empty() && is_ascii_space(content.front())) content.remove_prefix(1);
    while (!content.empty() && is_ascii_space(content.back())) content.remove_suffix(1);
    if (content.empty()) continue;
    const size_t name_at = tag.find("pkg:name=");
    if (name_at == std::string_view::npos || name_at + 9 >= tag.size()) continue;
    // "pkg:name=" is 9 characters long, so the quote stands at offset 9 and the name starts at 10.
    // Either quote character will do, but the same one must close the name.
    const char quote = tag[name_at + 9];
    if (quote != '"' && quote != '\'') continue;
    const size_t name_end = tag.find(quote, name_at + 10);
    if (name_end == std::string_view::npos) continue;
    const std::string_view name = tag.substr(name_at + 10, name_end - name_at - 10);
    for (size_t i = 0; i < kFlatNames.size(); ++i) {
      // The content is copied out of `text`; if a name occurs twice, the later part replaces the
      // earlier.
      if (name == kFlatNames[i]) parts.texts[i] = std::string(content);
    }
  }
  return parts;
}

// Matches by namespace and not by prefix, so a package that binds another prefix is found as well.
// `text` must be the very string the tree was parsed from, because the result is cut from it by
// source offset.
std::optional<std::string> tree_part(const XmlTree& t, std::string_view text,
                                     std::string_view name) {
  for (uint32_t c = t.first_child(0); c != XmlTree::kNone; c = t.next_sibling(c)) {
    if (!t.is(c, Ns::pkg, "part")) continue;
    auto n = t.attr(c, Ns::pkg, "name");
    if (!n || *n != name) continue;
    const uint32_t data = t.child(c, Ns::pkg, "xmlData");
    // The first part with the name decides; if it has no XML data, no further part is tried.
    if (data == XmlTree::kNone) return std::nullopt;
    const uint32_t first = t.first_child(data);
    if (first == XmlTree::kNone) return std::nullopt;
    return std::string(element_source(text, t.source_offset(first)));
  }
  return std::nullopt;
}

}  // namespace

base::expected<OoxmlDocument, OoxmlError> parse_docx(const std::string& path) {
  auto bytes = platform::read_file(path, kMaxFileBytes);
  if (!bytes) return base::unexpected(fail("I/O error: " + bytes.error()));
  return parse_docx_bytes(*bytes);
}

base::expected<OoxmlDocument, OoxmlError> parse_docx_bytes(std::string_view bytes) {
  auto archive = base::zip::Archive::open(bytes, kZipLimits);
  if (!archive) return base::unexpected(fail("zip error: " + archive.error().message));
  // The document is read first, so a package without one is reported before the other parts are
  // looked at.
  auto document = read_entry(*archive, kEntryNames[0]);
  if (!document) return base::unexpected(std::move(document).error());
  if (!*document) return base::unexpected(fail("word/document.xml not found"));
  return assemble_package(*archive, std::move(**document));
}

base::expected<OoxmlDocument, OoxmlError> assemble_package(base::zip::Archive& archive,
                                                           std::string document) {
  Parts parts;
  parts.texts[0] = std::move(document);
  // Starts at 1 because the document came from the caller. An absent part stays nullopt, but one
  // that cannot be read fails the whole call.
  for (size_t i = 1; i < kEntryNames.size(); ++i) {
    auto entry = read_entry(archive, kEntryNames[i]);
    if (!entry) return base::unexpected(std::move(entry).error());
    parts.texts[i] = std::move(entry).value();
  }
  return assemble(parts);
}

base::expected<OoxmlDocument, OoxmlError> parse_flat_opc(std::string_view xml) {
  // Text without this literal is taken as bare document XML at once, which spares the scan and the
  // tree.
  if (xml.find("pkg:package") == std::string_view::npos) {
    return assemble_document(std::string(xml), std::nullopt, std::nullopt, std::nullopt);
  }
  if (xml.find("<pkg:package") != std::string_view::npos) {
    Parts parts = scan_flat_parts(xml);
    // Without a document part from the scan, its other finds are dropped and the tree starts
    // afresh.
    if (parts.texts[0]) return assemble(parts);
  }
  // Needed when the package uses another prefix or its tags escape the plain scan. Text that is
  // not well formed ends here with the parser's error.
  auto tree = XmlTree::parse(xml, /*refuse_doctype=*/true);
  if (!tree) return base::unexpected(fail(tree.error()));
  if (tree->size() > 0 && tree->is(0, Ns::pkg, "package")) {
    Parts parts;
    for (size_t i = 0; i < kFlatNames.size(); ++i)
      parts.texts[i] = tree_part(*tree, xml, kFlatNames[i]);
    if (parts.texts[0]) return assemble(parts);
  }
  // The literal occurred somewhere, but no document part came out of a package, so the whole text
  // is tried as the document.
  return assemble_document(std::string(xml), std::nullopt, std::nullopt, std::nullopt);
}

base::expected<OoxmlDocument, OoxmlError> parse_flat_opc_taken(std::string xml) {
  // Only bare XML gains from ownership; the parts of a package are copied out of the text in any
  // case.
  if (xml.find("pkg:package") == std::string::npos) {
    return assemble_document(std::move(xml), std::nullopt, std::nullopt, std::nullopt);
  }
  return parse_flat_opc(xml);
}

}  // namespace ooxml_parser
