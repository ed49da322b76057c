/*
 * Turns each reference anchor into a target paragraph and a half-open popover range around it. An
 * index built once per call groups the article paragraphs by number and keeps their kinds as small
 * ids. For an anchor, an explicit target id is tried first, then the nearest article heading, from
 * which the levels named are matched forward. The popover is then measured from the target, not
 * from the anchor. The index borrows the paragraphs and a key borrows the anchor's numbering, so
 * these must outlive them.
 */
#include "legal/numbering_matcher/resolver.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>

#include "legal/numbering_matcher/renumber.hpp"

namespace numbering_matcher {
namespace {

// A numbering kind key reduced to what kind compatibility compares.
struct Kind {
  // The default 0 equals the first id handed out, so an entry of kinds_ means something only where
  // article(i) is not null.
  size_t id = 0;
  bool english = false;
  bool list = false;
};

// Not transitive, so paragraphs cannot be grouped by kind alone: Section and Article each match a
// bare list number such as 4., but not each other.
bool compatible(const Kind& a, const Kind& b) {
  return a.id == b.id || (a.english && b.english && (a.list || b.list));
}

// An article number to look for, with the kind of its text.
struct Key {
  const NumberingBranch* jou = nullptr;
  bool with_branch = false;
  Kind kind;

  bool has_branch() const { return with_branch && jou->branch.has_value(); }
};

// The paragraphs with an article, indexed by article number, with their kinds computed once.
class ParagraphIndex {
 public:
  explicit ParagraphIndex(const std::vector<ResolverParagraph>& paragraphs)
      : paragraphs_(paragraphs), kinds_(paragraphs.size()) {
    for (size_t i = 0; i < paragraphs.size(); ++i) {
      // The first paragraph wins when an id is repeated.
      by_id_.try_emplace(paragraphs[i].id, i);
      if (const NumberingBranch* jou = article(i)) {
        kinds_[i] = kind_of(jou->number.text);
        // Indices go in ascending, which the binary search in first_full_match and the repeat
        // check in find_article rely on.
        by_number_[jou->number.num].push_back(i);
      }
    }
  }

  const NumberingBranch* article(size_t i) const {
    const auto& numbering = paragraphs_[i].numbering;
    return numbering && numbering->jou ? &*numbering->jou : nullptr;
  }

  // May hand out a new kind id, so it cannot be const; the returned key points into `jou`.
  Key key(const NumberingBranch& jou, bool with_branch) {
    return Key{&jou, with_branch, kind_of(jou.number.text)};
  }

  std::optional<size_t> find_id(const std::string& id) const {
    const auto it = by_id_.find(id);
    if (it == by_id_.end()) return std::nullopt;
    return it->second;
  }

  // Paragraph i must have an article. The branch test is one-sided: 第3条 also accepts 第3条の2, while
  // 第3条の2 does not accept 第3条.
  bool same_article(const Key& key, size_t i) const {
    const NumberingBranch& b = *article(i);
    if (key.jou->number.num != b.number.num) return false;
    if (key.has_branch() && (!b.branch || b.branch->num != key.jou->branch->num)) return false;
    return compatible(key.kind, kinds_[i]);
  }

  // Not the negation of same_article: a heading of an incompatible kind is neither the same
  // article nor a boundary, so a list number 7. inside 第13条 does not end its popover.
  bool is_boundary(const Key& key, size_t i) const {
    const NumberingBranch& b = *article(i);
    if (!compatible(key.kind, kinds_[i])) return false;
    return key.jou->number.num != b.number.num ||
           (key.has_branch() && (!b.branch || b.branch->num != key.jou->branch->num));
  }

  // Candidates carrying the article of `key`; with `unbranched` only paragraphs whose article
  // has no branch. A heading repeated on the following paragraphs counts once.
  std::optional<size_t> find_article(const Key& key, int32_t pos, bool unbranched) const {
    const auto it = by_number_.find(key.jou->number.num);
    if (it == by_number_.end()) return std::nullopt;
    std::optional<size_t> best;
    const NumberingBranch* last = nullptr;
    for (const size_t i : it->second) {
      const NumberingBranch& jou = *article(i);
      if (unbranched && jou.branch) continue;
      if (!same_article(key, i)) continue;
      if (last && jou.number.text == last->number.text) {
        // After 第3条, both 第3条 and 第3条の2 are repeats; after 第3条の2, a 第3条 or 第3条の3 is a new
        // candidate.
        if (unbranched || !last->branch || (jou.branch && last->branch->text == jou.branch->text)) {
          continue;
        }
      }
      last = &jou;
      if (!best || nearer(i, *best, pos)) best = i;
    }
    return best;
  }

  // The deepest level named is the target: a paragraph that matches every level wins over one
  // that stands in for the item, which is taken only when the document has no such item.
  std::optional<size_t> first_full_match(const Numbering& n, size_t from) const {
    const auto it = by_number_.find(n.jou->number.num);
    if (it == by_number_.end()) return std::nullopt;
    // `from` itself is included; paragraphs before it are not considered, even if they match
    // better.
    const auto first = std::lower_bound(it->second.begin(), it->second.end(), from);
    for (const bool exact : {true, false}) {
      for (auto i = first; i != it->second.end(); ++i) {
        if (full_match(n, *paragraphs_[*i].numbering, exact)) return *i;
      }
    }
    return std::nullopt;
  }

  size_t popover_end(const Key& key, size_t start) const {
    for (size_t i = start + 1; i < paragraphs_.size(); ++i) {
      if (article(i) && is_boundary(key, i)) return i;
    }
    return paragraphs_.size();
  }

