/*
 * Turns XML text into flat arrays of elements, attributes and character data that point into the
 * text itself. pugixml first parses the buffer in place, a counting pass sizes the arrays, and a
 * walk with an explicit stack then fills them while resolving prefixes through linked namespace
 * scopes. The lookups at the end only follow the indices laid down by that walk, so they depend on
 * its pre-order numbering and on the buffer staying where it is.
 */
#include "word/ooxml_resources/xml_tree.hpp"

#include <algorithm>
#include <new>
#include <pugixml.hpp>
#include <utility>

namespace ooxml_resources {

namespace {

// pugixml takes its pages from the C++ heap, as every other block of a reading does, so that
// what the process holds for a document is one figure. Set before main, ahead of any parse.
void* pugi_allocate(size_t size) { return ::operator new(size, std::nothrow); }
// Must match the nothrow new above. That form returns null when memory runs out, which pugixml
// reports as a failed parse instead of an exception passing through it.
void pugi_deallocate(void* p) { ::operator delete(p); }
// The comma expression gives the void call a value, so that it can run as the initialiser of a
// constant.
[[maybe_unused]] const bool kPugiOnTheHeap =
    (pugi::set_memory_management_functions(pugi_allocate, pugi_deallocate), true);

// URIs are compared exactly. Unknown ones all become Ns::other, and so does the empty URI of
// xmlns="", which thereby cancels an outer default namespace.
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

// Splits at the first colon: "w:val" gives "w" and "val", "val" gives an empty prefix. The local
// part stays a view into the name, and source_offset relies on the prefix lying directly before
// it.
std::pair<std::string_view, std::string_view> split_qname(std::string_view q) {
  const size_t colon = q.find(':');
  if (colon == std::string_view::npos) return {{}, q};
  return {q.substr(0, colon), q.substr(colon + 1)};
}

// Elements, attributes and character data of the document, counted once so that the records
// are sized once.
struct Counts {
  size_t elements = 0;
  size_t attributes = 0;
  size_t texts = 0;
};
Counts count_nodes(const pugi::xml_document& doc) {
  Counts count;
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (n.type() == pugi::node_element) {
      ++count.elements;
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        ++count.attributes;
      }
    } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      ++count.texts;
    }
    // Goes down first; without a child it climbs to the nearest node that has a next sibling.
    // Climbing past the document node leaves n null and ends the walk.
    if (pugi::xml_node c = n.first_child()) {
      n = c;
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    if (n) n = n.next_sibling();
  }
  return count;
}

bool is_text(pugi::xml_node n) {
  return n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata;
}

// A namespace scope: a linked list per element; scope 0 binds "xml".
struct Scope {
  // Index of the enclosing scope, kNone for scope 0. Each declaration adds a scope of its own, so
  // an element with three declarations adds three links.
  uint32_t parent;
  std::string_view prefix;
  Ns ns;
};

// Searches from the innermost scope outwards, so a redeclared prefix hides the outer one. An empty
// prefix finds the default namespace; an undeclared prefix yields Ns::other, not an error.
Ns resolve(const std::vector<Scope>& scopes, uint32_t scope, std::string_view prefix) {
  for (uint32_t s = scope; s != XmlTree::kNone; s = scopes[s].parent) {
    if (scopes[s].prefix == prefix) return scopes[s].ns;
  }
  return Ns::other;
}

}  // namespace

XmlTree::XmlTree() = default;
XmlTree::XmlTree(XmlTree&&) noexcept = default;
XmlTree& XmlTree::operator=(XmlTree&&) noexcept = default;
XmlTree::~XmlTree() = default;

base::expected<XmlTree, std::string> XmlTree::parse(std::string_view text, bool refuse_doctype,
                                                    XmlLimits limits) {
  // The copy is needed because parsing in place writes into its buffer.
  return parse_in_place(std::string(text), refuse_doctype, limits);
}

