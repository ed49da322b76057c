#include "word/ooxml_resources/xml_tree.hpp"

#include <algorithm>
#include <pugixml.hpp>
#include <utility>

namespace ooxml_resources {

namespace {

Ns namespace_of(std::string_view uri) {
  struct Known {
    std::string_view uri;
    Ns ns;
  };
  static constexpr Known kKnown[] = {
      {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", Ns::w},
      {"http://schemas.microsoft.com/office/word/2010/wordml", Ns::w14},
      {"http://schemas.openxmlformats.org/markup-compatibility/2006", Ns::mc},
      {"urn:schemas-microsoft-com:vml", Ns::v},
      {"urn:schemas-microsoft-com:office:office", Ns::o},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", Ns::r},
      {"http://www.w3.org/XML/1998/namespace", Ns::xml},
      {"http://schemas.microsoft.com/office/2006/xmlPackage", Ns::pkg},
      {"http://schemas.openxmlformats.org/package/2006/relationships", Ns::rel},
      // Strict Open XML names the same elements and attributes under its own namespaces.
      {"http://purl.oclc.org/ooxml/wordprocessingml/main", Ns::w},
      {"http://purl.oclc.org/ooxml/officeDocument/relationships", Ns::r},
  };
  for (const Known& k : kKnown) {
    if (k.uri == uri) return k.ns;
  }
  return Ns::other;
}

std::pair<std::string_view, std::string_view> split_qname(std::string_view q) {
  const size_t colon = q.find(':');
  if (colon == std::string_view::npos) return {{}, q};
  return {q.substr(0, colon), q.substr(colon + 1)};
}

// Elements of the document, counted once so that the element list is sized once.
size_t count_elements(const pugi::xml_document& doc) {
  size_t count = 0;
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (n.type() == pugi::node_element) ++count;
    if (pugi::xml_node c = n.first_child()) {
      n = c;
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  return count;
}

}  // namespace

XmlTree::XmlTree() = default;
XmlTree::XmlTree(XmlTree&&) noexcept = default;
XmlTree& XmlTree::operator=(XmlTree&&) noexcept = default;
XmlTree::~XmlTree() = default;

base::expected<XmlTree, std::string> XmlTree::parse(std::string_view text, bool refuse_doctype,
                                                    XmlLimits limits) {
  return parse_in_place(std::string(text), refuse_doctype, limits);
}

base::expected<XmlTree, std::string> XmlTree::parse_in_place(std::string text, bool refuse_doctype,
                                                             XmlLimits limits) {
  XmlTree tree;
  tree.text_ = std::make_unique<std::string>(std::move(text));
  tree.doc_ = std::make_unique<pugi::xml_document>();
  unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                     pugi::parse_wconv_attribute | pugi::parse_ws_pcdata;
  if (refuse_doctype) options |= pugi::parse_doctype;
  const pugi::xml_parse_result result = tree.doc_->load_buffer_inplace(
      tree.text_->data(), tree.text_->size(), options, pugi::encoding_utf8);
  if (!result) {
    return base::unexpected(std::string(result.description()) + " at offset " +
                            std::to_string(result.offset));
  }
  tree.scopes_.push_back({kNone, "xml", Ns::xml});
  tree.elements_.reserve(std::min(count_elements(*tree.doc_), limits.max_elements));

  // Pre-order walk with an explicit stack of open elements.
  struct Open {
    uint32_t index;
    pugi::xml_node next_child;
  };
  std::vector<Open> stack;
  auto enter = [&](pugi::xml_node node, uint32_t parent_index) -> bool {
    if (tree.elements_.size() >= limits.max_elements) return false;
    uint32_t scope = parent_index == kNone ? 0 : tree.elements_[parent_index].scope;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view name = a.name();
      if (name == "xmlns") {
        tree.scopes_.push_back({scope, {}, namespace_of(a.value())});
        scope = static_cast<uint32_t>(tree.scopes_.size() - 1);
      } else if (name.starts_with("xmlns:")) {
        tree.scopes_.push_back({scope, name.substr(6), namespace_of(a.value())});
        scope = static_cast<uint32_t>(tree.scopes_.size() - 1);
      }
    }
    XmlElement e;
    e.node = node.internal_object();
    e.parent = parent_index;
    e.scope = scope;
    auto [prefix, local] = split_qname(node.name());
    e.local = local;
    e.ns = tree.resolve(scope, prefix);
    tree.elements_.push_back(e);
    stack.push_back({static_cast<uint32_t>(tree.elements_.size() - 1), node.first_child()});
    return true;
  };
  for (pugi::xml_node top = tree.doc_->first_child(); top; top = top.next_sibling()) {
    if (top.type() == pugi::node_doctype) {
      return base::unexpected(std::string("document type declarations are not allowed"));
    }
    if (top.type() != pugi::node_element) continue;
    if (!enter(top, kNone)) return base::unexpected(std::string("too many XML elements"));
    while (!stack.empty()) {
      Open& open = stack.back();
      pugi::xml_node c = open.next_child;
      while (c && c.type() != pugi::node_element) c = c.next_sibling();
      if (!c) {
        tree.elements_[open.index].end = static_cast<uint32_t>(tree.elements_.size());
        stack.pop_back();
        continue;
      }
      open.next_child = c.next_sibling();
      if (stack.size() >= limits.max_depth) {
        return base::unexpected(std::string("XML elements nested too deeply"));
      }
      if (!enter(c, open.index)) return base::unexpected(std::string("too many XML elements"));
    }
  }
  return tree;
}

Ns XmlTree::resolve(uint32_t scope, std::string_view prefix) const {
  for (uint32_t s = scope; s != kNone; s = scopes_[s].parent) {
    if (scopes_[s].prefix == prefix) return scopes_[s].ns;
  }
  return Ns::other;
}

uint32_t XmlTree::child(uint32_t i, Ns ns, std::string_view local) const {
  for (uint32_t c = first_child(i); c != kNone; c = next_sibling(c)) {
    if (is(c, ns, local)) return c;
  }
  return kNone;
}

uint32_t XmlTree::ancestor(uint32_t i, Ns ns, std::string_view local) const {
  for (uint32_t a = elements_[i].parent; a != kNone; a = elements_[a].parent) {
    if (is(a, ns, local)) return a;
  }
  return kNone;
}

uint32_t XmlTree::descendant(uint32_t i, Ns ns, std::string_view local) const {
  for (uint32_t d = i + 1; d < elements_[i].end; ++d) {
    if (is(d, ns, local)) return d;
  }
  return kNone;
}

std::optional<std::string_view> XmlTree::attr(uint32_t i, Ns ns, std::string_view local) const {
  pugi::xml_node node(elements_[i].node);
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    auto [prefix, name] = split_qname(a.name());
    if (name != local) continue;
    const Ns attr_ns = prefix.empty() ? Ns::other : resolve(elements_[i].scope, prefix);
    if (attr_ns == ns && (ns != Ns::other || prefix.empty())) return std::string_view(a.value());
  }
  return std::nullopt;
}

std::vector<XmlTree::Attribute> XmlTree::attributes(uint32_t i) const {
  std::vector<Attribute> out;
  pugi::xml_node node(elements_[i].node);
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    auto [prefix, name] = split_qname(a.name());
    if (prefix == "xmlns" || (prefix.empty() && name == "xmlns")) continue;
    out.push_back(
        {prefix.empty() ? Ns::other : resolve(elements_[i].scope, prefix), name, a.value()});
  }
  return out;
}

std::string_view XmlTree::text(uint32_t i) const {
  pugi::xml_node c = pugi::xml_node(elements_[i].node).first_child();
  if (c && (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)) return c.value();
  return {};
}

bool XmlTree::no_content(uint32_t i) const {
  return !pugi::xml_node(elements_[i].node).first_child();
}

std::vector<std::string_view> XmlTree::texts(uint32_t i) const {
  std::vector<std::string_view> out;
  for (pugi::xml_node c = pugi::xml_node(elements_[i].node).first_child(); c;
       c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out.push_back(c.value());
  }
  return out;
}

size_t XmlTree::source_offset(uint32_t i) const {
  const ptrdiff_t name_offset = pugi::xml_node(elements_[i].node).offset_debug();
  return name_offset > 0 ? static_cast<size_t>(name_offset - 1) : 0;
}

}  // namespace ooxml_resources
