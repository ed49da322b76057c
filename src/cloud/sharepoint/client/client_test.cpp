/*
 * Tests what the handles have in common: the texts of SharePointError, the reading of Graph error
 * bodies, and how a client's base address, a Retry-After header and a silent peer come out at the
 * caller. The first tests call plain functions with tables of cases. Those on ClientTest work
 * against the fake Graph, where a reply is scripted before the call that uses it. Log records pile
 * up between steps, so tests that count them clear away the older ones first.
 */
#include "cloud/sharepoint/client/client.hpp"

#include "cloud/sharepoint/client/test_support.hpp"

namespace sharepoint::client {
namespace {

using base::log::Level;

TEST(SharePointError, DisplayTexts) {
  // Without a message, that part is left out of the text rather than printed empty; the empty
  // failure further down shows that the status remains even at 0.
  GraphApiFailure no_message;
  no_message.status = 404;
  no_message.code = "itemNotFound";
  GraphApiFailure quoted;
  quoted.status = 400;
  // Quotes, a tab and a zero-width space must reach the text as they are, not escaped.
  quoted.message = "bad \"name\"\t\u200b";
  const std::vector<std::pair<SharePointError, std::string>> cases = {
      {SharePointError::graph_sdk({"Connect", "Couldn't connect"}),
       "graph sdk error: Couldn't connect"},
      {SharePointError::http("boom"), "http error: boom"},
      {SharePointError::graph_api(no_message), "graph api error: status=404, code=itemNotFound"},
      {SharePointError::graph_api(quoted),
       "graph api error: status=400, message=bad \"name\"\t\u200b"},
      {SharePointError::graph_api(GraphApiFailure{}), "graph api error: status=0"},
      {SharePointError::oauth("denied"), "oauth error: denied"},
      {SharePointError::oauth_invalid_grant(""), "oauth invalid_grant: "},
      {SharePointError::upload_too_large(5'000'000, kSmallUploadLimit),
       "upload too large: 5000000 bytes exceeds small-upload limit of 4194304 bytes"},
      {SharePointError::url_parse("no scheme"), "url parse error: no scheme"},
      {SharePointError::io("closed"), "io error: closed"},
      {SharePointError::folder_not_empty(3), "folder is not empty: 3 items"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
  EXPECT_EQ(SharePointError::folder_not_empty(3).kind(), SharePointError::Kind::FolderNotEmpty);
  EXPECT_EQ(SharePointError::folder_not_empty(3).child_count(), 3);
}

struct ErrorBodyCase {
  std::string name;
  uint16_t status;
  std::string body;
  bool graph_api;
  std::string text;  // GraphApi: the display text; Http: a part of its text
};

TEST(ParseErrorResponse, GraphBodiesAndOthers) {
  // What makes a Graph error is an error object: {"error":{}} counts although code and message are
  // missing, while {} and [] do not. A correct body with more JSON behind it is refused as a
  // whole. The byte 0xff is not valid UTF-8 and appears in the text as U+FFFD, the bytes EF BF BD.
  const std::vector<ErrorBodyCase> cases = {
      {"graph 404", 404, FakeGraph::error_body("itemNotFound", "Item not found"), true,
       "graph api error: status=404, code=itemNotFound, message=Item not found"},
      {"no code or message", 403, R"({"error":{}})", true, "graph api error: status=403"},
      {"empty 502", 502, "", false, "Failed to parse graph api error: "},
      {"html", 500, "<html><body>Bad gateway</body></html>", false,
       "; body: <html><body>Bad gateway</body></html>"},
      {"invalid utf-8", 400, "{\"error\":{\"message\":\"a\xff\"}}", false,
       "; body: {\"error\":{\"message\":\"a\xEF\xBF\xBD\"}}"},
      {"trailing json", 404, FakeGraph::error_body("x", "y") + "{}", false,
       "Failed to parse graph api error: "},
      {"empty object", 409, "{}", false, "Failed to parse graph api error: "},
      {"array", 409, "[]", false, "struct GraphApiErrorResponse"},
  };
  for (const auto& c : cases) {
    // Empties the capture, so that the records taken after the call are those of this case alone.
    sharepoint::testing::LogCapture::get().take();
    const SharePointError e = site_drive::parse_error_response(c.status, c.body);
    const auto records = sharepoint::testing::LogCapture::get().take();
    if (c.graph_api) {
      ASSERT_EQ(e.kind(), SharePointError::Kind::GraphApi) << c.name;
      EXPECT_EQ(e.message(), c.text) << c.name;
      // The raw body is kept beside the parsed parts, and a body that was understood logs nothing.
      EXPECT_EQ(e.graph_api_failure()->body, c.body) << c.name;
      EXPECT_EQ(e.graph_api_failure()->status, c.status) << c.name;
      EXPECT_TRUE(records.empty()) << c.name;
    } else {
      ASSERT_EQ(e.kind(), SharePointError::Kind::Http) << c.name;
      EXPECT_THAT(e.text(), StartsWith("Failed to parse graph api error: ")) << c.name;
      EXPECT_THAT(e.text(), HasSubstr(c.text)) << c.name;
      EXPECT_THAT(e.text(), HasSubstr("; body: ")) << c.name;
      // A body that cannot be read gives exactly one Error record, with the status, written inside
      // the parse_error_response span.
      ASSERT_EQ(records.size(), 1u) << c.name;
      EXPECT_EQ(records[0].level, Level::Error);
      EXPECT_EQ(records[0].target, "sharepoint::client::site_drive");
      EXPECT_EQ(records[0].message, "Failed to parse graph api error response");
      EXPECT_EQ(*records[0].field("status"), std::to_string(c.status));
      EXPECT_TRUE(records[0].in_span("parse_error_response"));
    }
  }
  // An empty body leaves nothing after "; body: ".
  EXPECT_THAT(site_drive::parse_error_response(502, "").text(), ::testing::EndsWith("; body: "));
}

TEST(ParseErrorResponse, EachModuleHasItsTargetAndEvent) {
  using Rule = SharePointError (*)(uint16_t, std::string_view);
  // The four modules share the start of the error text; the target and the event of the log record
  // are what tells them apart.
  const std::vector<std::tuple<Rule, std::string, std::string>> modules = {
      {&site_drive::parse_error_response, "sharepoint::client::site_drive",
       "Failed to parse graph api error response"},
      {&sites::parse_error_response, "sharepoint::client::sites", "Failed to parse graph error"},
      {&me::parse_error_response, "sharepoint::client::me", "Failed to parse graph error from /me"},
      {&advanced_search::parse_error_response, "sharepoint::client::advanced_search",
       "Failed to parse graph error from /search/query"},
  };
  for (const auto& [rule, target, event] : modules) {
    sharepoint::testing::LogCapture::get().take();
    // 33 is the length of the expected prefix, its closing space included.
    EXPECT_EQ(rule(500, "oops").text().substr(0, 33), "Failed to parse graph api error: ");
    const auto records = sharepoint::testing::LogCapture::get().take();
    ASSERT_EQ(records.size(), 1u) << target;
    EXPECT_EQ(records[0].target, target);
    EXPECT_EQ(records[0].message, event);
  }
}

class ClientTest : public GraphTest {};

TEST_F(ClientTest, NewClientAndHandles) {
  SharePointClient fresh(runner.http, kToken);
  EXPECT_EQ(fresh.base_url(), kGraphBaseUrl);
  EXPECT_EQ(fresh.access_token(), kToken);
  // Drops what the constructor may have logged, so that the one record below comes from sites().
  logs();
  const Sites sites = fresh.sites();
  const auto records = logs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "Initializing Sites handle");
  EXPECT_EQ(records[0].target, "sharepoint::client");
  EXPECT_TRUE(records[0].in_span("sites"));

  // An empty site id is accepted when the handle is made. Two records are expected, the client's
  // own first and the one about SiteDrive itself after it.
  const SiteDrive drive = fresh.site_drive("");
  const auto made = logs();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].message, "Initializing SiteDrive handle");
  EXPECT_EQ(*made[0].field("site_id"), "");
  EXPECT_EQ(made[1].message, "Initializing SiteDrive");

