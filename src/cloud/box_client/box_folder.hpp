// The folder handle: read, list (a page, or the whole folder by marker), create, rename or move,
// and delete folders.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "cloud/box_client/box_model.hpp"
#include "cloud/box_client/client.hpp"

namespace cloud::box_client {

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
  // InvalidResponse. A failed page fails the whole walk.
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
