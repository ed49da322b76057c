/*
 * Puts definitions into one settled order, thins competing mentions and files the surviving spans
 * under their definitions. Occurrences point at definitions by index, so the definition list must
 * be normalized before they are made and stay in that order until distribution. Overlaps have to
 * be resolved before distribution, which empties the occurrence list.
 */
#include "lint/reference_resolver/types.hpp"

#include <algorithm>
#include <utility>

namespace reference_resolver {

void drop_unnamed_definitions(std::vector<Definition>& definitions) {
  std::erase_if(definitions, [](const Definition& d) { return d.referrer.text.empty(); });
}

// std::unique compares neighbours only, so equal spans must already be adjacent.
void dedup_definitions(std::vector<Definition>& definitions) {
  auto last = std::unique(
      definitions.begin(), definitions.end(),
      [](const Definition& a, const Definition& b) { return a.referrer.span == b.referrer.span; });
  definitions.erase(last, definitions.end());
}

void normalize_definitions(std::vector<Definition>& definitions) {
  // Must precede the dedup: an unnamed entry standing first at a shared span would otherwise
  // displace the named one.
  drop_unnamed_definitions(definitions);
  std::stable_sort(
      definitions.begin(), definitions.end(),
      [](const Definition& a, const Definition& b) { return a.referrer.span < b.referrer.span; });
  dedup_definitions(definitions);
}

void resolve_overlaps(std::vector<Occurrence>& occurrences) {
  if (occurrences.size() < 2) return;
  std::stable_sort(occurrences.begin(), occurrences.end(),
                   [](const Occurrence& a, const Occurrence& b) {
                     if (a.span.start != b.span.start) return a.span.start < b.span.start;
                     return a.span.end > b.span.end;
                   });
  size_t furthest_end = 0;
  size_t kept = 0;
  for (size_t i = 0; i < occurrences.size(); ++i) {
    // Nested and repeated spans end here, while partial overlaps stay: after {0,4}, {1,3} is
    // dropped but {2,6} is kept.
    if (occurrences[i].span.end <= furthest_end) continue;
    furthest_end = occurrences[i].span.end;
    if (kept != i) occurrences[kept] = std::move(occurrences[i]);
    ++kept;
  }
  occurrences.resize(kept);
}

void distribute_occurrences(std::vector<Occurrence>& occurrences,
                            std::vector<Definition>& definitions) {
  for (auto& o : occurrences) {
    switch (o.kind) {
      case Occurrence::Kind::DefinitionSite:
      case Occurrence::Kind::Undefined:
        break;
      case Occurrence::Kind::Referrer:
        // `what` is not range-checked, so it must be below definitions.size().
        definitions[o.what].referrer_occurrence.push_back(o.span);
        break;
      case Occurrence::Kind::Referee:
        definitions[o.what].referee_occurrence.push_back(o.span);
        break;
    }
  }
  occurrences.clear();
}

void publish_output(zarvi_lint_core::LintContext& ctx, ReferenceResolverOutput output) {
  ctx.outputs.put(kLintName, std::move(output));
}

}  // namespace reference_resolver
