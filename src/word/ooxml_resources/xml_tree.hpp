// A read-only XML tree with namespace-resolved names, built with pugixml and then kept in its own
// compact records: names, attribute values and character data are views into the parsed text,
// which the tree holds, and pugixml's document is freed once the records stand. Elements are
// numbered in document order; the descendants of element i are exactly the elements i+1 ..
// end(i)-1, so subtree scans are plain index loops and never recurse. Document type declarations
// can be refused, entities other than the predefined ones are never expanded, and element count
// and nesting depth are capped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace ooxml_resources {

enum class Ns : uint8_t { other, w, w14, mc, v, o, r, xml, pkg, rel };

// One element in 32 bytes: a document of many small paragraphs holds millions of them.
struct XmlElement {
  const char* local_data = nullptr;
  uint32_t local_size = 0;
  uint32_t parent = 0;               // kNone for the root element
  uint32_t end = 0;                  // one past the last descendant
  uint32_t first_attribute = 0;      // its attributes run to the next element's first
  uint32_t first_text = UINT32_MAX;  // its first character data child, kNone when it has none
  Ns ns = Ns::other;
  bool no_content = false;  // no child node of any kind
  bool text_first = false;  // the first child node is character data
  std::string_view local() const { return {local_data, local_size}; }
};

struct XmlLimits {
  size_t max_elements = 8'000'000;
  size_t max_depth = 1'000;
};

class XmlTree {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // `refuse_doctype` makes a document type declaration an error; otherwise it is skipped.
  static base::expected<XmlTree, std::string> parse(std::string_view text, bool refuse_doctype,
                                                    XmlLimits limits = {});
  // The same for a text the tree takes over and parses where it lies, without a copy.
  static base::expected<XmlTree, std::string> parse_in_place(std::string text, bool refuse_doctype,
                                                             XmlLimits limits = {});
  XmlTree(XmlTree&&) noexcept;
  XmlTree& operator=(XmlTree&&) noexcept;
  ~XmlTree();

  uint32_t size() const { return static_cast<uint32_t>(elements_.size()); }
  const XmlElement& at(uint32_t i) const { return elements_[i]; }
  bool is(uint32_t i, Ns ns, std::string_view local) const {
    return elements_[i].ns == ns && elements_[i].local() == local;
  }
  uint32_t parent(uint32_t i) const { return elements_[i].parent; }
  uint32_t end(uint32_t i) const { return elements_[i].end; }
  uint32_t first_child(uint32_t i) const { return i + 1 < elements_[i].end ? i + 1 : kNone; }
  uint32_t next_sibling(uint32_t c) const {
    const uint32_t p = elements_[c].parent;
    if (p == kNone) return kNone;
    return elements_[c].end < elements_[p].end ? elements_[c].end : kNone;
  }
  // First child element with that name, kNone when there is none.
  uint32_t child(uint32_t i, Ns ns, std::string_view local) const;
  // Nearest proper ancestor with that name, kNone when there is none.
  uint32_t ancestor(uint32_t i, Ns ns, std::string_view local) const;
  // First descendant with that name, kNone when there is none.
  uint32_t descendant(uint32_t i, Ns ns, std::string_view local) const;

  // The value of the attribute with that namespace and local name; Ns::other with an unprefixed
  // name means an attribute without namespace.
  std::optional<std::string_view> attr(uint32_t i, Ns ns, std::string_view local) const;
  // Attribute (namespace, local name, value) triples in the order written.
  struct Attribute {
    Ns ns;
    std::string_view local;
    std::string_view value;
  };
  std::vector<Attribute> attributes(uint32_t i) const;

  // The text of the element's first child when that child is character data, else empty.
  std::string_view text(uint32_t i) const {
    if (!elements_[i].text_first) return {};
    const StoredText& t = texts_[elements_[i].first_text];
    return {t.data, t.size};
  }
  // True when the element has no child node of any kind (written empty).
  bool no_content(uint32_t i) const { return elements_[i].no_content; }
  // Character data children of the element, in order.
  std::vector<std::string_view> texts(uint32_t i) const;

  // Byte offset of the element's "<" in the parsed text.
  size_t source_offset(uint32_t i) const;

 private:
  // An attribute with its prefix resolved against the scope of its element.
  struct StoredAttribute {
    const char* local_data;
    const char* value_data;
    uint32_t local_size;
    uint32_t value_size;
    Ns ns;             // Ns::other without a prefix
    bool prefixed;     // written with a prefix
    bool declaration;  // binds a namespace prefix (xmlns or xmlns:...)
  };
  XmlTree();
  uint32_t attributes_end(uint32_t i) const {
    return i + 1 < size() ? elements_[i + 1].first_attribute
                          : static_cast<uint32_t>(attributes_.size());
  }
  // Character data, each linked to the next child of the same element that is character data.
  struct StoredText {
    const char* data;
    uint32_t size;
    uint32_t next;  // kNone after the element's last
  };

  std::unique_ptr<std::string> text_;  // the parsed text, which every view points into
  std::vector<XmlElement> elements_;
  std::vector<StoredAttribute> attributes_;
  std::vector<StoredText> texts_;
};

enum class XmlEvent { Start, Empty, End };

// Replays the tree as the events of a streaming reader, in document order: an element without
// any content is one Empty event, any other a Start and an End around its content. Elements for
// which `skip` holds are left out with everything inside them.
template <class Skip, class Visit>
void for_each_event(const XmlTree& tree, Skip&& skip, Visit&& visit) {
  std::vector<uint32_t> open;
  for (uint32_t i = 0; i < tree.size(); ++i) {
    while (!open.empty() && tree.end(open.back()) <= i) {
      visit(XmlEvent::End, open.back());
      open.pop_back();
    }
    if (skip(i)) {
      i = tree.end(i) - 1;
      continue;
    }
    if (tree.no_content(i)) {
      visit(XmlEvent::Empty, i);
    } else {
      visit(XmlEvent::Start, i);
      open.push_back(i);
    }
  }
  while (!open.empty()) {
    visit(XmlEvent::End, open.back());
    open.pop_back();
  }
}

}  // namespace ooxml_resources
