// The destination checker: the set of positions a document holds, taken from the keys of its
// paragraphs, and the test whether a cited key names one of them. One per document parse; not
// thread-safe.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "legal/tamsu/bexo_poskey.hpp"

namespace kirto_core {

class PosKeyAtesakiChecker {
 public:
  // Files the key by its kind; keys of kind "0" or an unknown kind are not registered.
  void add(const tamsu::BexoPosKey& key);
  // True when the key names a registered position (or, for an amending act that has registered
  // articles, its supplementary provisions as a whole).
  bool check(const tamsu::BexoPosKey& key) const;

 private:
  struct Node {
    std::unordered_map<std::string, std::unique_ptr<Node>> children;
  };
  static void insert_path(Node& tree, std::string_view detail);
  static bool contains_path(const Node& tree, std::string_view detail, size_t depth);

  Node main_articles_;
  Node supplementary_articles_;
  Node amending_articles_;  // first level: the amending act's law code
  Node headings_;
  std::map<std::string, std::set<std::string>> free_texts_;  // by part kind
};

}  // namespace kirto_core
