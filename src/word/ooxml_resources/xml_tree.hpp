// A read-only XML tree with namespace-resolved names, built on pugixml. Elements are numbered in
// document order; the descendants of element i are exactly the elements i+1 .. end(i)-1, so
// subtree scans are plain index loops and never recurse. Document type declarations can be
// refused, entities other than the predefined ones are never expanded, and element count and
// nesting depth are capped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace pugi {
class xml_document;
struct xml_node_struct;
}  // namespace pugi

namespace ooxml_resources {

enum class Ns : uint8_t { other, w, w14, mc, v, o, r, xml, pkg, rel };

struct XmlElement {
  pugi::xml_node_struct* node = nullptr;
  uint32_t parent = 0;  // kNone for the root element
  uint32_t end = 0;     // one past the last descendant
  uint32_t scope = 0;   // namespace scope that applies to the element's names
  Ns ns = Ns::other;
  std::string_view local;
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
    return elements_[i].ns == ns && elements_[i].local == local;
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
  std::string_view text(uint32_t i) const;
  // True when the element has no child node of any kind (written empty).
  bool no_content(uint32_t i) const;
  // Character data children of the element, in order.
  std::vector<std::string_view> texts(uint32_t i) const;

  // Byte offset of the element's "<" in the parsed text.
  size_t source_offset(uint32_t i) const;

 private:
  struct Scope {
    uint32_t parent;
    std::string_view prefix;
    Ns ns;
  };
  XmlTree();
  Ns resolve(uint32_t scope, std::string_view prefix) const;

  std::unique_ptr<std::string> text_;  // the parsed text, which the nodes point into
  std::unique_ptr<pugi::xml_document> doc_;
  std::vector<XmlElement> elements_;
  std::vector<Scope> scopes_;  // a linked list per element; scope 0 binds "xml"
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