  const SharePointOAuthConfig config;
  EXPECT_EQ(config.tenant, "organizations");
  EXPECT_TRUE(config.client_id.empty());
  EXPECT_EQ(config.scopes, "Sites.Read.All Files.Read.All User.Read offline_access");
  EXPECT_FALSE(config.timeout);
}

TEST_F(ClientTest, ABaseThatDoesNotParseFailsEveryRequestWithoutFallingBack) {
  // Four ways to fail: no scheme, nothing at all, slashes alone, and a well-formed address whose
  // scheme is refused.
  for (const std::string base : {"not a url", "", "///", "ftp://127.0.0.1/v1.0"}) {
    const SharePointClient broken = client(base);
    EXPECT_EQ(broken.base_url(), base);
    const auto warned = logged("failed to parse base_url; keeping default GraphClient endpoint");
    ASSERT_EQ(warned.size(), 1u) << base;
    EXPECT_EQ(warned[0].level, Level::Warn);
    EXPECT_EQ(*warned[0].field("base_url"), base);

    const SiteDrive drive = broken.site_drive("s");
    // The Graph request profile fails as a library failure, the plain one as Http: neither
    // reaches any address.
    auto listed = run([&] { return drive.list_root_children(std::nullopt, std::nullopt); });
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind(), SharePointError::Kind::GraphSdk) << base;
    EXPECT_THAT(listed.error().message(), HasSubstr("invalid base address"));
    EXPECT_EQ(logged("Graph API call failed").size(), 1u);
    auto downloaded = run([&] { return drive.download_file("item"); });
    ASSERT_FALSE(downloaded);
    EXPECT_EQ(downloaded.error().kind(), SharePointError::Kind::GraphSdk);
    const Me handle = broken.me();
    auto me = run([&] { return handle.get_me(); });
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error().kind(), SharePointError::Kind::Http);
    EXPECT_EQ(logged("get_me request failed").size(), 1u);
  }
  // Twelve calls were made, three for each of the four addresses, and none of them reached the
  // fake.
  EXPECT_TRUE(graph.api_requests().empty());
}

