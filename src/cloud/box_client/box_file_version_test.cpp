/*
 * Drives the version handle against a fake Box server and checks the exact requests sent as well
 * as the results. Some tests seed the fake with files and versions; the others script the versions
 * endpoint to give short or empty pages, changing totals, a client that leaves and slow answers.
 * Each test prepares the server through the fixture, calls start() and then runs the coroutines to
 * their end through the harness.
 */
#include "cloud/box_client/box_file_version.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "http/message.hpp"

namespace cloud::box_client {
namespace {

using testing::FakeBox;
using testing::Harness;
using testing::RecordedRequest;
using testing::Reply;

// client is built from harness.http() and box.endpoints(), so it has to be declared after both:
// members are initialised in declaration order. The endpoints are taken here, before a test calls
// start().
struct VersionFixture {
  VersionFixture()
      : client(BoxClient::new_with_access_token(harness.http(), box.endpoints(), "tok")) {}
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return harness.run(std::move(task));
  }
  std::vector<std::string> targets_since(size_t from) const {
    std::vector<std::string> out;
    auto all = box.requests();
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].target);
    return out;
  }

  FakeBox box;
  Harness harness;
  BoxClient client;
};

TEST(BoxFileVersion, PagesAndQueries) {
  VersionFixture f;
  f.box.add_file("9", "a.docx", "0", "current");
  f.box.add_versions("9", 3);
  f.box.start();
  auto versions = f.client.file_version();
  // Each optional argument is sent only when given, limit before offset. An offset of 5 lies past
  // the three versions, yet the page still reports a total of 3.
  const std::vector<std::tuple<std::optional<uint32_t>, std::optional<uint64_t>, std::string>>
      cases = {{std::nullopt, std::nullopt, "/2.0/files/9/versions"},
               {std::nullopt, 5, "/2.0/files/9/versions?offset=5"},
               {2, 1, "/2.0/files/9/versions?limit=2&offset=1"}};
  for (const auto& [limit, offset, target] : cases) {
    auto page = f.run(versions.list_file_versions("9", limit, offset));
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(f.box.requests().back().target, target);
    EXPECT_EQ(page->total_count, 3u);
  }
  auto two = f.run(versions.list_file_versions("9", 2, 1));
  ASSERT_EQ(two->entries.size(), 2u);
  EXPECT_EQ(two->entries[0].id, "9-v2");

  auto old = f.run(versions.download_file_version("9", "9-v1"));
  ASSERT_TRUE(old) << old.error().message();
  EXPECT_EQ(**old, "version 1");
  EXPECT_EQ(f.box.requests().back().target, "/2.0/files/9/content?version=9-v1");
  // An empty version id isn't stopped on the client side: the request goes out with an empty value
  // and the 404 comes back as the error.
  auto missing = f.run(versions.download_file_version("9", ""));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status(), 404);
  EXPECT_EQ(f.box.requests().back().target, "/2.0/files/9/content?version=");
}

TEST(BoxFileVersion, WalkCosts) {
  VersionFixture f;
  f.box.add_file("a", "a", "0", "");
  f.box.add_versions("a", 1000);
  f.box.add_file("b", "b", "0", "");
  f.box.add_versions("b", 1001);
  f.box.add_file("c", "c", "0", "");
  f.box.add_versions("c", 2500);
  f.box.add_file("z", "z", "0", "");
  f.box.start();
  auto versions = f.client.file_version();
  struct Case {
    std::string id;
    std::optional<uint32_t> limit;
    std::vector<std::string> offsets;
  };
  // The offsets list the requests each walk may cost. 1000 versions take one request, since offset
  // 1000 already reaches the total, and 1001 take two; an empty history still takes one. At size
  // 500, 1001 versions need offsets 0, 500 and 1000. A limit of 0 counts as 1000.
  const std::vector<Case> cases = {
      {"z", std::nullopt, {"0"}},         {"a", std::nullopt, {"0"}},
      {"b", std::nullopt, {"0", "1000"}}, {"c", std::nullopt, {"0", "1000", "2000"}},
      {"c", 0, {"0", "1000", "2000"}},    {"b", 500, {"0", "500", "1000"}},
  };
  for (const Case& c : cases) {
    const size_t before = f.box.requests().size();
    auto history = f.run(versions.list_all_file_versions(c.id, c.limit));
    ASSERT_TRUE(history) << history.error().message();
    const auto targets = f.targets_since(before);
    ASSERT_EQ(targets.size(), c.offsets.size()) << c.id;
    const std::string size = c.limit && *c.limit ? std::to_string(*c.limit) : "1000";
    for (size_t i = 0; i < targets.size(); ++i) {
      EXPECT_EQ(targets[i],
                "/2.0/files/" + c.id + "/versions?limit=" + size + "&offset=" + c.offsets[i]);
    }
    EXPECT_EQ(history->entries.size(), history->total_count);
    if (!history->entries.empty()) {
      EXPECT_EQ(history->entries.back().id, c.id + "-v" + std::to_string(history->total_count));
    }
    EXPECT_EQ(history->order.has_value(), true);
  }
}

