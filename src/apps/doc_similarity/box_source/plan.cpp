/*
 * Turns a configured source into the settings a Box index run works by, and picks the fetcher that
 * matches its fetch strategy.
 */
#include "apps/doc_similarity/box_source/plan.hpp"

#include "base/unicode.hpp"

namespace doc_similarity::box_source {

std::vector<std::string> default_index_extensions() {
  return {"docx", "xlsx", "pptx", "md", "txt"};
}

std::optional<BoxSourcePlan> BoxSourcePlan::from_source(const IndexSource& source,
                                                        const IndexConfig& config) {
  const BoxSource* box = std::get_if<BoxSource>(&source);
  if (box == nullptr) return std::nullopt;
  BoxSourcePlan plan;
  plan.box_folder_id = box->box_folder_id;
  // The first list that is not empty is used whole: source, then config, then defaults.
  plan.extensions = !box->extensions.empty()     ? box->extensions
                    : !config.extensions.empty() ? config.extensions
                                                 : default_index_extensions();
  // File extensions are lower-cased before they are looked up in this list, so an entry left as
  // "DOCX" would match no file.
  for (std::string& e : plan.extensions) e = base::unicode::to_lower(e);
  plan.recursive = box->recursive;
  plan.fetch_strategy = box->fetch_strategy;
  return plan;
}

std::shared_ptr<const BoxContentFetcher> fetcher_for_strategy(FetchStrategy strategy) {
  if (strategy == FetchStrategy::ExtractedText) {
    return std::make_shared<const ExtractedTextFetcher>(RepresentationPollConfig{});
  }
  return std::make_shared<const DownloadFetcher>();
}

}  // namespace doc_similarity::box_source
