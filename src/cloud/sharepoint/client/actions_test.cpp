// Check-out, check-in and sharing links.
#include "cloud/sharepoint/client/site_drive.hpp"
#include "cloud/sharepoint/client/test_support.hpp"

namespace sharepoint::client {
namespace {

using Kind = SharePointError::Kind;

// Adds nothing to GraphTest; it only gives these tests their own suite name.
class ActionsTest : public GraphTest {};

// The tests compare against this id and webUrl literally, so change them together.
constexpr const char* kPermission =
    R"({"id":"perm-1","roles":["read"],"link":{"webUrl":"https://contoso.example/s/abc","type":"view","scope":"organization"},"hasPassword":false})";

// Runs each comment and kind combination through checkin_file, then checks the exact request body,
// the content type, the span fields and a single log record.
TEST_F(ActionsTest, CheckInBodies) {
  const SiteDrive d = drive();
  struct Case {
    std::optional<std::string> comment;
    std::optional<CheckInAs> kind;
    std::optional<std::string> body;  // none: no body and no content type
    std::string span;
  };
  // An absent comment and an empty one are different inputs: nullopt leaves the member out, while
  // "" is sent as "comment":"" and logged as has_comment=true. Bodies are compared as whole
  // strings, so member order matters too, with checkInAs before comment. The span shows only
  // whether a comment was given, not its text.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, "check_in_as=None has_comment=false"},
      {std::nullopt, CheckInAs::Minor, R"({"checkInAs":"minor"})",
       "check_in_as=Some(Minor) has_comment=false"},
      {std::nullopt, CheckInAs::Published, R"({"checkInAs":"published"})",
       "check_in_as=Some(Published) has_comment=false"},
      {"reviewed", std::nullopt, R"({"comment":"reviewed"})", "check_in_as=None has_comment=true"},
      {"", std::nullopt, R"({"comment":""})", "check_in_as=None has_comment=true"},
      {"v2 \"final\"", CheckInAs::Minor, R"({"checkInAs":"minor","comment":"v2 \"final\""})",
       "check_in_as=Some(Minor) has_comment=true"},
  };
  for (const auto& c : cases) {
    graph.script(Reply::text("", 204));
    // The result is dropped on purpose: the call is here so that the count of one record below
    // covers this case alone.
    logs();
    // The view points into the case's own string, which outlives the run call. Testing the
    // optional first keeps "" distinct from no comment.
    const std::optional<std::string_view> comment =
        c.comment ? std::optional<std::string_view>(*c.comment) : std::nullopt;
    auto done = run([&] { return d.checkin_file("i1", comment, c.kind); });
    ASSERT_TRUE(done) << done.error().message();
    const auto sent = graph.api_requests().back();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, FakeGraph::drive_path("site-1", "items/i1/checkin"));
    if (c.body) {
      EXPECT_EQ(sent.body, *c.body);
      EXPECT_EQ(sent.header("Content-Type"), "application/json");
    } else {
      EXPECT_TRUE(sent.body.empty());
      EXPECT_FALSE(sent.header("Content-Type"));
    }
    EXPECT_THAT(sharepoint::testing::LogCapture::get().opened_spans(),
                ::testing::Contains(HasSubstr("checkin_file " + c.span)));
    EXPECT_EQ(logged("Checking in DriveItem").size(), 1u);
  }
}