base::expected<XmlTree, std::string> XmlTree::parse_in_place(std::string text, bool refuse_doctype,
                                                             XmlLimits limits) {
  XmlTree tree;
  // Held by pointer because a short std::string keeps its characters inside the object: moving it
  // would leave the records pointing at the old place, whereas moving the tree moves just the
  // pointer.
  tree.text_ = std::make_unique<std::string>(std::move(text));
  // Parsed in place, so that every name and value lies in the text; pugixml's document goes at
  // the end of this call.
  pugi::xml_document doc;
  // Whitespace-only text is kept, as it can be real content. Comments and processing instructions
  // are not requested, so an element holding nothing else counts as having no content.
  unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                     pugi::parse_wconv_attribute | pugi::parse_ws_pcdata;
  // Only with this option does a declaration become a node that the walk below can find and
  // refuse.
  if (refuse_doctype) options |= pugi::parse_doctype;
  const pugi::xml_parse_result result =
      doc.load_buffer_inplace(tree.text_->data(), tree.text_->size(), options, pugi::encoding_utf8);
  if (!result) {
    return base::unexpected(std::string(result.description()) + " at offset " +
                            std::to_string(result.offset));
  }
  const Counts counts = count_nodes(doc);
  // Positions are stored in 32 bits and kNone marks the end of a chain, so no real index may reach
  // it.
  if (counts.attributes >= kNone || counts.texts >= kNone) {
    return base::unexpected(std::string("too many XML nodes"));
  }
  // Capped, so that a document with too many elements does not reserve room for them before enter
  // refuses it.
  tree.elements_.reserve(std::min(counts.elements, limits.max_elements));
  tree.attributes_.reserve(counts.attributes);
  tree.texts_.reserve(counts.texts);
  std::vector<Scope> scopes{{kNone, "xml", Ns::xml}};

  // Pre-order walk with an explicit stack of open elements. Character data is stored in document
  // order as the walk passes it, linked to the element's character data before it.
  struct Open {
    uint32_t index;
    uint32_t scope;
    uint32_t last_text;
    // Where to resume once the child element just entered has been closed.
    pugi::xml_node next_child;
  };
  std::vector<Open> stack;
  std::vector<std::string_view> prefixes;  // of the attributes of the element entered
  bool too_long = false;
  // Only notes an oversized string, and the walk goes on with the cut size; the check after the
  // walk discards the whole tree in that case.
  auto size32 = [&too_long](std::string_view s) {
    if (s.size() > UINT32_MAX) too_long = true;
    return static_cast<uint32_t>(s.size());
  };
  // Appends the element with its attributes and pushes it on the stack; false means the element
  // cap is reached. The push may move the stack, so references into it are invalid afterwards.
  auto enter = [&](pugi::xml_node node, uint32_t parent_index) -> bool {
    if (tree.elements_.size() >= limits.max_elements) return false;
    uint32_t scope = stack.empty() ? 0 : stack.back().scope;
    XmlElement e;
    e.parent = parent_index;
    e.first_attribute = static_cast<uint32_t>(tree.attributes_.size());
    e.first_text = kNone;
    prefixes.clear();
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      const std::string_view name = a.name();
      const std::string_view value = a.value();
      auto [prefix, local] = split_qname(name);
      const bool declaration = prefix == "xmlns" || (prefix.empty() && local == "xmlns");
      if (declaration) {
        // A default declaration is stored under the empty prefix, where unprefixed element names
        // will find it.
        scopes.push_back({scope, prefix.empty() ? std::string_view() : local, namespace_of(value)});
        scope = static_cast<uint32_t>(scopes.size() - 1);
      }
      tree.attributes_.push_back({local.data(), value.data(), size32(local), size32(value),
                                  Ns::other, !prefix.empty(), declaration});
      prefixes.push_back(prefix);
    }
    // Resolved once every declaration of the element is in scope.
    for (size_t k = 0; k < prefixes.size(); ++k) {
      // Unprefixed attributes keep Ns::other, since a default namespace applies to elements only.
      if (!prefixes[k].empty()) {
        tree.attributes_[e.first_attribute + k].ns = resolve(scopes, scope, prefixes[k]);
      }
    }
    auto [prefix, local] = split_qname(node.name());
    e.local_data = local.data();
    e.local_size = size32(local);
    e.ns = resolve(scopes, scope, prefix);
    const pugi::xml_node first = node.first_child();
    e.no_content = !first;
    e.text_first = first && is_text(first);
    tree.elements_.push_back(e);
    stack.push_back({static_cast<uint32_t>(tree.elements_.size() - 1), scope, kNone, first});
    return true;
  };
  for (pugi::xml_node top = doc.first_child(); top; top = top.next_sibling()) {
    if (top.type() == pugi::node_doctype) {
      return base::unexpected(std::string("document type declarations are not allowed"));
    }
    if (top.type() != pugi::node_element) continue;
    if (!enter(top, kNone)) return base::unexpected(std::string("too many XML elements"));
    while (!stack.empty()) {
      Open& open = stack.back();
      pugi::xml_node c = open.next_child;
      for (; c; c = c.next_sibling()) {
        const pugi::xml_node_type type = c.type();
        if (type == pugi::node_element) break;
        if (type != pugi::node_pcdata && type != pugi::node_cdata) continue;
        const auto k = static_cast<uint32_t>(tree.texts_.size());
        const std::string_view value = c.value();
        tree.texts_.push_back({value.data(), size32(value), kNone});
        // Links the text to its predecessor in the same element. For <a>one<b>x</b>two</a> the
        // texts are numbered 0, 1, 2; a's chain runs 0 to 2 and b's holds just 1.
        uint32_t& link = open.last_text == kNone ? tree.elements_[open.index].first_text
                                                 : tree.texts_[open.last_text].next;
        link = k;
        open.last_text = k;
      }
      if (!c) {
        // All descendants have been appended by now. An element at 0 with two empty children gets
        // end 3.
        tree.elements_[open.index].end = static_cast<uint32_t>(tree.elements_.size());
        stack.pop_back();
        continue;
      }
      // Saved before enter, which may invalidate `open`.
      open.next_child = c.next_sibling();
      // The stack size is the depth of the parent, so with a limit of 1000 an element at depth
      // 1000 passes and its child is refused.
      if (stack.size() >= limits.max_depth) {
        return base::unexpected(std::string("XML elements nested too deeply"));
      }
      if (!enter(c, open.index)) return base::unexpected(std::string("too many XML elements"));
    }
  }
  if (too_long) return base::unexpected(std::string("XML name or attribute value too long"));
  return tree;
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

