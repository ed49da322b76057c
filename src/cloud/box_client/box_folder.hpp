// The folder handle: read, list (a page, or the whole folder by marker), create, rename or move,
// and delete folders.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "cloud/box_client/box_model.hpp"
#include "cloud/box_client/client.hpp"

namespace cloud::box_client {

// The most entries one folder listing holds. A folder with more is refused ("folder listing
// too large: …") rather than gathered without end: the entries, and the answer made of them,
// stay within tens of megabytes.
inline constexpr size_t kMaxListingEntries = 50'000;

// The checks of one walk over a folder's pages, which a peer could otherwise keep going for
// ever: a page may not take the listing past kMaxListingEntries, and the walk ends when a marker
// comes back, when ten pages in a row bring no entries, or past the pages that full pages of
// `page_size` need to pass kMaxListingEntries (a peer of short pages is stopped as soon as one of
// full pages is).
class ListingWalk {
 public:
  explicit ListingWalk(uint32_t page_size);
  // Before a page's `entries` are kept.
  std::optional<BoxError> admit(size_t entries, std::string_view next_marker);
  // Before the page after one asked for with `marker` (none for the first) is asked for by
  // `next_marker`.
  std::optional<BoxError> follow(std::optional<std::string> marker, const std::string& next_marker);

 private:
  size_t max_pages_;
  size_t held_ = 0;
  size_t pages_ = 0;
  size_t empty_run_ = 0;
  std::set<std::string> sent_;
};

class BoxFolder {
 public:
  explicit BoxFolder(BoxClient client) : client_(std::move(client)) {}

  Task<BoxItemEntry> get_folder(std::string_view folder_id) const;
  // One page: usemarker=true, then limit, marker (an empty one too) and fields when given.
  Task<BoxFolderItemsPage> list_items_with_fields(std::string_view folder_id,
                                                  std::optional<uint32_t> limit,
                                                  std::optional<std::string_view> marker,
                                                  std::optional<std::string_view> fields) const;
  Task<BoxFolderItemsPage> list_items(std::string_view folder_id, std::optional<uint32_t> limit,
                                      std::optional<std::string_view> marker) const;
  // Every item, page after page with the same page size (1000 when none or 0 is given), until a
  // page has no next marker or an empty one; a marker sent twice ends the walk as
  // InvalidResponse. A failed page fails the whole walk, and so does the end of the listing
  // deadline (Endpoints::listing_deadline) for all its pages.
  Task<std::vector<BoxMiniItemEntry>> list_all_items(std::string_view folder_id,
                                                     std::optional<uint32_t> limit) const;
  Task<std::vector<BoxMiniItemEntry>> list_all_root_items(std::optional<uint32_t> limit) const;
  Task<BoxItemEntry> create_folder(std::string_view name, std::string_view parent_id) const;
  // With neither a name nor a parent this is get_folder.
  Task<BoxItemEntry> update_folder(std::string_view folder_id, std::optional<std::string_view> name,
                                   std::optional<std::string_view> parent_id) const;
  // Any 2xx succeeds without its body being read.
  Task<void> delete_folder(std::string_view folder_id, bool recursive) const;

 private:
  Task<BoxItemEntry> get_folder_in(std::string_view folder_id,
                                   const base::log::SpanRef& parent) const;
  Task<BoxFolderItemsPage> list_items_with_fields_in(std::string_view folder_id,
                                                     std::optional<uint32_t> limit,
                                                     std::optional<std::string_view> marker,
                                                     std::optional<std::string_view> fields,
                                                     const base::log::SpanRef& parent) const;
  Task<BoxFolderItemsPage> list_items_in(std::string_view folder_id, std::optional<uint32_t> limit,
                                         std::optional<std::string_view> marker,
                                         const base::log::SpanRef& parent) const;
  Task<std::vector<BoxMiniItemEntry>> collect_all_items(std::string_view folder_id,
                                                        std::optional<uint32_t> limit,
                                                        const base::log::SpanRef& parent) const;

  BoxClient client_;
};

}  // namespace cloud::box_client
