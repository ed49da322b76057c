/*
 * Checks the drive operations against a scripted fake Graph server, and the parsing helpers
 * directly. A typical test queues replies, runs an operation to its end and then compares the
 * result, the requests the server recorded and the captured log records. Replies are used up in
 * the order of the requests, so they must be queued before the operation runs and in the order in
 * which it sends. Requests pile up over a test, which is why many checks take the last one or
 * count from a number noted beforehand. Failures without any answer are produced by a client
 * pointed at port 1 of the local host.
 */
#include "cloud/sharepoint/client/site_drive.hpp"

#include "cloud/sharepoint/client/test_support.hpp"

namespace sharepoint::client {
namespace {

using base::log::Level;
using Kind = SharePointError::Kind;

// Adds nothing to GraphTest and only gives these tests a suite name of their own.
class SiteDriveTest : public GraphTest {};

// Checks the parsed value and the log record of each link. An absolute address without paging
// parameters gives an empty NextLink, which differs from the none of a relative or empty link.
TEST(NextLink, Table) {
  struct Case {
    std::string link;
    std::optional<NextLink> want;
  };
  // Names are compared after decoding, so "%24skipToken" counts, but "$SkipToken" is neither
  // accepted spelling. In values "%2B" gives "+" and a bare "+" gives a space. Of two "$top"
  // values the last one stays, 7 and not 5. The byte %FF is not valid UTF-8 and becomes the
  // replacement character, whose bytes are EF BF BD.
  const std::vector<Case> cases = {
      {"https://graph.example/v1.0/sites/s/drive/root/children?$skiptoken=abc",
       NextLink{std::nullopt, "abc"}},
      {"https://g.example/x?%24skipToken=a%2Bb", NextLink{std::nullopt, "a+b"}},
      {"https://g.example/x?$skiptoken=x+y", NextLink{std::nullopt, "x y"}},
      {"https://g.example/x?$skipToken=1&$skiptoken=2", NextLink{std::nullopt, "2"}},
      {"https://g.example/x?$top=5&$top=7", NextLink{"7", std::nullopt}},
      {"https://g.example/x?$top=25&$SkipToken=no&other=1", NextLink{"25", std::nullopt}},
      {"https://g.example/x", NextLink{}},
      {"https://g.example/x?$skiptoken=%FF", NextLink{std::nullopt, "\xEF\xBF\xBD"}},
      {"/sites/s/drive/root/children?$skiptoken=abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Empties the capture, so the records taken after the call belong to this link alone.
    sharepoint::testing::LogCapture::get().take();
    EXPECT_EQ(site_drive::parse_next_link(c.link), c.want) << c.link;
    const auto records = sharepoint::testing::LogCapture::get().take();
    // A link that is refused must also leave no record.
    if (!c.want) {
      EXPECT_TRUE(records.empty()) << c.link;
      continue;
    }
    ASSERT_EQ(records.size(), 1u) << c.link;
    EXPECT_EQ(records[0].message, "Parsed nextLink");
    // Only the token decides has_next: the link with "$top=7" and no token logs "false".
    EXPECT_EQ(*records[0].field("has_next"), c.want->skip_token ? "true" : "false");
    EXPECT_EQ(*records[0].field("skip_token"), debug_optional(c.want->skip_token));
  }
}

// Separates three things: a page without items, which is a success, an answer that holds no
// listing, and an error status.
TEST(CollectionBytes, StatusesAndBodies) {
  auto empty = site_drive::parse_collection_bytes(200, R"({"value":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->value.empty());
  // 204 is a success status, but a listing needs a body. The result is an Http error that does not
  // claim a parse failure.
  auto none = site_drive::parse_collection_bytes(204, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), Kind::Http);
  EXPECT_THAT(none.error().text(), ::testing::Not(HasSubstr("Failed to parse")));
  auto refused = site_drive::parse_collection_bytes(
      401, FakeGraph::error_body("InvalidAuthenticationToken", "x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().graph_api_failure()->status, 401);
  // The null pointer only selects the overload for versions. A missing "value" is an error that
  // names the member, whereas an empty array above is a valid page.
  auto no_value = site_drive::parse_collection_bytes(200, R"({"@odata.context":"c"})",
                                                     static_cast<const DriveItemVersion*>(nullptr));
  ASSERT_FALSE(no_value);
  EXPECT_THAT(no_value.error().text(), HasSubstr("value"));
}

// Each row is one listing call and the exact request target it must produce, so both the encoding
// and the order of the parameters are fixed here.
TEST_F(SiteDriveTest, ListingsSendTheirPathAndPaging) {
  const SiteDrive d = drive("contoso.sharepoint.com,a1,b2");
  struct Case {
    // Holds the call back until the loop has queued its reply. The lambdas refer to d, which lives
    // as long as the test.
    std::function<boost::asio::awaitable<Result<CollectionPage<DriveItem>>>()> call;
    std::string target;
  };
  const std::string base = "/v1.0/sites/contoso.sharepoint.com,a1,b2/drive/";
  // A top of 0 and an empty token are present values and are sent. Query values write a space as
  // "+", path text writes it as "%20". In a search the quote is doubled, so "it's" becomes
  // "it''s", and ".." is allowed because it is only part of the segment, not the whole of it.
  const std::vector<Case> cases = {
      {[&] { return d.list_root_children(std::nullopt, std::nullopt); }, base + "root/children"},
      {[&] { return d.list_root_children(0, std::nullopt); }, base + "root/children?%24top=0"},
      {[&] { return d.list_root_children(25, "a b+c&d"); },
       base + "root/children?%24top=25&%24skipToken=a+b%2Bc%26d"},
      {[&] { return d.list_root_children(std::nullopt, ""); },
       base + "root/children?%24skipToken="},
      {[&] { return d.list_item_children("01AB/?#", 5, std::nullopt); },
       base + "items/01AB%2F%3F%23/children?%24top=5"},
      {[&] { return d.search_drive_items("it's a/b ", std::nullopt, std::nullopt); },
       base + "search(q='it''s%20a%2Fb%20')"},
      {[&] { return d.search_drive_items("..", std::nullopt, std::nullopt); },
       base + "search(q='..')"},
  };
  for (const auto& c : cases) {
    graph.script(Reply::json(FakeGraph::page({FakeGraph::item("i1", "a.txt")})));
    auto page = run(c.call);
    // Stops the test on failure, because the next line reads the page.
    ASSERT_TRUE(page) << c.target << ": " << page.error().message();
    ASSERT_EQ(page->value.size(), 1u);
    EXPECT_EQ(graph.api_requests().back().target, c.target);
    EXPECT_EQ(graph.api_requests().back().header("Authorization"), std::string("Bearer ") + kToken);
  }
  // The second version has an empty lastModifiedBy and the time "x". Both are accepted, so the
  // listing does not insist on a user or on a well-formed date.
  graph.script(Reply::json(
      R"({"value":[{"id":"v2","size":3,"lastModifiedBy":{"user":{"id":"u","displayName":"U"}},"lastModifiedDateTime":"2024-05-01T00:00:00Z"},{"id":"v1","size":1,"lastModifiedBy":{},"lastModifiedDateTime":"x"}]})"));
  auto versions = run([&] { return d.list_item_versions("i1", std::nullopt, std::nullopt); });
  ASSERT_TRUE(versions) << versions.error().message();
  EXPECT_EQ(versions->value.size(), 2u);
  EXPECT_EQ(versions->value[0].id, "v2");
  EXPECT_EQ(graph.api_requests().back().target, base + "items/i1/versions");
}

// Follows a listing over two pages, feeding the link of the first into the call for the second.
TEST_F(SiteDriveTest, PagesCarryTheirNextLinkAndContext) {
  const SiteDrive d = drive();
  graph.script(Reply::json(FakeGraph::page(
      {FakeGraph::item("a", "a"), FakeGraph::item("b", "b", 2)},
      graph.base_url() + "/sites/site-1/drive/root/children?$top=2&$skiptoken=Paged%3DTRUE",
      "ctx")));
  auto first = run([&] { return d.list_root_children(2, std::nullopt); });
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_EQ(first->value.size(), 2u);
  // The 2 given to the fake item b is its child count, which also makes it a folder.
  EXPECT_EQ(first->value[1].folder->child_count, 2);
  EXPECT_EQ(first->context, "ctx");
  ASSERT_TRUE(first->next_link);
  EXPECT_EQ(first->next_link->top, "2");
  // The link carried "Paged%3DTRUE"; the caller gets the decoded token.
  EXPECT_EQ(first->next_link->skip_token, "Paged=TRUE");
  // The token goes back under $skipToken.
  graph.script(Reply::json(FakeGraph::page({}, "/relative?$skiptoken=x")));
  // The link keeps top as text, so it is converted for the call. The token goes in decoded and is
  // encoded once on the way out, as "%3D"; passing it on undecoded would give "%253D".
  auto second = run([&] {
    return d.list_root_children(std::stoull(*first->next_link->top), *first->next_link->skip_token);
  });
  ASSERT_TRUE(second);
  EXPECT_EQ(graph.api_requests().back().target,
            "/v1.0/sites/site-1/drive/root/children?%24top=2&%24skipToken=Paged%3DTRUE");
  EXPECT_TRUE(second->value.empty());
  EXPECT_FALSE(second->next_link);  // not an absolute address
  EXPECT_TRUE(second->context.empty());
}

// Covers three stages at which a listing can fail: an error status, a body that breaks off, and no
// answer at all.
TEST_F(SiteDriveTest, ListingFailures) {
  const SiteDrive d = drive();
  graph.script(Reply::json(FakeGraph::error_body("itemNotFound", "gone"), 404));
  auto missing = run([&] { return d.list_item_children("x", std::nullopt, std::nullopt); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().graph_api_failure()->code, "itemNotFound");

  // The success status still arrives and only reading the body fails, so this is an Http error
  // with a record of its own that carries the query.
  Reply cut = Reply::json(FakeGraph::page({FakeGraph::item("a", "a")}));
  cut.reset_at = 10;
  graph.script(cut);
  logs();
  auto broken = run([&] { return d.search_drive_items("q", std::nullopt, std::nullopt); });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), Kind::Http);
  const auto read_failed = logged("Failed to read response body");
  ASSERT_EQ(read_failed.size(), 1u);
  EXPECT_EQ(*read_failed[0].field("query"), "q");
  EXPECT_TRUE(read_failed[0].in_span("search_drive_items"));

  // Nothing is expected to listen on port 1, so the connection fails. For a listing this is the
  // GraphSdk kind, logged under "sharepoint::client"; create_folder reports the same situation as
  // Http.
  const SiteDrive away = client("http://127.0.0.1:1/v1.0").site_drive("s");
  auto unreachable = run([&] { return away.list_root_children(1, std::nullopt); });
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), Kind::GraphSdk);
  const auto sdk = logged("Graph API call failed");
  ASSERT_EQ(sdk.size(), 1u);
  EXPECT_EQ(sdk[0].target, "sharepoint::client");
  EXPECT_TRUE(sdk[0].in_span("list_root_children"));
}

// Puts each id in three places, as site, item and parent, and expects it to fill exactly one path
// segment in all of them.
TEST_F(SiteDriveTest, IdsStayInTheirOwnSegment) {
  struct Case {
    std::string id;
    std::string segment;  // empty: refused before sending
  };
  // "%" is itself encoded, so "d%e" becomes "d%25e" and is not taken for an escape. Text outside
  // ASCII is encoded byte by byte in UTF-8: three characters of three bytes each give nine
  // escapes. "." and ".." are refused because URL handling treats them as steps in the path.
  const std::vector<Case> cases = {
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {"x&y+z=w:v", "x%26y%2Bz%3Dw%3Av"},
      {"two words", "two%20words"},
      {"契約書", "%E5%A5%91%E7%B4%84%E6%9B%B8"},
      {"b!1,2.3;x'()*@$~", "b!1,2.3;x'()*@$~"},
      {"Root", "Root"},
      {".", ""},
      {"..", ""},
  };
  for (const auto& c : cases) {
    // As a site id, an item id and a parent id.
    const SiteDrive as_site = drive(c.id);
    const SiteDrive d = drive();
    // Three replies for the three calls below, in their order: the created folder, the 204 of the
    // DELETE and the second folder. Refused ids get none, as they must not send anything.
    if (!c.segment.empty()) {
      graph.script(Reply::json(FakeGraph::item("i", "n")));
      graph.script(Reply::text("", 204));
      graph.script(Reply::json(FakeGraph::item("i", "n")));
    }
    // The server keeps the requests of earlier rows, so this count is the index of the first
    // request of this row.
    const size_t before = graph.api_requests().size();
    auto created = run([&] { return as_site.create_folder("root", "n", ConflictBehavior::Fail); });
    auto deleted = run([&] { return d.delete_file(c.id); });
    auto child = run([&] { return d.create_folder(c.id, "n", ConflictBehavior::Fail); });
    if (c.segment.empty()) {
      // All three calls must fail in the same way, and the unchanged count shows that they failed
      // before sending.
      for (const SharePointError* e : {&created.error(), &deleted.error(), &child.error()}) {
        EXPECT_EQ(e->kind(), Kind::Http) << c.id;
        EXPECT_EQ(e->text(), "invalid path segment") << c.id;
      }
      EXPECT_EQ(graph.api_requests().size(), before) << c.id;
      continue;
    }
    ASSERT_TRUE(created) << c.id << created.error().message();
    ASSERT_TRUE(deleted) << c.id << deleted.error().message();
    ASSERT_TRUE(child) << c.id << child.error().message();
    const auto requests = graph.api_requests();
    // The positions follow the order of the calls: site id first, then item id, then parent id.
    EXPECT_EQ(requests[before].target, FakeGraph::drive_path(c.segment, "root/children"));
    EXPECT_EQ(requests[before + 1].target, FakeGraph::drive_path("site-1", "items/" + c.segment));
    EXPECT_EQ(requests[before + 2].target,
              FakeGraph::drive_path("site-1", "items/" + c.segment + "/children"));
  }
}

// Checks the target and the exact body of the POST, then an empty success answer and an
// unreachable server.
TEST_F(SiteDriveTest, CreateFolderBodiesAndRoot) {
  const SiteDrive d = drive();
  // Only the exact text "root" means the root folder. "Root" and "root " are item ids, and the
  // space of the latter is encoded as "%20".
  const std::vector<std::tuple<std::string, ConflictBehavior, std::string, std::string>> cases = {
      {"root", ConflictBehavior::Rename, "Q&A \"2024\"", "root/children"},
      {"Root", ConflictBehavior::Fail, "", "items/Root/children"},
      {"root ", ConflictBehavior::Replace, "x", "items/root%20/children"},
      {"", ConflictBehavior::Fail, "x", "items//children"},
  };
  for (const auto& [parent, behavior, name, path] : cases) {
    graph.script(Reply::json(FakeGraph::item("f1", name, 0), 201));
    logs();
    auto folder = run([&] { return d.create_folder(parent, name, behavior); });
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(folder->id, "f1");
    const auto sent = graph.api_requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, FakeGraph::drive_path("site-1", path));
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // Compares the body as text, so the order of the keys counts as well. The name with quotes has
    // its escaped form spelled out; the other names need no escaping.
    EXPECT_EQ(sent.body, "{\"@microsoft.graph.conflictBehavior\":\"" +
                             std::string(wire_text(behavior)) + "\",\"folder\":{},\"name\":" +
                             (name == "Q&A \"2024\"" ? std::string("\"Q&A \\\"2024\\\"\"")
                                                     : "\"" + name + "\"") +
                             "}");
  }
  EXPECT_EQ(log_name(ConflictBehavior::Replace), "Replace");
  // An opened span is recorded as its name followed by its fields, and the conflict behaviour
  // appears there under its log name.
  const auto opened = sharepoint::testing::LogCapture::get().opened_spans();
  EXPECT_THAT(opened, ::testing::Contains(HasSubstr("create_folder conflict_behavior=Fail")));