// Scans the index range of the subtree, so the match is the first in document order at any depth.
uint32_t XmlTree::descendant(uint32_t i, Ns ns, std::string_view local) const {
  for (uint32_t d = i + 1; d < elements_[i].end; ++d) {
    if (is(d, ns, local)) return d;
  }
  return kNone;
}

std::optional<std::string_view> XmlTree::attr(uint32_t i, Ns ns, std::string_view local) const {
  for (uint32_t k = elements_[i].first_attribute; k < attributes_end(i); ++k) {
    const StoredAttribute& a = attributes_[k];
    if (std::string_view(a.local_data, a.local_size) != local) continue;
    // An attribute whose prefix is unknown also has Ns::other; testing `prefixed` keeps it from
    // passing for one without a namespace.
    if (a.ns == ns && (ns != Ns::other || !a.prefixed)) {
      return std::string_view(a.value_data, a.value_size);
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> XmlTree::texts(uint32_t i) const {
  std::vector<std::string_view> out;
  for (uint32_t k = elements_[i].first_text; k != kNone; k = texts_[k].next) {
    out.emplace_back(texts_[k].data, texts_[k].size);
  }
  return out;
}

std::vector<XmlTree::Attribute> XmlTree::attributes(uint32_t i) const {
  std::vector<Attribute> out;
  for (uint32_t k = elements_[i].first_attribute; k < attributes_end(i); ++k) {
    const StoredAttribute& a = attributes_[k];
    if (a.declaration) continue;
    out.push_back({a.ns, {a.local_data, a.local_size}, {a.value_data, a.value_size}});
  }
  return out;
}

size_t XmlTree::source_offset(uint32_t i) const {
  // The qualified name starts right after the "<", which the parser may have overwritten with
  // the end of the character data before it; a prefix holds neither "<" nor that end.
  const char* name = elements_[i].local_data;
  // Steps back over the prefix. In "<p:x" at offset 0 the local name is at 3, the walk stops at 1,
  // and the result is 0.
  if (name > text_->data() && name[-1] == ':') {
    --name;
    while (name > text_->data() && name[-1] != '<' && name[-1] != '\0') --name;
  }
  return name > text_->data() ? static_cast<size_t>(name - text_->data() - 1) : 0;
}

}  // namespace ooxml_resources
