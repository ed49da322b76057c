/*
 * Collects the position keys that exist and answers whether a cited key points to one of them. add
 * files a key by its kind into a tree of headings or articles, or into a set of free texts per
 * part kind; check picks the same store and looks the citation up. Trees branch on the
 * dash-separated groups of the detail string, so a citation matches as soon as its own groups lead
 * along a stored path.
 */
#include "legal/kirto_core/pos_key_atesaki_checker.hpp"

#include <vector>

#include "legal/tamsu/bexo_jpn_number_format.hpp"

namespace kirto_core {

namespace {

// The views point into text, which must outlive them. An empty text gives one empty group.
std::vector<std::string_view> split_groups(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t dash = text.find('-', start);
    out.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) return out;
    start = dash + 1;
  }
}

// "0.0.0" is zero and "2.0" is not; an empty group is not zero either.
bool is_zero_group(std::string_view group) {
  size_t start = 0;
  while (true) {
    size_t dot = group.find('.', start);
    std::string_view part = group.substr(start, dot == std::string_view::npos ? dot : dot - start);
    while (!part.empty() && static_cast<unsigned char>(part.front()) <= 32) part.remove_prefix(1);
    while (!part.empty() && static_cast<unsigned char>(part.back()) <= 32) part.remove_suffix(1);
    if (part != "0") return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Index of the deepest group with a main number, matching the seven groups of an article detail;
// contains_path compares up to and including it.
size_t article_depth(const tamsu::BexoPosKeyDetailJkgEx& d) {
  if (d.gou_saibun4 != 0) return 6;
  if (d.gou_saibun3 != 0) return 5;
  if (d.gou_saibun2 != 0) return 4;
  if (d.gou_saibun1 != 0) return 3;
  if (d.jkg.gou_oya != 0) return 2;
  if (d.jkg.kou_oya != 0) return 1;
  return 0;
}

size_t heading_depth(const tamsu::BexoPosKeyDetailHss& d) {
  if (d.moku_oya != 0) return 4;
  if (d.kan_oya != 0) return 3;
  if (d.setsu_oya != 0) return 2;
  if (d.syou_oya != 0) return 1;
  return 0;
}

// Numerals in one spelling, so that 別表第一 and 別表第１ are one entry.
std::string rewrite_numerals(std::string_view text) {
  return tamsu::bexo_jpn_number_format::format_numbers(text, tamsu::JpnNumberStyle::Zenkaku);
}

}  // namespace

void PosKeyAtesakiChecker::insert_path(Node& tree, std::string_view detail) {
  std::vector<std::string_view> groups = split_groups(detail);
  while (groups.size() > 1 && is_zero_group(groups.back())) groups.pop_back();
  Node* node = &tree;
  for (std::string_view g : groups) {
    auto& child = node->children[std::string(g)];
    if (!child) child = std::make_unique<Node>();
    node = child.get();
  }
}

bool PosKeyAtesakiChecker::contains_path(const Node& tree, std::string_view detail, size_t depth) {
  std::vector<std::string_view> groups = split_groups(detail);
  const Node* node = &tree;
  for (size_t i = 0; i < groups.size() && i <= depth; ++i) {
    auto it = node->children.find(std::string(groups[i]));
    if (it == node->children.end()) return false;
    node = it->second.get();
  }
  return true;
}

void PosKeyAtesakiChecker::add(const tamsu::BexoPosKey& key) {
  std::string detail = key.detail_string();
  if (key.kind == "1") {
    insert_path(headings_, detail);
  } else if (key.kind == "2") {
    if (key.part_kind == "s") {
      insert_path(supplementary_articles_, detail);
    } else if (key.part_kind == "k") {
      // The act's code becomes the top level of the tree, which check looks up as one child, so it
      // must not contain a dash.
      insert_path(amending_articles_, key.piece3 + "-" + detail);
    } else {
      insert_path(main_articles_, detail);
    }
  } else if (key.kind == "3") {
    auto& texts = free_texts_[key.part_kind];
    std::string rewritten = rewrite_numerals(detail);
    if (!rewritten.empty()) texts.insert(std::move(rewritten));
  }
}

bool PosKeyAtesakiChecker::check(const tamsu::BexoPosKey& key) const {
  std::string detail = key.detail_string();
  if (key.kind == "1") {
    const auto* hss = std::get_if<tamsu::BexoPosKeyDetailHss>(&key.detail);
    return hss != nullptr && contains_path(headings_, detail, heading_depth(*hss));
  }
  if (key.kind == "2") {
    const auto* jkg = std::get_if<tamsu::BexoPosKeyDetailJkgEx>(&key.detail);
    if (key.part_kind == "k") {
      auto act = amending_articles_.children.find(key.piece3);
      if (act == amending_articles_.children.end()) return false;
      if (jkg != nullptr && contains_path(*act->second, detail, article_depth(*jkg))) return true;
      // An all-zero detail cites the act as a whole. insert_path may have trimmed such a detail
      // down to the bare act, so the act's presence is enough.
      for (std::string_view g : split_groups(detail)) {
        if (!is_zero_group(g)) return false;
      }
      return true;
    }
    if (jkg == nullptr) return false;
    // Has to split the part kinds as add does, or stored articles would be sought in the wrong
    // tree.
    const Node& tree = key.part_kind == "s" ? supplementary_articles_ : main_articles_;
    return contains_path(tree, detail, article_depth(*jkg));
  }
  if (key.kind == "3") {
    auto it = free_texts_.find(key.part_kind);
    return it != free_texts_.end() && it->second.contains(rewrite_numerals(detail));
  }
  return false;
}

}  // namespace kirto_core
