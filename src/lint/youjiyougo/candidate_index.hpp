// Which message rules are worth trying at a token position: those whose phrase may begin with
// the token's surface, those without a usable restriction, and at position 0 those that may begin
// at the line head.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lint/youjiyougo_parser/parser.hpp"

namespace youjiyougo {

class CandidateIndex {
 public:
  CandidateIndex() = default;
  // `phrases[m]` is the phrase of message position m.
  CandidateIndex(const youjiyougo_parser::Arena& arena,
                 std::span<const youjiyougo_parser::Id> phrases);

  // Replaces `out` with the message positions to try at a position whose token has `surface`:
  // `always`, then the list of that surface, then, at the line head, `at_start`.
  void candidates(std::string_view surface, bool line_head, std::vector<size_t>& out) const;

  const std::vector<size_t>& always() const { return always_; }
  const std::vector<size_t>& at_start() const { return at_start_; }
  const std::vector<size_t>* by_surface(std::string_view surface) const;

 private:
  std::vector<size_t> always_;
  std::vector<size_t> at_start_;
  youjiyougo_parser::StringMap<std::vector<size_t>> by_surface_;
};

}  // namespace youjiyougo
