// The tokens of one walk over a text, by index. Besides the two newest, the walk consults a token
// only when it makes or joins a link or is referred back to (positions, law names, same-law and
// relative references, ranges and suffixes), or stands next to such a token. Any other token
// (plain text, a bracket, a connective) between two other such tokens is let go once both are
// known, so that a long line of them costs no more than its brackets still open. The walk lets go
// of the tokens before the first one any later step can read (first_needed and let_go_before).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "legal/kirto_core/records.hpp"

namespace kirto_core {

class TokenList {
 public:
  TokenList() { recent_.reserve(3); }
  // The tokens in order, as the walk appends them.
  explicit TokenList(std::vector<JbnTextToken> tokens);

  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // A token let go reads as an empty token (the walk never asks for one).
  const JbnTextToken& operator[](uint64_t i) const {
    const uint64_t first_recent = size_ - recent_.size();
    if (i >= first_recent) return recent_[i - first_recent];
    return slot_[i] == kLetGo ? let_go_token() : kept_[slot_[i] - kept_base_];
  }
  JbnTextToken& operator[](uint64_t i) {
    const uint64_t first_recent = size_ - recent_.size();
    if (i >= first_recent) return recent_[i - first_recent];
    return slot_[i] == kLetGo ? scratch() : kept_[slot_[i] - kept_base_];
  }
  JbnTextToken& back() { return recent_.back(); }
  const JbnTextToken& back() const { return recent_.back(); }
  void push_back(JbnTextToken t);
  // Drops the newest token, to be read again.
  void pop_back();

  // The inheritance of the innermost "（" still open before the newest token; none when every
  // one before it is closed.
  std::optional<int32_t> open_paren_keisyou() const;

  // The first token a later token can refer back to: the recent ones, those they inherit from and
  // those the open "（" inherit from.
  uint64_t first_needed() const;
  // Lets go of the tokens before `first` (the recent ones stay).
  void let_go_before(uint64_t first);
  // The tokens not let go of.
  uint64_t held() const { return kept_.size() + recent_.size(); }

 private:
  static constexpr uint32_t kLetGo = UINT32_MAX;

  static const JbnTextToken& let_go_token();
  JbnTextToken& scratch();
  // Files the oldest of the recent tokens: kept, or let go.
  void settle();
  // Brings the brackets open before the newest token up to date.
  void note_brackets();

  uint64_t size_ = 0;
  std::vector<JbnTextToken> recent_;  // the tokens from index size_ - recent_.size() on
  std::deque<JbnTextToken> kept_;     // older tokens that may be consulted, in order
  uint32_t kept_base_ = 0;            // tokens let go of from the front of kept_
  std::vector<uint32_t> slot_;        // per older token: kept_base_ + its place in kept_, or kLetGo
  uint64_t let_go_ = 0;               // the older tokens before it are all let go
  bool last_settled_consulted_ = false;
  uint64_t bracketed_ = 0;            // tokens whose brackets open_parens_ holds
  std::vector<int32_t> open_parens_;  // inheritance of each "（" still open
  std::vector<uint64_t> open_first_;  // per open "（": the first token it or one before inherits
  JbnTextToken scratch_;
};

}  // namespace kirto_core
