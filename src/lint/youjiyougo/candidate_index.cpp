/*
 * Sorts message positions into lists by how their phrase may begin, so that few rules need trying
 * at a token. The constructor fills the lists once; candidates then joins those that apply to the
 * position.
 */
#include "lint/youjiyougo/candidate_index.hpp"

namespace youjiyougo {

CandidateIndex::CandidateIndex(const youjiyougo_parser::Arena& arena,
                               std::span<const youjiyougo_parser::Id> phrases) {
  for (size_t m = 0; m < phrases.size(); ++m) {
    const auto f = youjiyougo_parser::first_tokens_of(arena, phrases[m]);
    // A phrase with no known first surface and no line-head start must be tried everywhere, or its
    // matches would be lost.
    if (f.any || (f.surfaces.empty() && !f.head)) {
      always_.push_back(m);
      continue;
    }
    for (const std::string& s : f.surfaces) by_surface_[s].push_back(m);
    if (f.head) at_start_.push_back(m);
  }
}

const std::vector<size_t>* CandidateIndex::by_surface(std::string_view surface) const {
  auto it = by_surface_.find(surface);
  return it == by_surface_.end() ? nullptr : &it->second;
}

void CandidateIndex::candidates(std::string_view surface, bool line_head,
                                std::vector<size_t>& out) const {
  out.assign(always_.begin(), always_.end());
  if (!by_surface_.empty()) {
    if (const auto* list = by_surface(surface)) out.insert(out.end(), list->begin(), list->end());
  }
  if (line_head) out.insert(out.end(), at_start_.begin(), at_start_.end());
}

}  // namespace youjiyougo
