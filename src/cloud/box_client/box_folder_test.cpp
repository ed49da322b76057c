/*
 * Runs BoxFolder's coroutines to their end against a fake Box server and checks both sides of the
 * exchange: the requests that were sent, and the result or error that came back. Each test makes
 * its own FolderFixture, gives the fake its items or scripted answers, starts it and then runs
 * calls one after another. Script handlers share local variables with the test body by reference,
 * so a test changes the next answers by assigning to those locals. The walk tests cover the ways a
 * listing ends: the last page, a failed page, a repeated marker, empty pages, the page and entry
 * caps, the deadline and a client that has left.
 */
#include "cloud/box_client/box_folder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "cloud/box_client/testing/log_capture.hpp"
#include "http/message.hpp"

namespace cloud::box_client {
namespace {

using testing::FakeBox;
using testing::Harness;
using testing::LogCapture;
using testing::RecordedRequest;
using testing::Reply;

// Member order matters: client is built from harness and box, so both are declared, and thus
// constructed, before it. The endpoints are taken here, before a test calls box.start(), so they
// must already be valid by then.
struct FolderFixture {
  FolderFixture()
      : client(BoxClient::new_with_access_token(harness.http(), box.endpoints(), "tok")) {}
  BoxFolder folder() const { return client.folder(); }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // An awaitable can only be moved, and its body does not run until it is awaited, so no request
    // goes out before this call.
    return harness.run(std::move(task));
  }
  // Needs at least one recorded request, since back() on an empty list is undefined.
  std::string last_target() const { return box.requests().back().target; }

  FakeBox box;
  Harness harness;
  BoxClient client;
};

// A page answer with `n` entries named after `tag`, and a next marker when given.
Reply page(int n, std::string tag, std::optional<nlohmann::json> next = std::nullopt) {
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    // These three keys are the ones BoxMiniItemEntry requires. page(2, "a") gives the ids a0 and
    // a1.
    entries.push_back(
        {{"type", "file"}, {"id", tag + std::to_string(i)}, {"name", tag + std::to_string(i)}});
  }
  // BoxFolderItemsPage requires limit, so it is there even though the value does not follow the
  // page size asked for.
  nlohmann::json j = {{"entries", entries}, {"limit", 2}};
  // Three states are possible: no value leaves the key out, nullptr becomes a JSON null that is
  // written, and a string is written even when empty.
  if (next) j["next_marker"] = *next;
  return Reply::json(j.dump());
}

TEST(BoxFolder, AddressesAndQueries) {
  FolderFixture f;
  f.box.start();
  auto folder = f.folder();
  using Opt = std::optional<std::string_view>;
  struct Case {
    std::string id;
    std::optional<uint32_t> limit;
    Opt marker;
    Opt fields;
    std::string target;  // empty: nothing may be sent
  };
  // Ids are taken as raw text: a space becomes %20 in the path but + in the query, and a percent
  // sign is escaped itself. A limit of 0 is sent as it stands here, while the whole-folder walk
  // turns it into 1000.
  const std::vector<Case> cases = {
      {"0", std::nullopt, std::nullopt, std::nullopt, "/2.0/folders/0/items?usemarker=true"},
      {"12", 50, "m 1", "name,size,sha1",
       "/2.0/folders/12/items?usemarker=true&limit=50&marker=m+1&fields=name%2Csize%2Csha1"},
      {"12", std::nullopt, "", std::nullopt, "/2.0/folders/12/items?usemarker=true&marker="},
      {"a/b?c#d", 0, std::nullopt, std::nullopt,
       "/2.0/folders/a%2Fb%3Fc%23d/items?usemarker=true&limit=0"},
      {"50%", std::nullopt, std::nullopt, std::nullopt, "/2.0/folders/50%25/items?usemarker=true"},
      {"a b", std::nullopt, std::nullopt, std::nullopt, "/2.0/folders/a%20b/items?usemarker=true"},
      {"契約", std::nullopt, std::nullopt, std::nullopt,
       "/2.0/folders/%E5%A5%91%E7%B4%84/items?usemarker=true"},
      {".", std::nullopt, std::nullopt, std::nullopt, ""},
      {"..", std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const size_t before = f.box.requests().size();
    auto r = f.run(folder.list_items_with_fields(c.id, c.limit, c.marker, c.fields));
    if (c.target.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), BoxError::Kind::Http);
      EXPECT_NE(r.error().message().find("\"" + c.id + "\""), std::string::npos)
          << r.error().message();
      EXPECT_EQ(f.box.requests().size(), before);
    } else {
      // Only the address counts here. The result is not checked, because no folder was added to
      // the fake.
      ASSERT_EQ(f.box.requests().size(), before + 1);
      EXPECT_EQ(f.last_target(), c.target);
    }
  }
  // the same builder serves every operation: a dot id never reaches /2.0/content
  for (std::string id : {".", ".."}) {
    EXPECT_FALSE(f.run(folder.get_folder(id)));
    EXPECT_FALSE(f.run(folder.update_folder(id, "n", std::nullopt)));
    EXPECT_FALSE(f.run(folder.delete_folder(id, true)));
  }
  // Nine cases less the two dot ids make seven requests, so the six calls in the loop above sent
  // nothing.
  EXPECT_EQ(f.box.requests().size(), cases.size() - 2);
}

