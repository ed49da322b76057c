#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/sharepoint/testing/fake_graph.hpp"
#include "server/tavu_server/testing/server_process.hpp"

namespace tavu_server::testing {
namespace {

using http::testing::Reply;
using sharepoint::testing::FakeGraph;

// Builds the expected request target below the drive of site s1, so the expectations take the
// prefix from the fake and don't spell it out again.
std::string drive(const std::string& rest) { return FakeGraph::drive_path("s1", rest); }

// One file version as Graph lists it; the table feeds it through a page and checks the start of
// the reply.
const std::string kVersion =
    R"({"id":"2.0","lastModifiedBy":{"user":{"displayName":"Ada"}},"lastModifiedDateTime":"2026-01-01T00:00:00Z","size":3})";
// One permission as Graph returns it. It has no expirationDateTime, hasPassword or
// preventsDownload, and the first create-sharing-link case expects those members in the reply as
// null.
const std::string kPermission =
    R"({"id":"p1","roles":["read"],"link":{"webUrl":"https://s.example/l","type":"view","scope":"anonymous"}})";

// One call: what the client sends, what Graph answers, what Graph must have received and what the
// client must get back. The two statuses are kept apart because they can differ: a delete that
// Graph answers with 204 and no body reaches the client as 200 with a success object.
struct Case {
  const char* path;
  std::string body;
  Reply graph;         // the scripted answer to the route's first Graph request
  std::string method;  // that request
  std::string target;
  unsigned status;
  std::string reply;  // the whole reply body, or a part of it when `part`
  // When set, the reply must begin with `reply`; finding the text further in is not enough. It
  // serves long bodies where the opening members are enough to tell the shape.
  bool part = false;
  // Left empty where the body sent to Graph is not checked, as with GET and DELETE.
  std::string sent_part = {};  // a part of the Graph request's body
};

TEST(SharePointDataRoutes, EachRouteReachesGraphAndAnswers) {
  FakeGraph graph;
  // The authority points at a local port where this test starts nothing. That is enough here
  // because the requests carry an access token without a refresh token or expiry time, so no token
  // exchange is needed.
  ServerProcess server({"--enable-sharepoint-integration"},
                       {"SHAREPOINT_CLIENT_ID=cid", "SHAREPOINT_GRAPH_BASE_URL=" + graph.base_url(),
                        "SHAREPOINT_AUTHORITY=http://127.0.0.1:1"});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::string json = "Content-Type: application/json";
  const std::string site =
      R"({"id":"s1","displayName":"Legal","webUrl":"https://c.example/sites/legal"})";
  // The same site as the route must return it: members that Graph left out are still present, name
  // as an empty string and description as null.
  const std::string site_out =
      R"({"id":"s1","name":"","displayName":"Legal","webUrl":"https://c.example/sites/legal","description":null})";
  // A next link with percent-encoded keys and values. The route must take it apart and decode it:
  // %24top=2 becomes top "2", and X%2BY becomes the skip token "X+Y" with a real plus sign. The
  // list-folder-items case sends that token back and expects X%2BY again, so the round trip loses
  // nothing.
  const std::string next =
      "https://graph.example/v1.0/sites/s1/drive/root/children?%24top=2&%24skiptoken=X%2BY";
  // Some rows pin down a translation. A quote in a search is doubled, so it's becomes it''s. A top
  // of 0 is still sent. The conflict behaviour "Rename", with a capital, reaches Graph as fail.
  // Access open becomes scope anonymous with type view, while company with allowDownload becomes
  // organization with edit. Deleting a folder without recursive begins with a GET, and a folder
  // that still has children gives 409; with recursive the first request is already the DELETE. An
  // advanced search without a keyword asks for "*".
  const Case cases[] = {
      {"/sharepoint/list-sites", "", Reply::json("{\"value\":[" + site + "]}"), "GET",
       "/v1.0/sites?search=", 200, "{\"value\":[" + site_out + "]}"},
      {"/sharepoint/list-sites", R"({"query":"le gal","top":0})", Reply::json("{}"), "GET",
       "/v1.0/sites?search=le+gal&%24top=0", 200, R"({"value":[]})"},
      {"/sharepoint/get-site-by-path", R"({"hostname":"c.example","path":"/sites/legal"})",
       Reply::json(site), "GET", "/v1.0/sites/c.example:/sites/legal", 200, site_out},
      {"/sharepoint/get-site-by-id", R"({"siteId":"s1"})", Reply::json(site), "GET",
       "/v1.0/sites/s1", 200, site_out},
      {"/sharepoint/list-root-items", R"({"siteId":"s1","top":2})",
       Reply::json(FakeGraph::page({FakeGraph::item("i1", "a.docx")}, next, "ctx")), "GET",
       drive("root/children") + "?%24top=2", 200,
       R"({"odata":{"context":"ctx","next_link":{"top":"2","skip_token":"X+Y"}},"value":[{"id":"i1",)",
       true},
      {"/sharepoint/list-folder-items", R"({"siteId":"s1","folderId":"f1","skipToken":"X+Y"})",
       Reply::json(FakeGraph::page({})), "GET", drive("items/f1/children") + "?%24skipToken=X%2BY",
       200, R"({"odata":{"context":"","next_link":null},"value":[]})"},
      {"/sharepoint/list-file-versions", R"({"siteId":"s1","fileId":"f1"})",
       Reply::json(FakeGraph::page({kVersion})), "GET", drive("items/f1/versions"), 200,
       R"({"odata":{"context":"","next_link":null},"value":[{"id":"2.0","lastModifiedBy":)", true},
      {"/sharepoint/search-items", R"({"siteId":"s1","query":"it's"})",
       Reply::json(FakeGraph::page({})), "GET", drive("search(q='it''s')"), 200,
       R"({"odata":{"context":"","next_link":null},"value":[]})"},
      {"/sharepoint/download-file", R"({"siteId":"s1","fileId":"f1"})", Reply::text("file bytes"),
       "GET", drive("items/f1/content"), 200, "file bytes"},
      {"/sharepoint/download-file-version", R"({"siteId":"s1","fileId":"f1","versionId":"2.0"})",
       Reply::text("old bytes"), "GET", drive("items/f1/versions/2.0/content"), 200, "old bytes"},
      {"/sharepoint/delete-file", R"({"siteId":"s1","fileId":"f1"})", Reply::text("", 204),
       "DELETE", drive("items/f1"), 200, R"({"status":"success"})"},
      {"/sharepoint/delete-folder", R"({"siteId":"s1","folderId":"f1","recursive":true})",
       Reply::text("", 204), "DELETE", drive("items/f1"), 200, R"({"status":"success"})"},
      {"/sharepoint/delete-folder", R"({"siteId":"s1","folderId":"f1"})",
       Reply::json(FakeGraph::item("f1", "full", 2)), "GET", drive("items/f1"), 409,
       R"({"status":"error","code":"folderNotEmpty",)", true},
      {"/sharepoint/update-file", R"({"siteId":"s1","fileId":"f1","name":"b.docx"})",
       Reply::json(FakeGraph::item("f1", "b.docx")), "PATCH", drive("items/f1"), 200,
       R"({"id":"f1",)", true, R"({"name":"b.docx"})"},
      {"/sharepoint/update-folder", R"({"siteId":"s1","folderId":"f1","parentId":"p2"})",
       Reply::json(FakeGraph::item("f1", "x", 0)), "PATCH", drive("items/f1"), 200,
       R"({"id":"f1",)", true, R"({"parentReference":{"id":"p2"}})"},
      {"/sharepoint/create-folder",
       R"({"siteId":"s1","parentId":"root","name":"New","conflictBehavior":"Rename"})",
       Reply::json(FakeGraph::item("n1", "New", 0), 201), "POST", drive("root/children"), 201,
       R"({"id":"n1",)", true, R"("@microsoft.graph.conflictBehavior":"fail")"},
      {"/sharepoint/checkout-file", R"({"siteId":"s1","fileId":"f1"})", Reply::text("", 204),
       "POST", drive("items/f1/checkout"), 200, R"({"status":"success"})"},
      {"/sharepoint/checkin-file", R"({"siteId":"s1","fileId":"f1","checkInAs":"minor"})",
       Reply::text("", 204), "POST", drive("items/f1/checkin"), 200, R"({"status":"success"})",
       false, R"({"checkInAs":"minor"})"},
      {"/sharepoint/create-sharing-link", R"({"siteId":"s1","fileId":"f1","access":"open"})",
       Reply::json(kPermission), "POST", drive("items/f1/createLink"), 201,
       R"({"id":"p1","link":{"webUrl":"https://s.example/l","type":"view","scope":"anonymous","preventsDownload":null},"roles":["read"],"expirationDateTime":null,"hasPassword":null})",
       false, R"({"scope":"anonymous","type":"view"})"},
      {"/sharepoint/create-sharing-link",
       R"({"siteId":"s1","fileId":"f1","access":"company","allowDownload":true})",
       Reply::json(kPermission, 200), "POST", drive("items/f1/createLink"), 201, R"({"id":"p1",)",
       true, R"({"scope":"organization","type":"edit"})"},
      {"/sharepoint/delete-sharing-link", R"({"siteId":"s1","fileId":"f1","permissionId":"p1"})",
       Reply::text("", 204), "DELETE", drive("items/f1/permissions/p1"), 200,
       R"({"status":"success"})"},
      {"/sharepoint/search-items-advanced",
       R"({"keyword":"nda","from":3,"size":1,"createdAtRange":{"from":"2026-01-01"}})",
       Reply::json(R"({"value":[{"hitsContainers":[{"total":5,"hits":[{"resource":)" +
                   FakeGraph::item("h1", "nda.docx") + "}]}]}]}"),
       "POST", "/v1.0/search/query", 200, R"({"value":[{"id":"h1",)", true, R"("from":3)"},
      {"/sharepoint/search-items-advanced", "{}", Reply::json(R"({"value":[]})"), "POST",
       "/v1.0/search/query", 200, R"({"value":[],"total":0,"nextFrom":null})", false,
       R"("queryString":"*")"},
      {"/sharepoint/get-site-by-id", R"({"siteId":"nope"})",
       Reply::json(FakeGraph::error_body("itemNotFound", "no such site"), 404), "GET",
       "/v1.0/sites/nope", 404,
       R"({"status":"error","code":"itemNotFound","message":"no such site"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    graph.script(c.graph);
    // The index the next recorded request will have. Comparing from here keeps requests of earlier
    // rows out of the checks.
    const size_t before = graph.api_requests().size();
    std::vector<std::string> headers = {"Authorization: Bearer " + server.server_nonce(),
                                        "x-sharepoint-access-token: good"};
    // A row without a body also goes out without a content type, which shows that list-sites
    // accepts a bare POST.
    if (!c.body.empty()) headers.push_back(json);
    const HttpReply r = server.request("POST", c.path, c.body, headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.part) {
      // rfind with position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(r.body.rfind(c.reply, 0), 0u) << r.body;
    } else {
      EXPECT_EQ(r.body, c.reply);
    }
    const auto sent = graph.api_requests();
    // Stops the test here if nothing reached Graph, since sent[before] would then lie past the
    // end. More than one new request is allowed; the checks look at the first.
    ASSERT_GT(sent.size(), before);
    EXPECT_EQ(sent[before].method, c.method);
    EXPECT_EQ(sent[before].target, c.target);
    // The client's x-sharepoint-access-token value must arrive as Graph's bearer token, and not
    // the server nonce that the client put in its own Authorization header.
    EXPECT_EQ(sent[before].header("authorization"), "Bearer good");
    if (!c.sent_part.empty()) {
      EXPECT_NE(sent[before].body.find(c.sent_part), std::string::npos) << sent[before].body;
    }
  }

  // The routes' own checks answer 400 before the token step, with no token header needed.
  struct Refused {
    const char* path;
    const char* body;
    const char* message;
  };
  // Taken once for the whole group: after the refusals and the missing-field request the count
  // must be unchanged, so not one of them got as far as Graph.
  const size_t before = graph.api_requests().size();
  for (const Refused& c : {
           Refused{"/sharepoint/update-file", R"({"siteId":"s1","fileId":"f1"})",
                   "name or parentId is required"},
           Refused{"/sharepoint/update-folder", R"({"siteId":"s1","folderId":"f1","name":null})",
                   "name or parentId is required"},
           Refused{"/sharepoint/create-sharing-link",
                   R"({"siteId":"s1","fileId":"f1","access":"Open"})",
                   "access must be one of open/company/collaborators (got 'Open')"},
           Refused{"/sharepoint/create-sharing-link",
                   R"({"siteId":"s1","fileId":"f1","access":""})",
                   "access must be one of open/company/collaborators (got '')"},
           Refused{"/sharepoint/get-site-by-id", R"({"siteId":".."})",
                   "siteId must not be \".\" or \"..\""},
           Refused{"/sharepoint/list-folder-items", R"({"siteId":"s1","folderId":"."})",
                   "folderId must not be \".\" or \"..\""},
           Refused{"/sharepoint/search-items-advanced", R"({"updatedAtRange":{"to":"2026-13-01"}})",
                   "updatedAtRange.to must be an ISO 8601 date or date-time"},
           Refused{"/sharepoint/get-site-by-path",
                   R"({"hostname":"c.example","path":"/sites/../me"})",
                   "path must not hold a \".\" or \"..\" segment"},
       }) {
    SCOPED_TRACE(c.path);
    // No x-sharepoint-access-token is sent. If the token were looked at first, the answer would be
    // about the missing header and not the 400 expected here.
    const HttpReply r = server.request("POST", c.path, c.body,
                                       {"Authorization: Bearer " + server.server_nonce(), json});
    EXPECT_EQ(r.status, 400u);
    // The expected messages are written plainly in the table, but the reply is JSON, so quotes
    // need a backslash: "." in the table is compared as \".\" in the body.
    std::string escaped;
    for (char ch : std::string(c.message)) {
      if (ch == '"') escaped += '\\';
      escaped += ch;
    }
    EXPECT_EQ(r.body, R"({"status":"error","code":"invalidRequest","message":")" + escaped + "\"}")
        << r.body;
  }
  EXPECT_EQ(graph.api_requests().size(), before);
  // Readers refuse before the token step too.
  const HttpReply missing =
      server.request("POST", "/sharepoint/get-site-by-id", "{}",
                     {"Authorization: Bearer " + server.server_nonce(), json});
  // A missing field gives 422, unlike the 400 for a field that is present but has an unusable
  // value.
  EXPECT_EQ(missing.status, 422u) << missing.body;
  EXPECT_NE(missing.body.find("missing field `siteId`"), std::string::npos);
}

// Graph answers a byte every 200 ms for a minute: the call ends at the outbound deadline (made
// one second here), and a client that leaves takes the call to Graph with it.
TEST(SharePointDataRoutes, ATricklingAnswerEndsAtTheDeadlineAndWithItsClient) {
  using namespace std::chrono_literals;
  FakeGraph graph;
  // The body is 300 spaces and "{}", 302 bytes in all; at one byte per 200 ms it would take about
  // 60 seconds. Leading spaces are valid JSON, so the slowness is what ends the call, not a parse
  // error. Bytes keep arriving, so a limit on silence between reads would not stop it; the
  // deadline has to cover the whole call.
  graph.on("GET", "/v1.0/sites/s1", [](const http::testing::RecordedRequest&) {
    Reply r = Reply::json(std::string(300, ' ') + "{}");
    r.slow_piece = 1;
    r.slow_gap = 200ms;
    return r;
  });
  ServerProcess server(
      {"--enable-sharepoint-integration"},
      {"SHAREPOINT_CLIENT_ID=cid", "SHAREPOINT_GRAPH_BASE_URL=" + graph.base_url(),
       "SHAREPOINT_AUTHORITY=http://127.0.0.1:1", "TAVU_OUTBOUND_DEADLINE_SECS=1"});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  // The two callbacks let the helper watch Graph's side while it times the call: how many requests
  // have arrived and how many connections are still open.
  const auto bound = time_peer_bound(
      "Graph", server, "POST", "/sharepoint/get-site-by-id", R"({"siteId":"s1"})",
      {"Authorization: Bearer " + server.server_nonce(), "x-sharepoint-access-token: good",
       "Content-Type: application/json"},
      [&] { return graph.api_requests().size(); }, [&] { return graph.api_open_connections(); });
  EXPECT_NE(bound.reply.body.find("no answer within 1000 ms"), std::string::npos)
      << bound.reply.body;
  // The answer may not come before the one-second deadline, and the upper bound leaves room for a
  // slow machine while staying far below the minute the full body would need.
  EXPECT_GE(bound.answered, 1s);
  EXPECT_LT(bound.answered, 3s);
  EXPECT_LT(bound.peer_closed, 1s);
}

TEST(SharePointDataRoutes, UploadsInOnePutOrThroughASession) {
  FakeGraph graph;
  ServerProcess server({"--enable-sharepoint-integration"},
                       {"SHAREPOINT_CLIENT_ID=cid", "SHAREPOINT_GRAPH_BASE_URL=" + graph.base_url(),
                        "SHAREPOINT_AUTHORITY=http://127.0.0.1:1"});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::vector<std::string> headers = {"Authorization: Bearer " + server.server_nonce(),
                                            "x-sharepoint-access-token: good"};
  const std::string item = FakeGraph::item("up1", "a.bin");
  // Makes n bytes that repeat a to z, so byte 26 is 'a' again; n of 0 gives an empty body.
  auto body_of = [](size_t n) {
    std::string b(n, '\0');
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>('a' + i % 26);
    return b;
  };

  // Up to 4 MiB: one PUT with the conflict behaviour.
  for (size_t size : {size_t{0}, size_t{4'194'304}}) {
    SCOPED_TRACE(size);
    graph.script(Reply::json(item, 201));
    const size_t before = graph.api_requests().size();
    const HttpReply r = server.request(
        "POST",
        "/sharepoint/"
        "upload-file?siteId=s1&parentId=root&fileName=a%20b.bin&conflictBehavior=replace",
        body_of(size), headers);
    EXPECT_EQ(r.status, 201u) << r.body;
    EXPECT_EQ(r.body.rfind(R"({"id":"up1",)", 0), 0u);
    const auto sent = graph.api_requests();
    // Exactly one new request, so no upload session was opened on the side.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().method, "PUT");
    // The file name is decoded from the query and encoded again as a path segment, so the space is
    // %20 here too. The conflict behaviour travels in the query because the PUT's body is the file
    // itself.
    EXPECT_EQ(sent.back().target,
              drive("root:/a%20b.bin:/content") + "?%40microsoft.graph.conflictBehavior=replace");
    EXPECT_EQ(sent.back().body.size(), size);
  }

  // Larger: a session fed in 10 MiB ranges, the session's own address without the token.
  for (size_t size : {size_t{4'194'305}, size_t{25'000'000}}) {
    SCOPED_TRACE(size);
    // The session has to exist before the reply is scripted, because that reply hands its address
    // to the server.
    const std::string url = graph.open_upload_session(size, item);
    graph.script(Reply::json(R"({"uploadUrl":")" + url + R"("})"));
    const size_t uploads = graph.upload_requests().size();
    const HttpReply r =
        server.request("POST", "/sharepoint/upload-file?siteId=s1&parentId=p1&fileName=big.bin",
                       body_of(size), headers);
    EXPECT_EQ(r.status, 201u) << r.body;
    EXPECT_EQ(graph.api_requests().back().target, drive("items/p1:/big.bin:/createUploadSession"));
    // The client named no conflict behaviour, so the session must be opened with fail; an existing
    // file is then not replaced by default.
    EXPECT_NE(
        graph.api_requests().back().body.find(R"("@microsoft.graph.conflictBehavior":"fail")"),
        std::string::npos);
    const auto puts = graph.upload_requests();
    std::vector<std::string> ranges;
    for (size_t i = uploads; i < puts.size(); ++i) {
      ranges.emplace_back(puts[i].header("Content-Range").value_or(""));
      // An upload session's address grants access by itself, so the bearer token has no business
      // in these requests.
      EXPECT_FALSE(puts[i].header("authorization"));
    }
    if (size == 25'000'000) {
      // Ranges are inclusive and 10 MiB is 10485760 bytes: the first ends at 10485759, the second
      // at 20971519, and the last holds the remaining 4028480 bytes, ending at 24999999.
      EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-10485759/25000000",
                                                  "bytes 10485760-20971519/25000000",
                                                  "bytes 20971520-24999999/25000000"}));
    } else {
      EXPECT_EQ(ranges, (std::vector<std::string>{"bytes 0-4194304/4194305"}));
    }
    // The ranges show what was announced; this shows that the fake took in as many bytes as the
    // file has.
    EXPECT_EQ(graph.upload_received(url), size);
  }

  // A session that keeps naming the same start ends with 502 and is deleted.
  graph.on("PUT", "/v1.0/stuck", [](const http::testing::RecordedRequest&) {
    return Reply::json(R"({"nextExpectedRanges":["0-"]})", 202);
  });
  graph.on("DELETE", "/v1.0/stuck",
           [](const http::testing::RecordedRequest&) { return Reply::text("", 204); });
  graph.script(Reply::json(R"({"uploadUrl":")" + graph.base_url() + R"(/stuck"})"));
  const HttpReply stuck =
      server.request("POST", "/sharepoint/upload-file?siteId=s1&parentId=p1&fileName=s.bin",
                     body_of(5'000'000), headers);
  EXPECT_EQ(stuck.status, 502u);
  EXPECT_EQ(stuck.body,
            R"({"status":"error","code":null,"message":"upload session made no progress"})");
  size_t chunk_puts = 0;
  bool deleted = false;
  // Counts the PUTs and looks for the cleanup DELETE, which, like the range PUTs, must go out
  // without the token.
  for (const auto& req : graph.api_requests()) {
    if (req.path == "/v1.0/stuck") {
      chunk_puts += req.method == "PUT";
      deleted |= req.method == "DELETE" && !req.header("authorization");
    }
  }
  // 5000000 bytes fit in one range, so the three PUTs are the same range tried three times before
  // the server gives up.
  EXPECT_EQ(chunk_puts, 3u);
  EXPECT_TRUE(deleted);
  // Whoever holds the session address can write to it, so it must not show up in the log.
  EXPECT_EQ(server.stderr_text().find("/stuck"), std::string::npos);

  // A version above 4 MiB is refused; a query without its keys is refused before anything.
  const size_t before = graph.api_requests().size();
  // One byte over 4 MiB. Unlike upload-file, the version route does not switch to a session at
  // this size but answers 413.
  const HttpReply big = server.request(
      "POST", "/sharepoint/upload-file-version?siteId=s1&fileId=f1", body_of(4'194'305), headers);
  EXPECT_EQ(big.status, 413u);
  EXPECT_EQ(
      big.body,
      R"({"status":"error","code":"uploadTooLarge","message":"4194305 bytes exceeds max 4194304"})");
  const HttpReply no_name =
      server.request("POST", "/sharepoint/upload-file?siteId=s1&parentId=p1", "x", headers);
  EXPECT_EQ(no_name.status, 400u);
  // This refusal is plain text, not the JSON error object the other refusals use.
  EXPECT_EQ(no_name.body, "Failed to deserialize query string: missing field `fileName`");
  EXPECT_EQ(graph.api_requests().size(), before);
  graph.script(Reply::json(item));
  const HttpReply version = server.request(
      "POST", "/sharepoint/upload-file-version?siteId=s1&fileId=f1", "new bytes", headers);
  // A new version of an existing file answers 200, where a new upload answers 201.
  EXPECT_EQ(version.status, 200u);
  EXPECT_EQ(graph.api_requests().back().target, drive("items/f1/content"));
  EXPECT_EQ(graph.api_requests().back().body, "new bytes");
}

}  // namespace
}  // namespace tavu_server::testing