// Covers checkout_file, which needs nothing from a successful body: the status decides success,
// and only failures have their body read for a Graph error.
TEST_F(ActionsTest, AnswersWithoutPayload) {
  const SiteDrive d = drive();
  struct Case {
    Reply reply;
    std::optional<Kind> fails;
    std::string text;
  };
  // The error object is valid but sits behind 10,000 spaces, while reset_at is 100, well before
  // the JSON starts. The expected kind is therefore Http and not GraphApi, even though the status
  // is 500.
  Reply cut = Reply::json(std::string(10'000, ' ') + FakeGraph::error_body("x", "y"), 500);
  cut.reset_at = 100;
  // The 202 body is not JSON and must still pass. Status 300 is the first value past the success
  // range, and its empty body holds no Graph error, so it ends as a parse failure.
  const std::vector<Case> cases = {
      {Reply::text("", 200), std::nullopt, ""},
      {Reply::text("anything", 202), std::nullopt, ""},
      {Reply::text("", 204), std::nullopt, ""},
      {Reply::text("", 300), Kind::Http, "Failed to parse graph api error: "},
      {Reply::json(FakeGraph::error_body("resourceLocked", "checked out by someone else"), 423),
       Kind::GraphApi,
       "graph api error: status=423, code=resourceLocked, message=checked out by someone else"},
      {cut, Kind::Http, "Failed to parse graph api error: "},
  };
  for (const auto& c : cases) {
    graph.script(c.reply);
    auto done = run([&] { return d.checkout_file("i1"); });
    EXPECT_EQ(graph.api_requests().back().target,
              FakeGraph::drive_path("site-1", "items/i1/checkout"));
    EXPECT_FALSE(graph.api_requests().back().header("Content-Type"));
    if (!c.fails) {
      // The streamed error() is evaluated only when the expectation fails, so it is not called on
      // a success value.
      EXPECT_TRUE(done) << done.error().message();
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), *c.fails);
    // Http failures are compared by text() and Graph failures by message(). A prefix is enough,
    // since the parser's own detail follows the colon.
    EXPECT_THAT(done.error().kind() == Kind::Http ? done.error().text() : done.error().message(),
                StartsWith(c.text));
  }
  // The loop has used up its scripted replies, so this request gets the fake's own answer, a 404.
  EXPECT_THAT(run([&] { return d.checkout_file("i1"); }).error().message(), HasSubstr("404"));

  // Nothing is expected to listen on port 1, so the connection itself fails and no HTTP status
  // exists. The failure must be logged once, with the action and item, inside the caller's span.
  const SiteDrive away = client("http://127.0.0.1:1/").site_drive("s");
  logs();
  auto unreachable = run([&] { return away.checkout_file("i1"); });
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), Kind::Http);
  const auto failed = logged("post_drive_item_action request failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(*failed[0].field("action"), "checkout");
  EXPECT_EQ(*failed[0].field("item_id"), "i1");
  EXPECT_TRUE(failed[0].in_span("checkout_file"));
  // A token that cannot be a header value is not sent.
  const SiteDrive bad_token = SharePointClient(runner.http, "a\r\nX-Injected: 1")
                                  .with_base_url(graph.base_url())
                                  .site_drive("s");
  // The recorded requests pile up over the whole test, so an unchanged count is what shows that
  // this call sent nothing.
  const size_t before = graph.api_requests().size();
  auto refused = run([&] { return bad_token.checkout_file("i1"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::Http);
  EXPECT_EQ(graph.api_requests().size(), before);
}

// Checks the exact createLink body for each set of options, and that the password reaches the
// request but neither the log fields nor the spans.
TEST_F(ActionsTest, SharingLinkBodies) {
  const SiteDrive d = drive();
  struct Case {
    SharingLinkOptions options;
    std::string body;
  };
  // The options are positional: password, expiry, scope, type. An absent type is sent as "view",
  // absent password and expiry are left out, and an empty password is still sent. The expiry goes
  // through verbatim, keeping its seven fractional digits and offset.
  const std::vector<Case> cases = {
      {{std::nullopt, std::nullopt, SharingLinkScope::Anonymous, std::nullopt},
       R"({"scope":"anonymous","type":"view"})"},
      {{std::nullopt, std::nullopt, SharingLinkScope::Users, SharingLinkType::View},
       R"({"scope":"users","type":"view"})"},
      {{std::nullopt, std::nullopt, SharingLinkScope::Organization, SharingLinkType::Edit},
       R"({"scope":"organization","type":"edit"})"},
      {{"", std::nullopt, SharingLinkScope::Anonymous, SharingLinkType::Edit},
       R"({"password":"","scope":"anonymous","type":"edit"})"},
      {{"pa\"ss-w0rd", "2025-01-01T00:00:00.1234567+09:00", SharingLinkScope::Users, std::nullopt},
       R"({"expirationDateTime":"2025-01-01T00:00:00.1234567+09:00","password":"pa\"ss-w0rd","scope":"users","type":"view"})"},
  };
  for (const auto& c : cases) {
    graph.script(Reply::json(kPermission, 201));
    logs();
    auto permission = run([&] { return d.create_sharing_link("i1", c.options); });
    ASSERT_TRUE(permission) << permission.error().message();
    EXPECT_EQ(permission->id, "perm-1");
    const auto sent = graph.api_requests().back();
    EXPECT_EQ(sent.target, FakeGraph::drive_path("site-1", "items/i1/createLink"));
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // The search uses "ss-w0rd", the part after the quote in the password, so it matches both the
    // raw and the JSON-escaped form. Only the last case carries it.
    for (const auto& r : logs()) {
      for (const auto& f : r.fields) EXPECT_THAT(f.value, ::testing::Not(HasSubstr("ss-w0rd")));
    }
    for (const auto& s : sharepoint::testing::LogCapture::get().opened_spans()) {
      EXPECT_THAT(s, ::testing::Not(HasSubstr("ss-w0rd")));
    }
  }
}

// Covers how the replies to creating and deleting a link are read, including refusals and an
// unreachable host.
TEST_F(ActionsTest, SharingLinkAnswers) {
  const SiteDrive d = drive();
  const SharingLinkOptions options;
  graph.script(Reply::json(kPermission, 200));
  auto ok = run([&] { return d.create_sharing_link("i1", options); });
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->link->web_url, "https://contoso.example/s/abc");
  // Both replies have a success status but hold no Permission object: one is empty, the other is
  // valid JSON of the wrong type. Creating a link needs the payload, so both must fail, unlike a
  // checkout.
  for (const Reply& reply : {Reply::text("", 200), Reply::json("[]", 201)}) {
    graph.script(reply);
    auto bad = run([&] { return d.create_sharing_link("i1", options); });
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().text(), StartsWith("Failed to parse Permission: "));
  }
  graph.script(Reply::json(FakeGraph::error_body("accessDenied", "no"), 403));
  auto denied = run([&] { return d.create_sharing_link("i1", options); });
  EXPECT_EQ(denied.error().graph_api_failure()->status, 403);

  // The slash in "p/1" must arrive as %2F; sent raw, it would split the id into two path segments.
  for (unsigned status : {200u, 204u}) {
    graph.script(Reply::text("", status));
    auto removed = run([&] { return d.delete_sharing_link("i1", "p/1"); });
    EXPECT_TRUE(removed) << removed.error().message();
    EXPECT_EQ(graph.api_requests().back().method, "DELETE");
    EXPECT_EQ(graph.api_requests().back().target,
              FakeGraph::drive_path("site-1", "items/i1/permissions/p%2F1"));
  }
  // No reply is scripted here, so the fake's own 404 answers.
  auto gone = run([&] { return d.delete_sharing_link("i1", "p1"); });
  EXPECT_EQ(gone.error().graph_api_failure()->status, 404);

  const SiteDrive away = client("http://127.0.0.1:1").site_drive("s");
  // One call serves both failures below, because their messages differ. Deletion logs its own
  // message with the permission id, while creation shares the message used by checkout and is told
  // apart by its action field.
  logs();
  EXPECT_FALSE(run([&] { return away.delete_sharing_link("i1", "p1"); }));
  const auto failed = logged("delete_sharing_link request failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(*failed[0].field("permission_id"), "p1");
  EXPECT_FALSE(run([&] { return away.create_sharing_link("i1", options); }));
  const auto post_failed = logged("post_drive_item_action request failed");
  ASSERT_EQ(post_failed.size(), 1u);
  EXPECT_EQ(*post_failed[0].field("action"), "createLink");
}

}  // namespace
}  // namespace sharepoint::client