TEST(BoxFolder, WalkCollectsPagesInOrder) {
  FolderFixture f;
  std::vector<Reply> script;
  size_t served = 0;
  // Once the script is used up the answer is a 500, so a walk that asks for a page too many fails
  // instead of passing unnoticed.
  f.box.script("GET", "/2.0/folders/7/items", [&](const RecordedRequest&) {
    return served < script.size() ? script[served++] : Reply::json("{}", 500);
  });
  f.box.start();
  auto folder = f.folder();
  auto reset = [&](std::vector<Reply> pages) {
    script = std::move(pages);
    served = 0;
  };
  auto targets = [&](size_t n) {
    std::vector<std::string> out;
    // The record grows over all walks of this test, so only its last n entries belong to the
    // latest one. n may not exceed the count, or the unsigned subtraction wraps.
    auto all = f.box.requests();
    for (size_t i = all.size() - n; i < all.size(); ++i) out.push_back(all[i].target);
    return out;
  };

  // pages of 2, 0 and 1 entries; null ends the walk like an absent key
  reset({page(2, "a", "m1"), page(0, "b", "m2"), page(1, "c", nullptr)});
  auto all = f.run(folder.list_all_items("7", 50));
  ASSERT_TRUE(all) << all.error().message();
  // The empty middle page adds no entry, but its marker m2 is still followed, which puts c0 at
  // index 2.
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].id, "a0");
  EXPECT_EQ((*all)[2].id, "c0");
  // Each marker comes from the answer before it, and the size stays at the 50 asked for although
  // the answers say 2.
  EXPECT_EQ(targets(3),
            (std::vector<std::string>{"/2.0/folders/7/items?usemarker=true&limit=50",
                                      "/2.0/folders/7/items?usemarker=true&limit=50&marker=m1",
                                      "/2.0/folders/7/items?usemarker=true&limit=50&marker=m2"}));

  // no limit and a limit of 0 both page by 1000; an empty marker ends the walk
  for (std::optional<uint32_t> limit : {std::optional<uint32_t>(), std::optional<uint32_t>(0)}) {
    reset({page(1, "a", "")});
    all = f.run(folder.list_all_items("7", limit));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
    EXPECT_EQ(targets(1)[0], "/2.0/folders/7/items?usemarker=true&limit=1000");
  }
  EXPECT_EQ(served, 1u);

  // a failure on page 2 returns nothing of page 1
  reset({page(2, "a", "m1"), FakeBox::error_reply(503, "unavailable", "later")});
  all = f.run(folder.list_all_items("7", std::nullopt));
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().status(), 503);

  // a marker sent before ends the walk instead of looping
  reset({page(1, "a", "m1"), page(1, "b", "m2"), page(1, "c", "m1"), page(1, "d")});
  // m1 is sent for the second page and m2 for the third. The third answer names m1 again, so the
  // walk stops there and the page with d is not fetched.
  all = f.run(folder.list_all_items("7", 2));
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), "invalid response: folder listing repeats marker");
  EXPECT_EQ(served, 3u);
}

// Pages without items, each with a new marker: the walk gives up after ten of them in a row,
// and a walk whose client has left sends nothing more.
TEST(BoxFolder, WalkEndsOnEmptyPagesAndWhenTheClientLeaves) {
  FolderFixture f;
  size_t served = 0;
  auto watch = std::make_shared<http::ClientWatch>();
  size_t leave_after = 0;  // 0: never
  f.box.script("GET", "/2.0/folders/7/items", [&](const RecordedRequest&) {
    ++served;
    // Marked before the answer is handed back, so the client is already gone when a fourth page
    // could be asked for.
    if (served == leave_after) watch->mark_gone();
    // served starts at 1 here, so the first item would come on page 25, long after the ten empty
    // pages that end the walk.
    return page(served % 25 == 0 ? 1 : 0, "e", "m" + std::to_string(served));
  });
  f.box.start();
  auto all = f.run(f.folder().list_all_items("7", 100));
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(),
            "invalid response: folder listing brings no items in 10 pages in a row");
  EXPECT_EQ(served, 10u);

  served = 0;
  // Three lies below ten, so the run of empty pages cannot be what ends this walk.
  leave_after = 3;
  const BoxFolder watched = f.client.watched_by(watch).folder();
  all = f.run(watched.list_all_items("7", 100));
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind(), BoxError::Kind::Io);
  EXPECT_EQ(served, 3u);
}