TEST_F(ClientTest, TrailingSlashesOfTheBaseAreDropped) {
  for (const std::string tail : {"", "/", "//"}) {
    graph.script(Reply::json(R"({"id":"u1"})"));
    const Me handle = client(graph.base_url() + tail).me();
    auto me = run([&] { return handle.get_me(); });
    ASSERT_TRUE(me) << me.error().message();
    graph.script(Reply::json(FakeGraph::page({})));
    const SiteDrive drive = client(graph.base_url() + tail).site_drive("s");
    ASSERT_TRUE(run([&] { return drive.list_root_children(std::nullopt, std::nullopt); }));
  }
  const auto requests = graph.api_requests();
  // Three tails with two requests each make 6. /me is called first in each round and so sits at
  // the even places, hence the step of 2.
  ASSERT_EQ(requests.size(), 6u);
  for (size_t i = 0; i < requests.size(); i += 2) {
    EXPECT_EQ(requests[i].target, "/v1.0/me");
    EXPECT_EQ(requests[i + 1].target, "/v1.0/sites/s/drive/root/children");
    EXPECT_EQ(requests[i].header("Authorization"), std::string("Bearer ") + kToken);
  }
}

// Graph's Retry-After stays with the error of every kind of failed answer, so that the routes
// can hand it on; an answer without one, or with a date, gives none.
TEST_F(ClientTest, FailedAnswersKeepTheirRetryAfter) {
  const SiteDrive d = drive();
  const Me me = client().me();
  const Sites sites = client().sites();
  using Call = std::function<boost::asio::awaitable<Result<void>>()>;
  // Wraps an operation so that its value is dropped and its error kept, which gives operations
  // with different results one type to loop over. The closure holds op by value and the running
  // coroutine reads it from there, so the closure must outlive the call; the operations list keeps
  // it.
  auto drop = [](auto op) -> Call {
    return [op]() -> boost::asio::awaitable<Result<void>> {
      auto r = co_await op();
      if (!r) co_return base::unexpected(std::move(r).error());
      co_return Result<void>();
    };
  };
  // delete_file goes in without drop, as it already returns a Result of void.
  const std::vector<std::pair<const char*, Call>> operations = {
      {"get_me", drop([&] { return me.get_me(); })},
      {"search_sites", drop([&] { return sites.search_sites("q", std::nullopt); })},
      {"list_root_children",
       drop([&] { return d.list_root_children(std::nullopt, std::nullopt); })},
      {"create_folder", drop([&] { return d.create_folder("root", "n", ConflictBehavior::Fail); })},
      {"delete_file", [&] { return d.delete_file("f1"); }},
      {"open_download_file", drop([&] { return d.open_download_file("f1"); })},
      {"download_file_version", drop([&] { return d.download_file_version("f1", "2.0"); })},
  };
  struct Answer {
    const char* name;
    Reply reply;
    SharePointError::Kind kind;
    std::optional<uint64_t> retry_after;
  };
  // The kind follows the body, the wait follows the header: the html page ends as Http and still
  // keeps its 30, read despite the spaces around it. A date in the header gives no wait, and
  // neither does an answer without the header.
  const std::vector<Answer> answers = {
      {"429",
       Reply::json(FakeGraph::error_body("tooManyRequests", "slow down"), 429)
           .with_header("Retry-After", "7"),
       SharePointError::Kind::GraphApi, 7},
      {"503 page", Reply::text("<html>busy</html>", 503).with_header("Retry-After", " 30 "),
       SharePointError::Kind::Http, 30},
      {"503 with a date",
       Reply::json(FakeGraph::error_body("serviceNotAvailable", "later"), 503)
           .with_header("Retry-After", "Fri, 31 Dec 2026 23:59:59 GMT"),
       SharePointError::Kind::GraphApi, std::nullopt},
      {"404 without", Reply::json(FakeGraph::error_body("itemNotFound", "no"), 404),
       SharePointError::Kind::GraphApi, std::nullopt},
  };
  // 7 operations times 4 answers; the trace names the pair when one of the 28 fails.
  for (const auto& [op, call] : operations) {
    for (const Answer& a : answers) {
      SCOPED_TRACE(std::string(op) + ", " + a.name);
      graph.script(a.reply);
      auto r = run(call);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), a.kind) << r.error().message();
      EXPECT_EQ(r.error().retry_after_secs(), a.retry_after);
    }
  }
  logs();
}

TEST_F(ClientTest, AHangingPeerIsEndedByTheStallLimit) {
  Reply hang = Reply::json(R"({"id":"u1"})");
  // The answer is held back for 20 seconds while the call must be back within 10, so a reply that
  // merely came late cannot pass.
  hang.head_delay = std::chrono::seconds(20);
  graph.script(hang);
  // A steady clock, so that a change of the system time cannot bend the measurement.
  const auto start = std::chrono::steady_clock::now();
  const Me handle = client().me();
  auto me = run([&] { return handle.get_me(); });
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind(), SharePointError::Kind::Http);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const auto failed = logged("get_me request failed");
  ASSERT_EQ(failed.size(), 1u);
  // The kind Http alone would fit other transport failures too; the logged error shows that it was
  // the stall limit that ended the call.
  EXPECT_THAT(*failed[0].field("error"), HasSubstr("kind: Stalled"));
}

}  // namespace
}  // namespace sharepoint::client
