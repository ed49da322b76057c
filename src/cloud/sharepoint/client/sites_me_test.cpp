/*
 * Runs the site and profile clients against a scripted fake Graph server and checks the request
 * targets, the parsed results, the error texts and the log records. Each exchange follows one
 * order: script a reply, run the operation, then inspect what came back and what the server
 * received. Tests that count log records call logs() first, so that earlier records do not add to
 * the count. The expected targets fix the exact URL encoding, so a change in escaping shows up
 * here.
 */
#include "cloud/sharepoint/client/me.hpp"
#include "cloud/sharepoint/client/sites.hpp"
#include "cloud/sharepoint/client/test_support.hpp"

namespace sharepoint::client {
namespace {

using Kind = SharePointError::Kind;

class SitesMeTest : public GraphTest {};

// A complete site record, shared by the tests that need a body that parses.
constexpr const char* kSite =
    R"({"id":"contoso.sharepoint.com,1,2","name":"legal","displayName":"Legal","webUrl":"https://contoso.sharepoint.com/sites/legal"})";

TEST_F(SitesMeTest, SearchSitesQuery) {
  const Sites sites = client().sites();
  // The targets pin form encoding in the query: a space becomes "+", "&" becomes %26 and so cannot
  // start another parameter, and "$" becomes %24. A top of 0 must be sent while an absent one is
  // not, and the largest 64-bit value must come through with all its digits.
  const std::vector<std::tuple<std::string, std::optional<uint64_t>, std::string>> cases = {
      {"legal team & co", std::nullopt, "/v1.0/sites?search=legal+team+%26+co"},
      {"", 0, "/v1.0/sites?search=&%24top=0"},
      {"契約", UINT64_MAX, "/v1.0/sites?search=%E5%A5%91%E7%B4%84&%24top=18446744073709551615"},
  };
  for (const auto& [query, top, target] : cases) {
    graph.script(Reply::json(std::string("{\"value\":[") + kSite + "],\"@odata.nextLink\":\"n\"}"));
    // Discards the records so far, so that the single "search_sites returned" expected below
    // belongs to this round.
    logs();
    auto found = run([&] { return sites.search_sites(query, top); });
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->value.size(), 1u);
    EXPECT_EQ(graph.api_requests().back().target, target);
    const auto returned = logged("search_sites returned");
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(*returned[0].field("found"), "1");
  }
  // A complete JSON value followed by stray text must fail as a whole instead of yielding the part
  // that parsed.
  graph.script(Reply::json("{\"value\":[]} x"));
  auto trailing = run([&] { return sites.search_sites("q", std::nullopt); });
  ASSERT_FALSE(trailing);
  EXPECT_THAT(trailing.error().text(), StartsWith("Failed to parse sites collection: "));
}

TEST_F(SitesMeTest, SiteByIdAndByPath) {
  const Sites sites = client().sites();
  struct Case {
    // Held as a callable so that each operation is created only when run invokes it, after its
    // reply has been scripted.
    std::function<boost::asio::awaitable<Result<Site>>()> call;
    std::string target;
  };
  // An id is one segment, so its slash is escaped, while slashes in a path remain separators.
  // "//teams/a b?#/" loses just its first slash and keeps the empty part and the trailing slash;
  // "?" and "#" are escaped, otherwise they would end the path.
  const std::vector<Case> cases = {
      {[&] { return sites.get_site_by_id("contoso.sharepoint.com,1a,2b"); },
       "/v1.0/sites/contoso.sharepoint.com,1a,2b"},
      {[&] { return sites.get_site_by_id("a b/c"); }, "/v1.0/sites/a%20b%2Fc"},
      {[&] { return sites.get_site_by_id(""); }, "/v1.0/sites/"},
      {[&] { return sites.get_site_by_path("contoso.sharepoint.com", "/teams/legal"); },
       "/v1.0/sites/contoso.sharepoint.com:/teams/legal"},
      {[&] { return sites.get_site_by_path("contoso.sharepoint.com", "teams/legal"); },
       "/v1.0/sites/contoso.sharepoint.com:/teams/legal"},
      {[&] { return sites.get_site_by_path("h", "//teams/a b?#/"); },
       "/v1.0/sites/h://teams/a%20b%3F%23/"},
      {[&] { return sites.get_site_by_path("h", ""); }, "/v1.0/sites/h:/"},
      {[&] { return sites.get_site_by_path("h", "/"); }, "/v1.0/sites/h:/"},
      {[&] { return sites.get_site_by_path("", "x"); }, "/v1.0/sites/:/x"},
  };
  for (const auto& c : cases) {
    // Status 203 shows that success is not limited to 200.
    graph.script(Reply::json(kSite, 203));
    auto site = run(c.call);
    ASSERT_TRUE(site) << c.target << site.error().message();
    EXPECT_EQ(site->display_name, "Legal");
    EXPECT_EQ(graph.api_requests().back().target, c.target);
  }
  // "." and ".." never climb out: the whole path is refused before sending.
  const size_t before = graph.api_requests().size();
  for (const std::string path : {"teams/../../me", "..", "teams/./x"}) {
    auto refused = run([&] { return sites.get_site_by_path("h", path); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "invalid path segment");
  }
  auto climbing = run([&] { return sites.get_site_by_id(".."); });
  EXPECT_EQ(climbing.error().text(), "invalid path segment");
  auto host = run([&] { return sites.get_site_by_path(".", "x"); });
  EXPECT_EQ(host.error().text(), "invalid path segment");
  // An unchanged request count proves that the refusals above happened locally. Without it, an
  // error made after sending would look the same.
  EXPECT_EQ(graph.api_requests().size(), before);
}

TEST_F(SitesMeTest, SiteFailures) {
  const Sites sites = client().sites();
  // A well-formed Graph error keeps its status, so callers can tell a missing site from other
  // failures.
  graph.script(Reply::json(FakeGraph::error_body("itemNotFound", "no site"), 404));
  auto missing = run([&] { return sites.get_site_by_id("x"); });
  EXPECT_EQ(missing.error().graph_api_failure()->status, 404);
  // A gateway page is not JSON, so the raw body must survive at the end of the error text. The one
  // parse record has to sit in both the helper's span and the caller's, which checks the nesting.
  graph.script(Reply::text("<html>bad gateway</html>", 502));
  logs();
  auto html = run([&] { return sites.get_site_by_id("x"); });
  EXPECT_THAT(html.error().text(), ::testing::EndsWith("; body: <html>bad gateway</html>"));
  const auto parse_failed = logged("Failed to parse graph error");
  ASSERT_EQ(parse_failed.size(), 1u);
  EXPECT_TRUE(parse_failed[0].in_span("send_graph_get_json"));
  EXPECT_TRUE(parse_failed[0].in_span("get_site_by_id"));
  // An empty body, a value of the wrong type and an object lacking required fields all fail as
  // parse errors, even though the status is a success.
  for (const std::string body : {"", "[]", R"({"name":"x"})"}) {
    graph.script(Reply::json(body));
    auto bad = run([&] { return sites.get_site_by_id("x"); });
    EXPECT_THAT(bad.error().text(), StartsWith("Failed to parse response: ")) << body;
  }
  // The body is a valid site, so only the status can make this fail: 300 lies just past the
  // success range.
  graph.script(Reply::json(kSite, 300));
  auto redirect_status = run([&] { return sites.get_site_by_id("x"); });
  EXPECT_EQ(redirect_status.error().kind(), Kind::Http);

  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails and
  // no response exists.
  const Sites unreachable = client("http://127.0.0.1:1").sites();
  logs();
  EXPECT_FALSE(run([&] { return unreachable.search_sites("q", std::nullopt); }));
  EXPECT_FALSE(run([&] { return unreachable.get_site_by_id("x"); }));
  std::vector<std::string> messages;
  for (const auto& r : logs()) {
    if (r.level == base::log::Level::Error) messages.push_back(r.message);
  }
  // Comparing the whole list checks that each failure is logged exactly once and in call order.
  // The lookup's message is the shorter one because it comes from the shared helper.
  EXPECT_EQ(messages, (std::vector<std::string>{"search_sites request failed", "request failed"}));
}

TEST_F(SitesMeTest, GetMe) {
  const Me me = client().me();
  for (unsigned status : {200u, 203u}) {
    // The unknown "extra" field must be ignored, and the absent display name must come out unset
    // instead of failing the parse.
    graph.script(Reply::json(R"({"id":"u1","mail":"a@example.com","extra":[1]})", status));
    logs();
    auto user = run([&] { return me.get_me(); });
    ASSERT_TRUE(user) << user.error().message();
    EXPECT_EQ(user->id, "u1");
    EXPECT_EQ(user->mail, "a@example.com");
    EXPECT_FALSE(user->display_name);
    const auto fetching = logged("Fetching /me");
    ASSERT_EQ(fetching.size(), 1u);
    EXPECT_EQ(*fetching[0].field("url"), graph.base_url() + "/me");
  }
  const auto sent = graph.api_requests().back();
  EXPECT_EQ(sent.target, "/v1.0/me");
  EXPECT_TRUE(sent.body.empty());

  struct Case {
    Reply reply;
    std::string prefix;
  };
  // In order: a user without an id, a second JSON value after the first, an error status with an
  // empty body, and a valid user under status 300. The last one shows that the status is judged
  // before the body.
  const std::vector<Case> cases = {
      {Reply::json(R"({"mail":"a"})"), "Failed to parse /me response: "},
      {Reply::json(R"({"id":"u"} {})"), "Failed to parse /me response: "},
      {Reply::text("", 401), "Failed to parse graph api error: "},
      {Reply::json(R"({"id":"u1"})", 300), "Failed to parse graph api error: "},
  };
  for (const auto& c : cases) {
    graph.script(c.reply);
    auto user = run([&] { return me.get_me(); });
    ASSERT_FALSE(user);
    EXPECT_THAT(user.error().text(), StartsWith(c.prefix));
  }
  graph.script(Reply::json(FakeGraph::error_body("InvalidAuthenticationToken", "expired"), 401));
  auto expired = run([&] { return me.get_me(); });
  EXPECT_EQ(expired.error().graph_api_failure()->code, "InvalidAuthenticationToken");

  // The body runs past 10,000 bytes but the connection is reset at 100, so the response begins and
  // then breaks off. That reaches the body-read failure, which is logged under its own message,
  // and not the failed-request path.
  Reply cut = Reply::json(std::string(10'000, ' ') + R"({"id":"u"})");
  cut.reset_at = 100;
  graph.script(cut);
  logs();
  auto broken = run([&] { return me.get_me(); });
  EXPECT_EQ(broken.error().kind(), Kind::Http);
  EXPECT_EQ(logged("Failed to read /me response body").size(), 1u);
}

}  // namespace
}  // namespace sharepoint::client