// A peer that gives one item a page, each page with a new marker, is stopped at the page where
// full pages would have passed the entry cap; full pages stop at that page by the cap itself.
TEST(BoxFolder, WalkOfShortPagesEndsWhereFullPagesWould) {
  FolderFixture f;
  size_t served = 0;
  size_t per_page = 1;
  f.box.script("GET", "/2.0/folders/7/items", [&](const RecordedRequest&) {
    ++served;
    // The page number goes into the ids and the marker, so no marker comes back and only the caps
    // can end the walk.
    return page(static_cast<int>(per_page), "p" + std::to_string(served) + "-",
                "m" + std::to_string(served));
  });
  f.box.start();
  struct Case {
    uint32_t limit;
    size_t per_page;
    std::string error;
  };
  const Case cases[] = {
      {1000, 1, "invalid response: folder listing goes on past 51 pages"},
      {100, 1, "invalid response: folder listing goes on past 501 pages"},
      {1000, 1000, "invalid response: folder listing too large: more than 50000 entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    served = 0;
    per_page = c.per_page;
    auto all = f.run(f.folder().list_all_items("7", c.limit));
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message(), c.error);
    // 50000 / 1000 + 1 is 51, and 50000 / 100 + 1 is 501. Fifty full pages of 1000 hold exactly
    // 50000 entries, which is still allowed; the page after them would make 51000 and is refused
    // once it has arrived.
    EXPECT_EQ(served, kMaxListingEntries / c.limit + 1);
  }
}

// Pages of one item that each come slowly: the walk as a whole ends at the listing deadline with
// its own error, also when a page is still awaited then.
TEST(BoxFolder, WalkEndsAtTheListingDeadline) {
  using std::chrono::milliseconds;
  FolderFixture f;
  size_t served = 0;
  milliseconds delay{0};
  f.box.script("GET", "/2.0/folders/7/items", [&](const RecordedRequest&) {
    ++served;
    Reply r = page(1, "p" + std::to_string(served) + "-", "m" + std::to_string(served));
    r.head_delay = delay;
    return r;
  });
  f.box.start();
  Endpoints endpoints = f.box.endpoints();
  // Changes a local copy, so only the client made from it below gets the short deadline.
  endpoints.listing_deadline = milliseconds(300);
  const BoxClient bounded = BoxClient::new_with_access_token(f.harness.http(), endpoints, "tok");
  struct Case {
    milliseconds delay;
    size_t most_pages;
  };
  // At 40 ms a page seven answers fit into 300 ms and an eighth request may be open, hence 8. At
  // 200 ms the second answer is due at 400 ms, so the deadline falls while it is awaited.
  for (const Case& c : {Case{milliseconds(40), 8}, Case{milliseconds(200), 2}}) {
    SCOPED_TRACE(c.delay.count());
    served = 0;
    delay = c.delay;
    const auto began = std::chrono::steady_clock::now();
    auto all = f.run(bounded.folder().list_all_items("7", 100));
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message(), "http error: folder listing not done within 300 ms");
    // An upper bound only, since a slow machine gets through fewer pages.
    EXPECT_LE(served, c.most_pages);
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(took, milliseconds(600));
  }
}

TEST(BoxFolder, WalkOverTheAccount) {
  FolderFixture f;
  // Nothing is scripted here, so the fake does its own paging: five files and a folder are six
  // items, or three pages of two.
  for (int i = 0; i < 5; ++i)
    f.box.add_file("f" + std::to_string(i), "doc" + std::to_string(i), "0", "x");
  f.box.add_folder("9", "empty");
  f.box.start();
  auto folder = f.folder();
  // Cleared so that the span and event counts below cover this walk alone.
  LogCapture::get().clear();
  auto root = f.run(folder.list_all_root_items(2));
  ASSERT_TRUE(root) << root.error().message();
  ASSERT_EQ(root->size(), 6u);
  EXPECT_EQ((*root)[4].name, "doc4");
  // The third page is full too, but it brings no marker to follow, so no fourth request is made.
  EXPECT_EQ(f.box.requests().size(), 3u);
  EXPECT_EQ(f.box.requests()[0].path, "/2.0/folders/0/items");

  // each page: a list_items span holding list_items_with_fields, and the fetch event in it
  int pages = 0;
  for (const auto& s : LogCapture::get().spans()) {
    if (s.name == "list_items") {
      ++pages;
      EXPECT_EQ(s.parent, "list_all_root_items");
    }
    if (s.name == "list_items_with_fields") {
      EXPECT_EQ(s.parent, "list_items");
      // An ASSERT, because the indexes below would run past the end of a shorter list.
      ASSERT_EQ(s.fields.size(), 4u);
      EXPECT_EQ(s.fields[1].value, "Some(2)");
      EXPECT_EQ(s.fields[3].value, "None");
    }
    if (s.name == "list_all_root_items") {
      EXPECT_EQ(s.fields[0].value, "Some(2)");
    }
  }
  EXPECT_EQ(pages, 3);
  int events = 0;
  for (const auto& r : LogCapture::get().records()) {
    if (r.message != "fetch items") continue;
    ++events;
    EXPECT_EQ(r.spans[0], "list_items_with_fields");
    EXPECT_EQ(r.target, "box_client::client::box_folder");
  }
  EXPECT_EQ(events, 3);

  auto empty = f.run(folder.list_all_items("9", std::nullopt));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // The three requests of the root walk and one for the empty folder.
  EXPECT_EQ(f.box.requests().size(), 4u);
}