TEST(BoxFileVersion, WalkFollowsTheLastPage) {
  VersionFixture f;
  std::vector<std::string> pages;
  size_t served = 0;
  // The handler holds pages and served by reference, so a new script is put in place by assigning
  // pages and setting served to 0. A request beyond the script gets a 500, which makes a walk that
  // goes too far fail.
  f.box.script("GET", "/2.0/files/7/versions", [&](const RecordedRequest&) {
    return served < pages.size() ? Reply::json(pages[served++]) : Reply::json("{}", 500);
  });
  f.box.start();
  auto versions = f.client.file_version();
  // limit and offset are the same in every page, as the walk keeps its own offset and doesn't read
  // them.
  const auto page = [](int n, int total, bool order) {
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < n; ++i)
      entries.push_back({{"type", "file_version"}, {"id", "v" + std::to_string(i)}});
    nlohmann::json j = {{"entries", entries}, {"total_count", total}, {"limit", 2}, {"offset", 0}};
    if (order) j["order"] = {{"by", "created_at"}, {"direction", "ASC"}};
    return j.dump();
  };
  // fewer entries than asked and empty pages go on until the offset passes the latest total
  pages = {page(1, 5, true), page(0, 5, true), page(2, 3, false)};
  served = 0;
  // At size 2 the offset goes to 2 and 4, both under 5, then to 6, which is past the last page's
  // total of 3. The entries are 1 + 0 + 2 = 3, and the order is gone because the last page has
  // none.
  auto history = f.run(versions.list_all_file_versions("7", 2));
  ASSERT_TRUE(history) << history.error().message();
  EXPECT_EQ(served, 3u);
  EXPECT_EQ(history->entries.size(), 3u);
  EXPECT_EQ(history->total_count, 3u);
  EXPECT_EQ(history->order, std::nullopt);
  // a failure on page 2 returns nothing
  pages = {page(2, 5, true), R"({"entries":[],"total_count":-1,"limit":2,"offset":2})"};
  served = 0;
  history = f.run(versions.list_all_file_versions("7", 2));
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().kind(), BoxError::Kind::Json);
}

// A count of 10^12 with no entries behind it: ten empty pages end the walk with an error.
TEST(BoxFileVersion, WalkEndsOnEmptyPagesAndWhenTheClientLeaves) {
  VersionFixture f;
  size_t served = 0;
  auto watch = std::make_shared<http::ClientWatch>();
  size_t leave_after = 0;  // 0: never
  f.box.script("GET", "/2.0/files/7/versions", [&](const RecordedRequest&) {
    ++served;
    if (served == leave_after) watch->mark_gone();
    nlohmann::json entries = nlohmann::json::array();
    if (served == 1) entries.push_back({{"type", "file_version"}, {"id", "v1"}});
    return Reply::json(nlohmann::json{
        {"entries", entries},
        {"total_count", 1'000'000'000'000ULL},
        {"limit", 1000},
        {"offset", 0}}.dump());
  });
  f.box.start();
  auto history = f.run(f.client.file_version().list_all_file_versions("7", std::nullopt));
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().message(),
            "invalid response: version listing brings no entries in 10 pages in a row");
  // Page 1 brings an entry and keeps the empty run at 0; pages 2 to 11 are the ten empty ones.
  EXPECT_EQ(served, 11u);

  served = 0;
  leave_after = 2;
  // The client is marked gone while request 2 is being answered, so the walk ends with an Io error
  // and request 3 is never sent.
  history = f.run(f.client.watched_by(watch).file_version().list_all_file_versions("7", 1000));
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().kind(), BoxError::Kind::Io);
  EXPECT_EQ(served, 2u);
}

// Pages of one version each, slow to come: the walk as a whole ends at the listing deadline.
TEST(BoxFileVersion, WalkEndsAtTheListingDeadline) {
  VersionFixture f;
  size_t served = 0;
  f.box.script("GET", "/2.0/files/7/versions", [&](const RecordedRequest&) {
    ++served;
    Reply r = Reply::json(nlohmann::json{
        {"entries", {{{"type", "file_version"}, {"id", "v" + std::to_string(served)}}}},
        {"total_count", 1000},
        {"limit", 1},
        {"offset", 0}}.dump());
    r.head_delay = std::chrono::milliseconds(40);
    return r;
  });
  f.box.start();
  Endpoints endpoints = f.box.endpoints();
  endpoints.listing_deadline = std::chrono::milliseconds(300);
  const BoxClient bounded = BoxClient::new_with_access_token(f.harness.http(), endpoints, "tok");
  auto history = f.run(bounded.file_version().list_all_file_versions("7", 1));
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().message(), "http error: version listing not done within 300 ms");
  // Each answer is held back 40 ms, so seven pages take at least 280 ms and an eighth would end at
  // 320 ms or later, past the deadline. Without it, a total of 1000 at size 1 would take 1000
  // requests.
  EXPECT_LE(served, 8u);
}

}  // namespace
}  // namespace cloud::box_client
