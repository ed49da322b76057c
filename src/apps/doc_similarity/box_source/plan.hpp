// What one Box source of the configuration asks an index run to do, and the fetcher for its
// strategy.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/doc_similarity/box_source/fetcher.hpp"
#include "apps/doc_similarity/config.hpp"

namespace doc_similarity::box_source {

struct BoxSourcePlan {
  std::string box_folder_id;
  std::vector<std::string> extensions;  // lower-cased
  std::optional<std::string> owner_login;
  bool recursive = true;
  FetchStrategy fetch_strategy = FetchStrategy::Download;

  // The source's extensions, else the configuration's, else the defaults, each lower-cased;
  // nothing for a local source.
  static std::optional<BoxSourcePlan> from_source(const IndexSource& source,
                                                  const IndexConfig& config);
};

// "docx", "xlsx", "pptx", "md", "txt".
std::vector<std::string> default_index_extensions();

// A download fetcher, or an extracted-text fetcher polling after 1 s, at most 30 s apart, 6 times.
std::shared_ptr<const BoxContentFetcher> fetcher_for_strategy(FetchStrategy strategy);

}  // namespace doc_similarity::box_source