TEST(BoxFolder, ChangesSendTheirBodies) {
  FolderFixture f;
  f.box.add_folder("5", "Contracts");
  f.box.add_folder("6", "Archive");
  f.box.start();
  auto folder = f.folder();

  auto made = f.run(folder.create_folder("NDA \"2024\"", "5"));
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->name, "NDA \"2024\"");
  auto r = f.box.requests().back();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/2.0/folders");
  EXPECT_EQ(r.body, R"({"name":"NDA \"2024\"","parent":{"id":"5"}})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");

  struct Case {
    std::optional<std::string_view> name, parent;
    std::string method, body;
  };
  // An empty name and no name differ: the first is sent as an empty string, the second leaves the
  // key out.
  const std::vector<Case> cases = {
      {"Renamed", std::nullopt, "PUT", R"({"name":"Renamed"})"},
      {std::nullopt, "6", "PUT", R"({"parent":{"id":"6"}})"},
      {"", "0", "PUT", R"({"name":"","parent":{"id":"0"}})"},
      {std::nullopt, std::nullopt, "GET", ""},
  };
  for (const Case& c : cases) {
    auto updated = f.run(folder.update_folder("5", c.name, c.parent));
    ASSERT_TRUE(updated) << updated.error().message();
    r = f.box.requests().back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, "/2.0/folders/5");
    EXPECT_EQ(r.body, c.body);
  }
  // The cases act on one folder in turn: the second moves 5 into 6 and the third moves it to 0.
  // That also keeps 5 out of the recursive deletion of 6 below.
  EXPECT_EQ(f.box.item_parent("5"), "0");

  // deletion: no query unless recursive; any 2xx succeeds, whatever its body
  f.box.add_folder("8", "inner", "6");
  auto refused = f.run(folder.delete_folder("6", false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().api_error()->code, "folder_not_empty");
  EXPECT_EQ(f.last_target(), "/2.0/folders/6");
  ASSERT_TRUE(f.run(folder.delete_folder("6", true)));
  EXPECT_EQ(f.last_target(), "/2.0/folders/6?recursive=true");
  EXPECT_FALSE(f.box.has_item("8"));
  f.box.script("DELETE", "/2.0/folders/5", [](auto&) { return Reply::text("not json", 200); });
  EXPECT_TRUE(f.run(folder.delete_folder("5", false)));
}

TEST(BoxFolder, StatusBounds) {
  FolderFixture f;
  unsigned status = 200;
  std::string body;
  f.box.add_folder("5", "Contracts");
  // A body that reads as a BoxItemEntry, so for 299 and 300 the status alone decides.
  const std::string item = f.box.item_json("5");
  f.box.script("GET", "/2.0/folders/5", [&](auto&) {
    Reply r = Reply::json(body);
    r.status = status;
    return r;
  });
  f.box.script("DELETE", "/2.0/folders/5", [&](auto&) {
    Reply r = Reply::json(body);
    r.status = status;
    return r;
  });
  f.box.start();
  auto folder = f.folder();
  for (auto [s, b, ok] :
       {std::tuple{299u, item, true}, {300u, item, false}, {200u, std::string("<x>"), false}}) {
    status = s;
    body = b;
    auto got = f.run(folder.get_folder("5"));
    EXPECT_EQ(bool(got), ok) << s;
    if (!got) {
      // The 300 is an Api error although its body is a valid item; the 200 gets as far as failing
      // on its body.
      EXPECT_EQ(got.error().kind(), s == 200 ? BoxError::Kind::Json : BoxError::Kind::Api);
    }
    // With status 200 and the body <x>, deletion succeeds where get_folder fails.
    EXPECT_EQ(bool(f.run(folder.delete_folder("5", false))), s == 299 || s == 200) << s;
  }
}

}  // namespace
}  // namespace cloud::box_client
