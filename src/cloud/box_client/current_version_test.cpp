/*
 * Checks which members of a file item reach its version entry, first with all of them present and
 * then with members erased one after another from the same JSON.
 */
#include "cloud/box_client/current_version.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace cloud::box_client {
namespace {

// Items are made through read_body, so they hold what a parsed Box answer would, unknown members
// included.
BoxItemEntry item(nlohmann::json j) {
  auto r = read_body<BoxItemEntry>(j.dump());
  EXPECT_TRUE(r) << r.error().text();
  return *r;
}

TEST(CurrentVersion, FromTheFileItem) {
  const nlohmann::json user = {
      {"type", "user"}, {"id", "5"}, {"name", "A"}, {"login", "a@x"}, {"extra_member", 1}};
  nlohmann::json file = {{"type", "file"},
                         {"id", "77"},
                         {"name", "a.docx"},
                         {"created_at", "c"},
                         {"modified_at", "m"},
                         {"created_by", user},
                         {"modified_by", user},
                         {"owned_by", user},
                         {"item_status", "active"},
                         {"size", 12},
                         {"version_number", "3"},
                         {"custom", true},
                         {"file_version", {{"type", "file_version"}, {"id", "v9"}, {"sha1", "s"}}}};
  auto v = current_version_from_file(item(file));
  ASSERT_TRUE(v);
  // The id is the version's "v9", not the file's "77".
  EXPECT_EQ(v->id, "v9");
  EXPECT_EQ(v->type, "file_version");
  EXPECT_EQ(v->sha1, "s");
  EXPECT_EQ(v->name, "a.docx");
  EXPECT_EQ(v->size, 12u);
  // The item has created_at "c", but that dates the file and must not be passed off as the
  // version's.
  EXPECT_EQ(v->created_at, std::nullopt);
  EXPECT_EQ(v->modified_at, "m");
  ASSERT_TRUE(v->modified_by);
  // The user is copied whole, with its unknown member, while the item's own "custom" is left
  // behind.
  EXPECT_EQ(v->modified_by->extra.count("extra_member"), 1u);
  EXPECT_EQ(v->version_number, "3");
  EXPECT_TRUE(v->extra.empty());

  file.erase("version_number");
  file.erase("size");
  v = current_version_from_file(item(file));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->version_number, std::nullopt);
  EXPECT_EQ(v->size, std::nullopt);

  // Without `file_version` there is no entry, whatever the type.
  file.erase("file_version");
  EXPECT_EQ(current_version_from_file(item(file)), std::nullopt);
  file["type"] = "folder";
  EXPECT_EQ(current_version_from_file(item(file)), std::nullopt);
}

}  // namespace
}  // namespace cloud::box_client