  // The status 201 alone does not make a success: the new item has to be read from the body, and
  // an empty body is a parse failure.
  graph.script(Reply::text("", 201));
  auto empty = run([&] { return d.create_folder("root", "x", ConflictBehavior::Fail); });
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error().text(), StartsWith("Failed to parse DriveItem: "));

  const SiteDrive away = client("http://127.0.0.1:1").site_drive("s");
  auto unreachable = run([&] { return away.create_folder("p", "n", ConflictBehavior::Fail); });
  ASSERT_FALSE(unreachable);
  // A folder creation without an answer is an Http error, not the GraphSdk kind that a listing
  // gives.
  EXPECT_EQ(unreachable.error().kind(), Kind::Http);
  const auto failed = logged("create_folder request failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(*failed[0].field("parent_id"), "p");
  EXPECT_EQ(*failed[0].field("name"), "n");
}

// Checks that only the members that are present reach the PATCH, that an update without any is
// refused, and what is logged when no answer comes.
TEST_F(SiteDriveTest, RenameAndMoveBodies) {
  const SiteDrive d = drive();
  // The last row has an empty name, which still counts as present and is sent.
  const std::vector<std::pair<FileUpdate, std::string>> cases = {
      {{"new.docx", std::nullopt}, R"({"name":"new.docx"})"},
      {{std::nullopt, "p9"}, R"({"parentReference":{"id":"p9"}})"},
      {{"", "p9"}, R"({"name":"","parentReference":{"id":"p9"}})"},
  };
  for (const auto& [update, body] : cases) {
    graph.script(Reply::json(FakeGraph::item("i1", "new.docx")));
    auto item = run([&] { return d.rename_or_move_file("i1", update); });
    ASSERT_TRUE(item) << item.error().message();
    const auto sent = graph.api_requests().back();
    EXPECT_EQ(sent.method, "PATCH");
    EXPECT_EQ(sent.target, FakeGraph::drive_path("site-1", "items/i1"));
    EXPECT_EQ(sent.body, body);
  }
  graph.script(Reply::json(FakeGraph::item("f1", "F", 0)));
  const FolderUpdate folder_name{"F", std::nullopt};
  ASSERT_TRUE(run([&] { return d.rename_or_move_folder("f1", folder_name); }));

  // Noted before the two empty updates; the same count afterwards proves that neither sent a
  // request.
  const size_t before = graph.api_requests().size();
  const FileUpdate no_file_change;
  const FolderUpdate no_folder_change;
  auto empty_file = run([&] { return d.rename_or_move_file("i1", no_file_change); });
  // message() puts "http error: " in front, while text() on the folder variant below is the bare
  // reason.
  EXPECT_EQ(empty_file.error().message(),
            "http error: empty FileUpdate: name or parent_id is required");
  auto empty_folder = run([&] { return d.rename_or_move_folder("i1", no_folder_change); });
  EXPECT_EQ(empty_folder.error().text(), "empty FolderUpdate: name or parent_id is required");
  EXPECT_EQ(graph.api_requests().size(), before);

  const SiteDrive away = client("http://127.0.0.1:1").site_drive("s");
  // A named object, because the operation borrows its update until it completes.
  const FileUpdate rename{"n", std::nullopt};
  auto unreachable = run([&] { return away.rename_or_move_file("i9", rename); });
  ASSERT_FALSE(unreachable);
  const auto failed = logged("patch_drive_item request failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(*failed[0].field("item_id"), "i9");
  // The record is written by the shared PATCH helper and must still lie in the span of the
  // operation that was called.
  EXPECT_TRUE(failed[0].in_span("rename_or_move_file"));
}

// Success depends on the status alone: 200 with unrelated JSON and 202 with text that is not JSON
// both count as deleted.
TEST_F(SiteDriveTest, DeleteAnswers) {
  const SiteDrive d = drive();
  for (const Reply& reply : {Reply::text("", 204), Reply::json(R"({"ignored":true})", 200),
                             Reply::text("not json", 202)}) {
    graph.script(reply);
    auto done = run([&] { return d.delete_file("i1"); });
    EXPECT_TRUE(done) << done.error().message();
    EXPECT_EQ(graph.api_requests().back().method, "DELETE");
    EXPECT_TRUE(graph.api_requests().back().body.empty());
  }
  graph.script(Reply::json(FakeGraph::error_body("itemNotFound", "gone"), 404));
  auto missing = run([&] { return d.delete_file("i1"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().graph_api_failure()->status, 404);
  EXPECT_EQ(missing.error().graph_api_failure()->message, "gone");

  // When the error body breaks off, the call still fails with an error for the status, and the
  // text after "; body: " is empty.
  Reply cut = Reply::json(FakeGraph::error_body("x", "y"), 500);
  cut.reset_at = 5;
  graph.script(cut);
  auto broken = run([&] { return d.delete_file("i1"); });
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().text(), ::testing::EndsWith("; body: "));
}

// Runs the look-first deletion through its outcomes and then the recursive one, checking which
// requests are sent and in what order.
TEST_F(SiteDriveTest, FolderDeleteLooksFirstUnlessRecursive) {
  const SiteDrive d = drive();
  const std::string item_path = FakeGraph::drive_path("site-1", "items/f1");
  struct Case {
    std::string name;
    std::string item;        // what GET answers
    unsigned delete_status;  // 0: no DELETE expected
    std::optional<Kind> fails;
  };
  // The file row has no child count and therefore no folder part, so it is deleted like an empty
  // folder. The 412 row stands for a change between the GET and the DELETE. The row with 4
  // children must end after the GET.
  const std::vector<Case> cases = {
      {"empty folder", FakeGraph::item("f1", "F", 0, "\"{E7},3\""), 204, std::nullopt},
      {"file id", FakeGraph::item("f1", "a.txt", std::nullopt, "\"{E7},3\""), 204, std::nullopt},
      {"changed in between", FakeGraph::item("f1", "F", 0, "\"{E7},3\""), 412, Kind::GraphApi},
      {"not empty", FakeGraph::item("f1", "F", 4, "\"{E7},3\""), 0, Kind::FolderNotEmpty},
  };
  for (const auto& c : cases) {
    // The reply to the GET has to be queued first; the reply to the DELETE follows only where one
    // is expected.
    graph.script(Reply::json(c.item));
    if (c.delete_status == 412) {
      graph.script(Reply::json(FakeGraph::error_body("preconditionFailed", "eTag"), 412));
    } else if (c.delete_status != 0) {
      graph.script(Reply::text("", c.delete_status));
    }
    const size_t before = graph.api_requests().size();
    auto done = run([&] { return d.delete_folder("f1", false); });
    const auto requests = graph.api_requests();
    // At least the GET must have been recorded before it is indexed below.
    ASSERT_GE(requests.size(), before + 1) << c.name;
    EXPECT_EQ(requests[before].method, "GET") << c.name;
    EXPECT_EQ(requests[before].target, item_path) << c.name;
    if (c.fails) {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().kind(), *c.fails) << c.name;
    } else {
      EXPECT_TRUE(done) << c.name << done.error().message();
    }
    // Exactly one request was sent, so the folder was looked at and left in place, and the error
    // tells the count of 4.
    if (c.delete_status == 0) {
      EXPECT_EQ(requests.size(), before + 1) << c.name;
      EXPECT_EQ(done.error().message(), "folder is not empty: 4 items");
      continue;
    }
    // Exactly two requests, and the DELETE carries the eTag of the looked-at item unchanged,
    // quotes included.
    ASSERT_EQ(requests.size(), before + 2) << c.name;
    EXPECT_EQ(requests[before + 1].method, "DELETE");
    EXPECT_EQ(requests[before + 1].header("If-Match"), "\"{E7},3\"") << c.name;
  }
  // Recursive: the one DELETE, no If-Match.
  graph.script(Reply::text("", 204));
  const size_t before = graph.api_requests().size();
  ASSERT_TRUE(run([&] { return d.delete_folder("f1", true); }));
  const auto requests = graph.api_requests();
  ASSERT_EQ(requests.size(), before + 1);
  EXPECT_EQ(requests[before].method, "DELETE");
  EXPECT_FALSE(requests[before].header("If-Match"));
  // A folder that is not there.
  auto missing = run([&] { return d.delete_folder("f1", false); });
  // No reply was queued for this GET, so the 404 is the fake server's own answer. The operation
  // returns it as its error without going on to a DELETE.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().graph_api_failure()->status, 404);
}

}  // namespace
}  // namespace sharepoint::client
