/*
 * Collects paragraph styles from the styles part and works out the numbering and indentation a
 * style ends up with through its based-on chain. Parsing keeps the open style in a single slot,
 * fills it while the tree is walked and stores it when its element ends. Both lookups then climb
 * from the style to its ancestors and stop at an unknown id or a cycle.
 */
#include "word/ooxml_resources/styles.hpp"

#include <unordered_set>
#include <vector>

#include "base/utf.hpp"
#include "word/ooxml_resources/ind_attributes.hpp"
#include "word/ooxml_resources/xml_tree.hpp"

namespace ooxml_resources {

base::expected<StyleMap, std::string> parse_styles(std::string_view text) {
  auto tree = XmlTree::parse(text, /*refuse_doctype=*/false);
  if (!tree) return base::unexpected("styles.xml の解析に失敗しました: " + tree.error());
  const XmlTree& t = *tree;

  StyleMap styles;
  std::optional<std::pair<std::string, ParagraphStyle>> current;
  bool in_ppr = false;
  bool in_numpr = false;

  auto val = [&](uint32_t i) { return read_val(t, i); };
  auto style_attributes = [&](uint32_t i) -> std::optional<std::pair<std::string, bool>> {
    auto id = t.attr(i, Ns::w, "styleId");
    if (!id) return std::nullopt;
    auto type = t.attr(i, Ns::w, "type");
    return std::pair{base::utf::sanitize(*id), type && *type == "paragraph"};
  };
  auto start = [&](uint32_t i, bool empty) {
    const std::string_view n = t.at(i).local();
    if (n == "style") {
      auto attrs = style_attributes(i);
      // Other style types never fill `current`, so the property branches below ignore their
      // contents.
      if (!attrs || !attrs->second) return;
      if (empty) {
        // An empty element is stored here because `finish` stores only styles with content.
        styles.insert_or_assign(attrs->first, ParagraphStyle{});
      } else {
        current.emplace(attrs->first, ParagraphStyle{});
      }
    } else if (n == "pPr") {
      if (empty) {
        in_ppr = in_numpr = false;
      } else if (current) {
        in_ppr = true;
      }
    } else if (n == "numPr") {
      if (empty) {
        in_ppr = in_numpr = false;
      } else if (in_ppr) {
        in_numpr = true;
      }
    } else if (n == "ind") {
      if (in_ppr && current) {
        if (auto ind = read_ind_attributes(t, i)) current->second.ind = ind;
      }
    } else if (n == "ilvl") {
      if (in_numpr && current) {
        if (auto v = val(i)) current->second.ilvl = parse_u32(*v);
      }
    } else if (n == "numId") {
      if (in_numpr && current) current->second.num_id = val(i);
    } else if (n == "basedOn") {
      if (current) current->second.based_on = val(i);
    }
  };
  auto finish = [&](uint32_t i) {
    const std::string_view n = t.at(i).local();
    if (n == "pPr") {
      in_ppr = false;
    } else if (n == "numPr") {
      in_numpr = false;
    } else if (n == "style" && current && !t.no_content(i)) {
      // A repeated style id replaces the earlier entry.
      styles.insert_or_assign(current->first, std::move(current->second));
      current.reset();
    }
  };
  walk_properties(t, start, finish);
  return styles;
}

std::optional<StyleNumbering> style_numbering(const StyleMap& styles, std::string_view style_id) {
  if (styles.empty()) return std::nullopt;
  std::unordered_set<std::string> visited;
  std::optional<std::string> num_id;
  std::optional<uint32_t> ilvl;
  std::string current(style_id);
  // Inserting an id a second time fails, which ends a based-on cycle.
  while (visited.insert(current).second) {
    auto it = styles.find(current);
    if (it == styles.end()) break;
    const ParagraphStyle& s = it->second;
    if (!num_id && s.num_id) {
      // A nearest numId of "0" switches numbering off, even if an ancestor has a list.
      if (*s.num_id == "0") return std::nullopt;
      num_id = s.num_id;
    }
    // The level is inherited separately from the list: a style with only ilvl 1, based on one with
    // numId 5 and ilvl 0, gives list 5 at level 1.
    if (!ilvl && s.ilvl) ilvl = s.ilvl;
    if ((num_id && ilvl) || !s.based_on) break;
    current = *s.based_on;
  }
  if (!num_id) return std::nullopt;
  return StyleNumbering{*num_id, ilvl.value_or(0)};
}

std::optional<Indentation> style_indentation(const StyleMap& styles, std::string_view style_id) {
  std::unordered_set<std::string> visited;
  std::vector<const ParagraphStyle*> chain;
  std::string current(style_id);
  while (!styles.empty() && visited.insert(current).second) {
    auto it = styles.find(current);
    if (it == styles.end()) break;
    chain.push_back(&it->second);
    if (!it->second.based_on) break;
    current = *it->second.based_on;
  }
  std::optional<Indentation> result;
  // The chain runs from the style to its root, so going backwards applies the most basic
  // indentation first and the style's own last.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if ((*it)->ind) lay_over(result, *(*it)->ind);
  }
  return result;
}

}  // namespace ooxml_resources
