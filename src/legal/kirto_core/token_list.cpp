/*
 * Keeps the tokens of a walk readable by index while dropping those that nothing later needs.
 * push_back counts the bracket of the token before, appends, and has settle file the oldest recent
 * token once three are held; settle looks at that token and both its neighbours. slot_ has one
 * entry per filed token, so an index stays valid whatever is dropped. A caller can pass the result
 * of first_needed to let_go_before to free older kept tokens.
 */
#include "legal/kirto_core/token_list.hpp"

#include <algorithm>
#include <utility>

namespace kirto_core {

namespace {

// A token that no link holds and no later token refers back to.
bool passing(const JbnTextToken& t) {
  return t.process_type == "NONE" &&
         (t.token_type == "OTHER_TEXT" || t.token_type == "PAREN_START" ||
          t.token_type == "PAREN_END" || t.token_type == "CONN_WORD") &&
         !t.hou_link;
}

}  // namespace

// Goes through push_back, so a list given whole is thinned out just like one built token by token.
TokenList::TokenList(std::vector<JbnTextToken> tokens) : TokenList() {
  for (JbnTextToken& t : tokens) push_back(std::move(t));
}

const JbnTextToken& TokenList::let_go_token() {
  static const JbnTextToken kEmpty;
  return kEmpty;
}

// Cleared on each call, so a write through the index of a dropped token does not show up in a
// later read.
JbnTextToken& TokenList::scratch() {
  scratch_ = JbnTextToken();
  return scratch_;
}

void TokenList::push_back(JbnTextToken t) {
  // Must come before the append: size_ then covers just the finished tokens, and the newest can
  // still be popped without its bracket having been counted.
  note_brackets();
  recent_.push_back(std::move(t));
  ++size_;
  // The oldest recent token is filed once the one after it can no longer be read again.
  while (recent_.size() > 2) settle();
}

// Needs a recent token, and at most one pop between two pushes: the bracket of the token before is
// already counted and is not taken back here.
void TokenList::pop_back() {
  recent_.pop_back();
  --size_;
}

void TokenList::settle() {
  const bool consulted = !passing(recent_[0]);
  // Neighbours of a consulted token stay too. In POS_KEY, three plain texts, POS_KEY, the middle
  // text alone is let go.
  const bool keep = consulted || last_settled_consulted_ || !passing(recent_[1]);
  if (keep) {
    // Counted from the start of the walk, so popping the front of kept_ leaves older slots right:
    // with 2 popped and 3 held, the new slot is 5 and reads kept_[3].
    slot_.push_back(kept_base_ + static_cast<uint32_t>(kept_.size()));
    kept_.push_back(std::move(recent_.front()));
  } else {
    slot_.push_back(kLetGo);
  }
  recent_.erase(recent_.begin());
  last_settled_consulted_ = consulted;
}

void TokenList::note_brackets() {
  // Every token before the newest is final: its bracket counts.
  for (; bracketed_ < size_; ++bracketed_) {
    const JbnTextToken& t = (*this)[bracketed_];
    if (t.token_type == "PAREN_START") {
      open_parens_.push_back(t.keisyou_token_index);
      // Each entry carries the minimum of its own and the outer brackets' inheritance: 7, 4, 9 are
      // stored as 7, 4, 4. The last entry therefore speaks for all open brackets, and closing one
      // is a plain pop.
      uint64_t first = open_first_.empty() ? UINT64_MAX : open_first_.back();
      if (t.keisyou_token_index >= 0) {
        first = std::min(first, static_cast<uint64_t>(t.keisyou_token_index));
      }
      open_first_.push_back(first);
    } else if (t.token_type == "PAREN_END" && !open_parens_.empty()) {
      open_parens_.pop_back();
      open_first_.pop_back();
    }
  }
}

uint64_t TokenList::first_needed() const {
  uint64_t first = size_ - recent_.size();
  auto note = [&](int32_t k) {
    // A negative index means that the token inherits from none.
    if (k >= 0) first = std::min(first, static_cast<uint64_t>(k));
  };
  for (const JbnTextToken& t : recent_) note(t.keisyou_token_index);
  return open_first_.empty() ? first : std::min(first, open_first_.back());
}

void TokenList::let_go_before(uint64_t first) {
  // Capped at the filed tokens, so the recent ones cannot be reached.
  for (first = std::min<uint64_t>(first, slot_.size()); let_go_ < first; ++let_go_) {
    if (slot_[let_go_] == kLetGo) continue;
    slot_[let_go_] = kLetGo;
    // kept_ is in index order and earlier slots are already let go, so its front is the token of
    // this slot.
    kept_.pop_front();
    ++kept_base_;
  }
}

std::optional<int32_t> TokenList::open_paren_keisyou() const {
  // The newest token's own bracket is not counted yet.
  if (open_parens_.empty()) return std::nullopt;
  return open_parens_.back();
}

}  // namespace kirto_core
