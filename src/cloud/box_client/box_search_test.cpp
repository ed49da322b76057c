/*
 * Checks the search handle in two halves. The first needs no server: it builds requests, turns
 * them into a target through search_query and compares pairs, order and encoding with fixed text.
 * The second sends a search to FakeBox and looks at the page, the recorded request and the
 * captured log line, then scripts the reply's status to find where a page ends and an error
 * begins.
 */
#include "cloud/box_client/box_search.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "cloud/box_client/testing/log_capture.hpp"

namespace cloud::box_client {
namespace {

using testing::FakeBox;
using testing::Harness;
using testing::LogCapture;
using testing::Reply;

// Compares encoded text, so a change in pair order, in omission or in escaping shows up in one
// string.
std::string target_of(const BoxSearchRequest& r) {
  return http::with_query("/search", search_query(r));
}

TEST(BoxSearch, QueryPairs) {
  BoxSearchRequest all;
  all.query = "秘密保持 契約";
  all.scope = "user_content";
  all.file_extensions = {{"pdf", "docx"}};
  all.created_at_range = BoxSearchDateRange{"2024-01-01T00:00:00Z", "2024-12-31T00:00:00Z"};
  // An open lower bound; it must come out as ",2024-06-01T00:00:00Z" with the comma in front.
  all.updated_at_range = BoxSearchDateRange{std::nullopt, "2024-06-01T00:00:00Z"};
  all.size_range = BoxSearchSizeRange{1024, std::nullopt};
  all.owner_user_ids = {{"1"}};
  all.recent_updater_user_ids = {{"2", "3"}};
  all.ancestor_folder_ids = {{"0"}};
  all.content_types = {{"name", "description"}};
  all.type = "file";
  all.trash_content = "non_trashed_only";
  BoxMetadataFilter filter;
  filter.scope = "enterprise";
  filter.template_key = "contract";
  // Keys are given out of order on purpose: the parsed value sorts them, so "a" comes before "z"
  // and "b" before "y" in the expected text, while the outer scope, template_key, filters order is
  // kept.
  filter.filters.emplace_back(nlohmann::json::parse(R"({"z":1,"a":{"y":[true,null],"b":"x"}})"));
  all.mdfilters = std::move(filter);
  all.sort = "modified_at";
  all.direction = "DESC";
  // Zero here and false on the next line are set values and have to appear in the query.
  all.limit = 0;
  all.include_recent_shared_links = false;
  all.fields = {{"id", "name"}};
  all.offset = 40;
  all.deleted_user_ids = {{"4"}};
  all.deleted_at_range = BoxSearchDateRange{"2024-01-01T00:00:00Z", std::nullopt};
  const std::string md =
      R"({"scope":"enterprise","template_key":"contract","filters":[{"a":{"b":"x","y":[true,null]},"z":1}]})";
  const auto pairs = search_query(all);
  const std::vector<std::string> keys = {"query",
                                         "scope",
                                         "file_extensions",
                                         "created_at_range",
                                         "updated_at_range",
                                         "size_range",
                                         "owner_user_ids",
                                         "recent_updater_user_ids",
                                         "ancestor_folder_ids",
                                         "content_types",
                                         "type",
                                         "trash_content",
                                         "mdfilters",
                                         "sort",
                                         "direction",
                                         "limit",
                                         "include_recent_shared_links",
                                         "fields",
                                         "offset",
                                         "deleted_user_ids",
                                         "deleted_at_range"};
  // Stops the test on a wrong count, so the indexing below stays within pairs.
  ASSERT_EQ(pairs.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(pairs[i].first, keys[i]);
  // mdfilters is the thirteenth key, hence index 12. The value is still plain JSON here, before
  // encoding.
  EXPECT_EQ(pairs[12].second, md);
  // Form encoding turns a space into "+", "," into %2C and ":" into %3A. The JSON is encoded by
  // form_query under the one-letter key "x", and substr(2) cuts off the leading "x=" to leave just
  // the value.
  EXPECT_EQ(
      target_of(all),
      "/search?query=%E7%A7%98%E5%AF%86%E4%BF%9D%E6%8C%81+%E5%A5%91%E7%B4%84&scope=user_content"
      "&file_extensions=pdf%2Cdocx&created_at_range=2024-01-01T00%3A00%3A00Z%2C2024-12-31T00%3A00%"
      "3A00Z"
      "&updated_at_range=%2C2024-06-01T00%3A00%3A00Z&size_range=1024%2C&owner_user_ids=1"
      "&recent_updater_user_ids=2%2C3&ancestor_folder_ids=0&content_types=name%2Cdescription"
      "&type=file&trash_content=non_trashed_only&mdfilters=" +
          http::form_query({{"x", md}}).substr(2) +
          "&sort=modified_at&direction=DESC&limit=0&include_recent_shared_links=false"
          "&fields=id%2Cname&offset=40&deleted_user_ids=4&deleted_at_range=2024-01-01T00%3A00%"
          "3A00Z%2C");

  struct Case {
    BoxSearchRequest request;
    std::string target;
  };
  std::vector<Case> cases(7);
  // A request with nothing set gives no pairs, and then no "?" is added either.
  cases[0].target = "/search";
  // An empty text is sent, in contrast to the empty list in the next case.
  cases[1].request.query = "";
  cases[1].target = "/search?query=";
  cases[2].request.file_extensions = std::vector<std::string>{};
  // A range that is present but has no bounds is left out like an absent one.
  cases[2].request.size_range = BoxSearchSizeRange{};
  cases[2].request.created_at_range = BoxSearchDateRange{};
  cases[2].target = "/search";
  cases[3].request.size_range = BoxSearchSizeRange{std::nullopt, 2048};
  // Set after size_range yet first in the target: the order comes from search_query, not from the
  // assignments.
  cases[3].request.file_extensions = {{"pdf"}};
  cases[3].target = "/search?file_extensions=pdf&size_range=%2C2048";
  cases[4].request.size_range = BoxSearchSizeRange{1024, 2048};
  cases[4].target = "/search?size_range=1024%2C2048";
  cases[5].request.offset = 10;
  cases[5].target = "/search?offset=10";
  // A filter without conditions still yields all three keys, with "filters" as [].
  cases[6].request.mdfilters = BoxMetadataFilter{"global", "properties", {}};
  cases[6].target =
      "/search?mdfilters=%7B%22scope%22%3A%22global%22%2C%22template_key%22%3A%22properties%22%2C%"
      "22filters%22%3A%5B%5D%7D";
  for (const Case& c : cases) EXPECT_EQ(target_of(c.request), c.target);
}

// Two of the three files match "NDA". Limit 1 with offset 1 skips the first match and returns the
// second, id "2", while total_count still counts both.
TEST(BoxSearch, OnePageFromFakeBox) {
  FakeBox box;
  box.add_file("1", "NDA 2024.docx", "0", "");
  box.add_file("2", "NDA 2023.docx", "0", "");
  box.add_file("3", "Lease.docx", "0", "");
  box.start();
  Harness harness;
  auto client = BoxClient::new_with_access_token(harness.http(), box.endpoints(), "tok");
  auto search = client.search();
  BoxSearchRequest request;
  request.query = "NDA";
  request.scope = "user_content";
  request.limit = 1;
  request.offset = 1;
  // Drops records left by earlier work, so the loop below sees what this search logs.
  LogCapture::get().clear();
  auto page = harness.run(search.search_items(request));
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->total_count, 2u);
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].id, "2");
  EXPECT_EQ(box.requests().back().target,
            "/2.0/search?query=NDA&scope=user_content&limit=1&offset=1");
  // The checks sit inside the loop and would pass unnoticed if the message were never logged; this
  // flag catches that.
  bool logged = false;
  for (const auto& r : LogCapture::get().records()) {
    if (r.message != "search items") continue;
    logged = true;
    ASSERT_EQ(r.fields.size(), 3u);
    // The fields show optionals in a debug form, with the text quoted inside Some(...).
    EXPECT_EQ(r.fields[0].value, "Some(\"NDA\")");
    EXPECT_EQ(r.fields[1].name, "request.limit");
    EXPECT_EQ(r.fields[2].value, "Some(1)");
    EXPECT_EQ(r.spans[0], "search_items");
  }
  EXPECT_TRUE(logged);

  // 299 is a page, 300 an error
  unsigned status = 299;
  // The handler reads status by reference, so the assignment further down changes the next reply
  // without a new script.
  box.script("GET", "/2.0/search", [&](auto&) {
    Reply r = Reply::json(R"({"entries":[],"total_count":0,"limit":0,"offset":0})");
    r.status = status;
    return r;
  });
  EXPECT_TRUE(harness.run(search.search_items(request)));
  status = 300;
  // The body is still a valid page, so the status alone makes this an error.
  EXPECT_EQ(harness.run(search.search_items(request)).error().status(), 300);
}

}  // namespace
}  // namespace cloud::box_client
