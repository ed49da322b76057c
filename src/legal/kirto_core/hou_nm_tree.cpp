/*
 * Stores titles in a compressed prefix tree and finds the longest stored title at the start of a
 * text. Nodes lie in one vector and refer to each other by index, with node 0 as the root; a
 * node's value points to its list of pairs, and -1 marks a node where no title ends. Insertion and
 * lookup both go down through child_at, which relies on siblings being sorted and having different
 * first bytes.
 */
#include "legal/kirto_core/hou_nm_tree.hpp"

#include <algorithm>

namespace kirto_core {

namespace {

// Needs a non-empty label, which holds for every node but the root. The unsigned cast makes UTF-8
// bytes above 0x7F sort the same way in search and insertion.
unsigned char first_byte(const std::string& s) { return static_cast<unsigned char>(s[0]); }

}  // namespace

std::optional<uint32_t> HouNmTree::child_at(uint32_t node, unsigned char byte) const {
  const auto& kids = nodes_[node].children;
  auto it = std::lower_bound(kids.begin(), kids.end(), byte, [&](uint32_t c, unsigned char b) {
    return first_byte(nodes_[c].label) < b;
  });
  if (it == kids.end() || first_byte(nodes_[*it].label) != byte) return std::nullopt;
  return *it;
}

void HouNmTree::add_child(uint32_t parent, uint32_t child) {
  auto& kids = nodes_[parent].children;
  const unsigned char b = first_byte(nodes_[child].label);
  auto it = std::lower_bound(kids.begin(), kids.end(), b, [&](uint32_t c, unsigned char x) {
    return first_byte(nodes_[c].label) < x;
  });
  kids.insert(it, child);
}

// Example: with 民法施行法 stored, inserting 民法 shares 6 bytes of the 15-byte label. A middle node 民法
// takes the child's place, the old node keeps 施行法, and the pair goes to the middle node because no
// key is left.
void HouNmTree::insert(std::string_view key, Pair pair) {
  if (key.empty()) return;
  uint32_t node = 0;
  while (!key.empty()) {
    auto child = child_at(node, static_cast<unsigned char>(key[0]));
    if (!child) {
      const auto fresh = static_cast<uint32_t>(nodes_.size());
      nodes_.push_back(Node{std::string(key), {}, -1});
      add_child(node, fresh);
      node = fresh;
      break;
    }
    const std::string& label = nodes_[*child].label;
    const size_t common =
        std::mismatch(label.begin(), label.end(), key.begin(), key.end()).first - label.begin();
    if (common < label.size()) {
      // Split the edge: a middle node takes the shared part, in the child's place.
      const auto mid = static_cast<uint32_t>(nodes_.size());
      // The new node is built before the vector grows, but growth may move the nodes, so `label`
      // must not be used after this line.
      nodes_.push_back(Node{label.substr(0, common), {*child}, -1});
      nodes_[*child].label.erase(0, common);
      auto& kids = nodes_[node].children;
      *std::find(kids.begin(), kids.end(), *child) = mid;
      node = mid;
    } else {
      node = *child;
    }
    key.remove_prefix(common);
  }
  // Middle nodes get a value only if a key ends there; a repeated key adds to its existing list.
  if (nodes_[node].value < 0) {
    nodes_[node].value = static_cast<int64_t>(values_.size());
    values_.emplace_back();
  }
  values_[nodes_[node].value].push_back(pair);
}

const HouNmTree::Pairs* HouNmTree::find(std::string_view key) const {
  auto m = longest_prefix(key);
  return m && m->length == key.size() ? m->pairs : nullptr;
}

std::optional<HouNmTree::Match> HouNmTree::longest_prefix(std::string_view text) const {
  std::optional<Match> best;
  uint32_t node = 0;
  size_t at = 0;
  while (at < text.size()) {
    auto child = child_at(node, static_cast<unsigned char>(text[at]));
    if (!child) break;
    const std::string& label = nodes_[*child].label;
    // No key ends inside a label, so a label matched in part ends the walk. With 民法 and 民法施行法
    // stored, the text 民法施行令 fails at 施行法 and yields 民法, the last key passed.
    if (text.substr(at, label.size()) != label) break;
    at += label.size();
    node = *child;
    if (nodes_[node].value >= 0) best = Match{at, &values_[nodes_[node].value]};
  }
  return best;
}

}  // namespace kirto_core