  int32_t start_of(size_t i) const { return paragraphs_[i].start; }
  const std::string& id_of(size_t i) const { return paragraphs_[i].id; }

 private:
  // Nearest-first: at or before `pos` beats after it, then the smaller distance; ties keep the
  // paragraph order, so a later candidate must be strictly nearer.
  bool nearer(size_t candidate, size_t best, int32_t pos) const {
    // Widened so that the difference of two int32_t positions cannot overflow.
    const int64_t c = paragraphs_[candidate].start;
    const int64_t b = paragraphs_[best].start;
    const bool c_before = c <= pos;
    const bool b_before = b <= pos;
    // With pos 100, a start of 90 beats 101 although 101 is closer.
    if (c_before != b_before) return c_before;
    return std::abs(c - pos) < std::abs(b - pos);
  }

  static bool same_branch(const std::optional<NumberingElement>& wanted,
                          const std::optional<NumberingElement>& have) {
    return !wanted || (have && have->num == wanted->num);
  }

  // A level the anchor leaves out matches anything; one it names must be present with the same
  // number.
  static bool level_matches(const std::optional<NumberingBranch>& wanted,
                            const std::optional<NumberingBranch>& have) {
    if (!wanted) return true;
    return have && have->number.num == wanted->number.num &&
           same_branch(wanted->branch, have->branch);
  }

  // Leaves the article number unchecked: the caller takes `m` from the by_number_ list of that
  // number.
  static bool full_match(const Numbering& n, const Numbering& m, bool exact) {
    const bool jou_branch = same_branch(n.jou->branch, m.jou->branch);
    if (exact) return jou_branch && level_matches(n.kou, m.kou) && level_matches(n.gou, m.gou);
    // An item of paragraph 1 may stand for a paragraph of an article without items.
    if (jou_branch && n.kou && n.kou->number.num == 1 && n.gou && m.kou && !m.gou &&
        n.gou->number.num == m.kou->number.num && same_branch(n.gou->branch, m.kou->branch)) {
      return true;
    }
    // 第3条第2号 may stand for 第3条の2.
    return n.gou && m.jou->branch && m.jou->branch->num == n.gou->number.num;
  }

  Kind kind_of(const std::string& text) {
    const std::string key = numbering_kind_key(text);
    // The size is read before the insertion, so ids run 0, 1, 2 and so on; a known key keeps its
    // id.
    const auto [it, inserted] = kind_ids_.try_emplace(key, kind_ids_.size());
    return Kind{it->second, key.starts_with("en:"), key == "en:list"};
  }

  const std::vector<ResolverParagraph>& paragraphs_;
  std::vector<Kind> kinds_;
  std::unordered_map<std::string, size_t> by_id_;
  std::unordered_map<int32_t, std::vector<size_t>> by_number_;
  std::unordered_map<std::string, size_t> kind_ids_;
};

bool is_bare_article(const Numbering& n) { return !n.jou->branch && !n.kou && !n.gou; }

ResolvedReference resolve_anchor(ParagraphIndex& index, const ReferenceAnchor& anchor) {
  ResolvedReference result{anchor.id, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const Numbering& n = anchor.numbering;
  if (!n.jou) return result;
  const Key key = index.key(*n.jou, true);
  const Key unbranched_key = index.key(*n.jou, false);

  std::optional<size_t> target;
  if (anchor.target_paragraph_id) {
    if (const auto t = index.find_id(*anchor.target_paragraph_id)) {
      const NumberingBranch* jou = index.article(*t);
      // Only the article is checked, so a target whose paragraph or item differs is still taken. A
      // bare 第3条 refuses an explicit 第3条の2. A refused or unknown id falls through to the search.
      if (jou && !(is_bare_article(n) && jou->branch) && index.same_article(key, *t)) target = t;
    }
  }
  if (!target) {
    std::optional<size_t> c;
    // A reference without a branch prefers headings without one and settles for a branched heading
    // only when there are none.
    if (!n.jou->branch) c = index.find_article(key, anchor.paragraph_start, true);
    if (!c) c = index.find_article(key, anchor.paragraph_start, false);
    if (!c) return result;
    target = index.first_full_match(n, *c);
    if (!target) return result;
  }

  size_t start = *target;
  const Key* popover_key = &key;
  if (!is_bare_article(n)) {
    const int32_t pos = index.start_of(*target);
    if (!n.jou->branch) {
      start = index.find_article(key, pos, false).value_or(*target);
    } else {
      // A branched reference shows the whole article: 第3条の2 starts at the nearest 第3条, and the key
      // without branch keeps 第3条の3 from ending the range. Without such a heading the range starts
      // at the target.
      start = index.find_article(unbranched_key, pos, true).value_or(*target);
      popover_key = &unbranched_key;
    }
  }
  result.target_paragraph_id = index.id_of(*target);
  result.target_index = *target;
  result.popover_start_index = start;
  result.popover_end_index = index.popover_end(*popover_key, start);
  return result;
}

}  // namespace

std::vector<ResolvedReference> resolve_references(const std::vector<ResolverParagraph>& paragraphs,
                                                  const std::vector<ReferenceAnchor>& anchors) {
  ParagraphIndex index(paragraphs);
  std::vector<ResolvedReference> results;
  results.reserve(anchors.size());
  for (const ReferenceAnchor& anchor : anchors) results.push_back(resolve_anchor(index, anchor));
  return results;
}

}  // namespace numbering_matcher
