/*
 * Starts the server program as a child process and checks it from outside, through HTTP replies,
 * standard output and the standard error log. Each test builds its own ServerProcess, so rules or
 * linters loaded by one test do not reach another. A test first waits for wait_ready, then takes
 * the server nonce and sends it as the bearer token on guarded routes. Where a test needs a reply
 * to be abandoned, it opens a raw socket and polls the log to learn how far the server has got.
 * The expected bodies are mostly written out in full or as a fixed prefix, so key order, null
 * fields and message wording are part of what is checked.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "server/tavu_server/testing/server_process.hpp"
#include "server/telemetry/fake_receiver.hpp"

namespace tavu_server::testing {
namespace {

// Accepts exactly 64 lower-case hex digits, which is 32 bytes written out. Upper-case digits,
// blanks or a trailing newline make it false.
bool is_nonce(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ServerStartup, PrintsBothNoncesAnswersHealthAndGuardsRoutes) {
  // With no arguments the optional integrations stay off, which the 404 checks below rely on.
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  EXPECT_TRUE(is_nonce(server.doc_similarity_nonce()));
  EXPECT_TRUE(is_nonce(server.server_nonce()));
  EXPECT_NE(server.doc_similarity_nonce(), server.server_nonce());
  const std::string out = server.stdout_text();
  // The whole of standard output is compared, not searched: two lines in this order and nothing
  // else. A program that starts the server can therefore read the nonces by line, and any extra
  // print to standard output fails here.
  EXPECT_EQ(out, "DOC_SIMILARITY_NONCE=" + server.doc_similarity_nonce() +
                     "\nTAVU_SERVER_NONCE=" + server.server_nonce() + "\n");

  // No Authorization header is sent, so this also shows that the health route is open. It answers
  // POST only; the GET below gets 405.
  const HttpReply health = server.request("POST", "/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, R"({"ok":true})");
  EXPECT_EQ(health.headers.at("content-type"), "application/json");
  EXPECT_EQ(server.request("GET", "/health").status, 405u);
  // The token is right, so a 404 can only mean that the route does not exist while its integration
  // is off.
  EXPECT_EQ(
      server
          .request("POST", "/kirto/parse", "{}", {"Authorization: Bearer " + server.server_nonce()})
          .status,
      404u);
  // Without a token an unknown path still answers 404, not 401.
  EXPECT_EQ(server.request("POST", "/box/search").status, 404u);

  const std::string err = server.stderr_text();
  EXPECT_NE(err.find("tavu-server listening on 127.0.0.1:" + std::to_string(server.port())),
            std::string::npos)
      << err;
  // The log may tell the length of a nonce but not its value. The next check makes sure that the
  // server nonce is absent from the log.
  EXPECT_NE(err.find("doc-similarity auth nonce issued (len=64 hex)"), std::string::npos);
  EXPECT_EQ(err.find(server.server_nonce()), std::string::npos);  // never logged
}

TEST(ServerStartup, InvalidPortFallsBackToTheDefault) {
  // "80a" starts with digits, so a parser that stops at the first bad character would take it for
  // port 80. The whole argument has to be a number, or the default is used.
  ServerProcess server({"80a"}, {}, false);
  // Waiting gives the server time to write its log. The result is dropped because the outcome
  // depends on whether the port is free.
  const bool ready = server.wait_ready();
  (void)ready;
  const std::string err = server.stderr_text();
  // 50051 may be taken on this machine; either way the log names the default port.
  EXPECT_NE(err.find("tavu-server listening on 127.0.0.1:50051"), std::string::npos) << err;
}

TEST(ServerStartup, PortInUseEndsTheProcessAfterBothNonces) {
  ServerProcess first({});
  ASSERT_TRUE(first.wait_ready());
  // The second server is given the port that the first one already holds, so its bind has to fail.
  ServerProcess second({std::to_string(first.port())}, {}, false);
  EXPECT_NE(second.wait_exit(), 0);
  // The nonces are printed before the bind is tried, so a reader may receive them from a process
  // that is about to end. Having the nonces does not prove that the server is up.
  EXPECT_NE(second.stdout_text().find("TAVU_SERVER_NONCE="), std::string::npos);
  // The "listening" line is written even though the bind fails. It names the port that was tried
  // and cannot be used alone as a sign of readiness.
  EXPECT_NE(second.stderr_text().find("tavu-server listening on 127.0.0.1:" +
                                      std::to_string(first.port())),
            std::string::npos);
}

// Without kiq_config.json beside the binary (in a folder of its own: a user may have put one beside
// the built binary) and without a SharePoint client id.
TEST(ServerStartup, OptionalIntegrationsThatCannotStartLeaveTheirRoutesAbsent) {
  // Declared before the server so that it is destroyed after it: the folder holds the program that
  // the server process runs.
  const ProgramFolder folder("startup_e2e");
  // The variable is set to an empty value, which the server treats like a missing client id, as
  // the log line checked below shows.
  ServerProcess server({"--enable-kirto", "--enable-sharepoint-integration"},
                       {"SHAREPOINT_CLIENT_ID="}, true, folder.program());
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::string auth = "Authorization: Bearer " + server.server_nonce();
  // Both requests carry a valid token, so 404 shows that the routes were not registered. A route
  // that was present but broken would answer something else.
  EXPECT_EQ(server.request("POST", "/kirto/parse", "{}", {auth}).status, 404u);
  EXPECT_EQ(server.request("POST", "/sharepoint/login", "{}", {auth}).status, 404u);
  const std::string err = server.stderr_text();
  // The two integrations fail differently: one logs an error from its start-up, the other reports
  // itself disabled. Neither stops the server from becoming ready.
  EXPECT_NE(err.find("ERROR failed to initialize kirto error="), std::string::npos) << err;
  EXPECT_NE(err.find("SHAREPOINT_CLIENT_ID(_BUILD) is empty; sharepoint integration disabled"),
            std::string::npos);
}

TEST(ServerStartup, LogFilterComesFromTheEnvironment) {
  ServerProcess quiet({}, {"TAVU_SERVER_LOG=error"});
  ASSERT_TRUE(quiet.wait_ready());
  // The "listening" line is below the error level, so its absence shows that the filter was
  // applied. Readiness must not depend on that line, since wait_ready succeeds here without it.
  EXPECT_EQ(quiet.stderr_text().find("listening on"), std::string::npos);

  // A filter that cannot be parsed does not stop the server. It falls back to a level at which the
  // "listening" line is shown again.
  ServerProcess fallback({}, {"TAVU_SERVER_LOG=this is not a filter=="});
  ASSERT_TRUE(fallback.wait_ready());
  EXPECT_NE(fallback.stderr_text().find("listening on"), std::string::npos);
}

}  // namespace
}  // namespace tavu_server::testing

namespace tavu_server::testing {
namespace {

namespace fs = std::filesystem;

// Gives each search test a small folder with one file that holds the pattern and one that does
// not, so an exact answer has one result.
class SearchRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. Tests within one program
    // reuse the path, which works because each one clears it before and after.
    dir_ = fs::temp_directory_path() / ("tavu-e2e-search-" + std::to_string(::getpid()));
    // An earlier run that ended before TearDown may have left files under the same process id.
    // They would add results to the exact answer, so the folder is emptied first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The pattern stands on the second line, so the answer has to give the matching line and not
    // just the start of the file. The stream is a temporary and closes at the end of the
    // statement, so the text is on disk before a server starts.
    std::ofstream(dir_ / "contract.txt") << "第1条\n本契約は、甲乙間の取引に適用する。\n";
    std::ofstream(dir_ / "other.txt") << "nothing";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Puts `extra` between the braces of "options": nothing gives "options":{}, and
  // "extensions":["doc"] gives "options":{"extensions":["doc"]}. The folder path goes in without
  // escaping, so it must hold no quote or backslash.
  std::string body(const std::string& extra = "") const {
    return R"({"searchId":"s1","pattern":"本契約","paths":[")" + dir_.string() +
           R"("],"options":{)" + extra + "}}";
  }
  fs::path dir_;
};

TEST_F(SearchRoute, AnswersHitsAndRefusesBadRequests) {
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::string auth = "Authorization: Bearer " + server.server_nonce();
  const std::string json = "Content-Type: application/json";

  const HttpReply ok = server.request("POST", "/search", body(), {auth, json});
  EXPECT_EQ(ok.status, 200u);
  // The modification time differs from run to run, so the text after the key is taken from the
  // answer itself. The 13 is the length of "modifiedAt": with its quotes and colon. Everything up
  // to there must match exactly, including the single result and the line without its newline.
  EXPECT_EQ(ok.body,
            R"({"status":"success","results":[{"filePath":")" + (dir_ / "contract.txt").string() +
                R"(","firstMatch":{"lines":["本契約は、甲乙間の取引に適用する。"]},"modifiedAt":)" +
                ok.body.substr(ok.body.find("\"modifiedAt\":") + 13));

  const HttpReply unauthorized = server.request("POST", "/search", body(), {json});
  EXPECT_EQ(unauthorized.status, 401u);
  EXPECT_EQ(unauthorized.body, "unauthorized");
  // The two nonces are not interchangeable: the one for document similarity is a valid secret of
  // this server but does not open the search route.
  EXPECT_EQ(server
                .request("POST", "/search", body(),
                         {"Authorization: Bearer " + server.doc_similarity_nonce(), json})
                .status,
            401u);
  // Three kinds of bad request have their own status: 415 without a JSON content type, 400 for
  // text that is not complete JSON, and 422 for JSON that parses but lacks fields such as
  // searchId.
  EXPECT_EQ(server.request("POST", "/search", body(), {auth}).status, 415u);
  EXPECT_EQ(server.request("POST", "/search", "{\"searchId\":", {auth, json}).status, 400u);
  EXPECT_EQ(server.request("POST", "/search", R"({"pattern":"x","paths":[]})", {auth, json}).status,
            422u);

  // An error in the search itself is told in the body, with "status":"error". The next test shows
  // that the HTTP status is still 200 for this same body, so clients have to read the envelope.
  const HttpReply failed =
      server.request("POST", "/search", body(R"("extensions":["doc"])"), {auth, json});
  EXPECT_EQ(failed.body, R"({"status":"error","message":"Unsupported extension: doc"})");
  EXPECT_NE(server.stderr_text().find("search started search_id=s1"), std::string::npos);
}

TEST_F(SearchRoute, GuardedRequestReachesTheCollectorAndErrorsTheReportService) {
  // Both receivers must be started before the server, because their addresses go into its
  // environment. Being declared first, they also outlive it and can still take what it sends while
  // it ends.
  telemetry::testing::FakeReceiver collector;
  telemetry::testing::FakeReceiver reports;
  collector.start();
  reports.start();
  // The schedule delay is in milliseconds. At 10 the batch of spans is sent almost at once instead
  // of after the default of several seconds.
  ServerProcess server(
      {}, {"OTEL_EXPORTER_OTLP_TRACES_ENDPOINT=" + collector.url("/v1/traces"),
           "OTEL_BSP_SCHEDULE_DELAY=10",
           "SENTRY_DSN=http://key@127.0.0.1:" + std::to_string(reports.port()) + "/7"});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  // The traceparent header gives a trace id, the caller's span id 00f067aa0ba902b7 and the flag 01
  // for a sampled trace. The query string is there to show that the span name leaves it out.
  const HttpReply failed = server.request(
      "POST", "/search?x=1", body(R"("extensions":["doc"])"),
      {"Authorization: Bearer " + server.server_nonce(), "Content-Type: application/json",
       "traceparent: 00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"});
  EXPECT_EQ(failed.status, 200u);

  // Other spans may come first, in an export of their own: wait for exports until one holds it.
  bool span_seen = false;
  // One deadline covers all the waits, so many unrelated exports cannot stretch the test beyond
  // about ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // `read` counts the exports already looked at. It lives outside the inner loop so that each wait
  // asks for one more than that and no export is decoded twice.
  for (size_t read = 0; !span_seen;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left can be negative after a slow round; it is raised to zero before it is passed
    // on.
    const auto exports = collector.wait_for(read + 1, std::max(left, std::chrono::milliseconds(0)));
    // Nothing new came before the deadline. Leaving the loop lets the check below fail instead of
    // looping forever.
    if (exports.size() <= read) break;
    for (; read < exports.size(); ++read) {
      // The numbers are protobuf field numbers of the OTLP trace request: resource spans are field
      // 1, the scope spans in them field 2, and the spans in those field 2 again.
      for (const std::string& rs : telemetry::testing::pb_all(exports[read].body, 1)) {
        for (const std::string& ss : telemetry::testing::pb_all(rs, 2)) {
          for (const std::string& span : telemetry::testing::pb_all(ss, 2)) {
            // Field 5 of a span is its name. It is the method and route, without the ?x=1 that was
            // sent.
            if (telemetry::testing::pb_one(span, 5) != "POST /search") continue;
            span_seen = true;
            // Field 4 is the parent span id, which must be the caller's span from traceparent as 8
            // raw bytes. The length is given because the first byte is zero and would otherwise
            // end the string at once.
            EXPECT_EQ(telemetry::testing::pb_one(span, 4),
                      std::string("\x00\xf0\x67\xaa\x0b\xa9\x02\xb7", 8));
          }
        }
      }
    }
  }
  EXPECT_TRUE(span_seen);
  bool event_seen = false;
  for (const auto& r : reports.wait_for(1, std::chrono::seconds(10))) {
    // Several messages may arrive, so one match among them is enough, but both texts must be in
    // the same message. A search that fails with HTTP status 200 is still reported as an error
    // event.
    event_seen |= r.body.find("search failed") != std::string::npos &&
                  r.body.find("\"type\":\"event\"") != std::string::npos;
  }
  EXPECT_TRUE(event_seen);
}

}  // namespace
}  // namespace tavu_server::testing

namespace tavu_server::testing {
namespace {

// Without the environment variable the path is relative to the working directory, as in
// testdata/word/contract.docx, so the tests then have to be run from the folder that holds
// testdata.
std::string testdata(const std::string& name) {
  const char* root = std::getenv("TAVU_TESTDATA");
  return std::string(root ? root : "testdata") + "/" + name;
}

// Turns a string into a quoted JSON string, for example a"b into "a\"b". It escapes quotes,
// backslashes and newlines only; other control characters such as tabs are copied as they are, and
// JSON does not allow them, so the input must not contain any. UTF-8 text passes through
// unchanged.
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Adds only the backslash; the character itself follows from the append at the end of the
    // loop.
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      // A newline is replaced as a whole, so the loop skips the append that would put the raw one
      // after it.
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

TEST(WordRoutes, ParseAndChunkAnswerTheirEnvelopes) {
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::vector<std::string> h = {"Authorization: Bearer " + server.server_nonce(),
                                      "Content-Type: application/json"};

  // A request with neither field is answered with an error envelope here, while /chunk answers 422
  // for the same empty object further down. The two routes check their input differently.
  EXPECT_EQ(server.request("POST", "/parse-ooxml", "{}", h).body,
            R"({"status":"error","message":"XML parse error: xml or file_path is required"})");
  const HttpReply parsed =
      server.request("POST", "/parse-ooxml",
                     R"({"file_path":)" + json_text(testdata("word/contract.docx")) + "}", h);
  EXPECT_EQ(parsed.status, 200u);
  EXPECT_TRUE(parsed.body.starts_with(R"({"status":"success","result":{"paragraphs":[)"))
      << parsed.body;
  // An empty path is answered in the same envelope as a parse error. Only the prefix is compared.
  const HttpReply missing = server.request("POST", "/parse-ooxml", R"({"file_path":""})", h);
  EXPECT_TRUE(missing.body.starts_with(R"({"status":"error","message":"XML parse error: )"))
      << missing.body;

  std::ifstream flat(testdata("word/contract_flat.xml"));
  // Reads the file byte by byte, so newlines and blanks are kept. The document then travels inside
  // the request, and json_text makes its quotes and newlines fit for JSON.
  const std::string xml((std::istreambuf_iterator<char>(flat)), std::istreambuf_iterator<char>());
  const HttpReply chunks = server.request("POST", "/chunk", R"({"xml":)" + json_text(xml) + "}", h);
  EXPECT_TRUE(chunks.body.starts_with(R"({"status":"success","chunks":[{"paraId":)"))
      << chunks.body;
  // The tag is not closed, so parsing fails. The error envelope of this route still carries
  // "chunks", as an empty array, so a client can read that key in both cases.
  const HttpReply bad = server.request("POST", "/chunk", R"({"xml":"<w:document"})", h);
  EXPECT_TRUE(bad.body.starts_with(
      R"({"status":"error","chunks":[],"message":"ooxml parse error: XML parse error: )"))
      << bad.body;
  EXPECT_EQ(server.request("POST", "/chunk", "{}", h).status, 422u);
  const std::string err = server.stderr_text();
  // The log tells whether the document came from a file or from the request body.
  EXPECT_NE(err.find("parse-ooxml started from_file=false"), std::string::npos) << err;
  EXPECT_NE(err.find("chunk completed"), std::string::npos);
}

TEST(NumberingRoutes, FindResolveAndPlanAnswerTheirEnvelopes) {
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::vector<std::string> h = {"Authorization: Bearer " + server.server_nonce(),
                                      "Content-Type: application/json"};

  // No paragraphs is a valid request and gives an empty list, not an error.
  EXPECT_EQ(server.request("POST", "/find-numberings", R"({"paragraphs":[]})", h).body,
            R"({"status":"success","result":{"paragraphs":[]}})");
  // Both paragraphs have the id "p" on purpose: the answer must keep two entries in request order
  // and not merge them by id. Only the first asks for parse_branch.
  const HttpReply found = server.request(
      "POST", "/find-numberings",
      R"({"locale":"ja","paragraphs":[{"id":"p","text":"第1条　前条第2項の規定による。","parse_branch":true},)"
      R"({"id":"p","text":"第2条の規定","list_label":""}]})",
      h);
  EXPECT_EQ(found.status, 200u);
  // Ranges count characters, not bytes: 第1条 takes 7 bytes in UTF-8 but its range is 0 to 3, with
  // the end exclusive. The relative reference 前条第2項 gives no hit here. The hit has "is_jou":false
  // while the branch has "is_jou":true for the same text, and the second paragraph has no "branch"
  // key at all.
  EXPECT_EQ(
      found.body,
      R"({"status":"success","result":{"paragraphs":[{"id":"p","hits":[{"numbering":{"jou":)"
      R"({"number":{"text":"第1条","num":1},"is_jou":false}},"info":{"jou":{"prefix":"第",)"
      R"("num_type":"HankakuNum","branch_num_type":"HankakuNum"}},"range":{"start":0,"end":3}}],)"
      R"("branch":{"number":{"text":"第1条","num":1},"is_jou":true}},{"id":"p","hits":[{"numbering":)"
      R"({"jou":{"number":{"text":"第2条","num":2},"is_jou":false}},"info":{"jou":{"prefix":"第",)"
      R"("num_type":"HankakuNum","branch_num_type":"HankakuNum"}},"range":{"start":0,"end":3}}]}]}})");
  // No locale is given, so it is optional. The flag adds "classified_hits" to the paragraph.
  const HttpReply classified = server.request(
      "POST", "/find-numberings",
      R"({"include_classifications":true,"paragraphs":[{"id":"q","text":"第2条の規定"}]})", h);
  EXPECT_NE(classified.body.find(R"("classified_hits":[{"hit":{"numbering":{"jou":)"),
            std::string::npos)
      << classified.body;
  // A field that was not asked for is left out of the answer, not sent as null.
  EXPECT_EQ(classified.body.find(R"("branch")"), std::string::npos) << classified.body;
  // A locale the server does not know is refused with 422, even though there is no paragraph to
  // work on.
  EXPECT_EQ(
      server.request("POST", "/find-numberings", R"({"locale":"fr","paragraphs":[]})", h).status,
      422u);

  // Anchor "a" has the same numbering as the only paragraph, so it resolves to index 0. Anchor "b"
  // has an empty numbering and can point nowhere.
  const HttpReply resolved = server.request(
      "POST", "/resolve-numbering-references",
      R"({"paragraphs":[{"id":"p1","start":0,"end":5,"numbering":{"jou":{"number":{"text":"第3条","num":3},"is_jou":true}}}],)"
      R"("anchors":[{"id":"a","paragraph_start":0,"numbering":{"jou":{"number":{"text":"第3条","num":3},"is_jou":true}}},)"
      R"({"id":"b","paragraph_start":0,"numbering":{}}]})",
      h);
  // With a single paragraph the popover runs from 0 to 1, so its end index is exclusive. An anchor
  // without a target is still listed, with its id alone, so the answer has one entry for each
  // anchor sent.
  EXPECT_EQ(resolved.body,
            R"({"status":"success","result":{"anchors":[{"id":"a","target_paragraph_id":"p1",)"
            R"("target_index":0,"popover_start_index":0,"popover_end_index":1},{"id":"b"}]}})");
  EXPECT_EQ(
      server.request("POST", "/plan-reference-renumbering", R"({"paragraphs":[],"anchors":[]})", h)
          .body,
      R"({"status":"success","result":{"plans":[]}})");
  // An empty "anchors" list is accepted above, but leaving the key out is refused.
  EXPECT_EQ(server.request("POST", "/plan-reference-renumbering", R"({"paragraphs":[]})", h).status,
            422u);

  const std::string err = server.stderr_text();
  // The counts are numbers of paragraphs: 0 is from the first request and 2 from the one with two
  // paragraphs, which shows that equal ids are counted separately.
  EXPECT_NE(err.find("find-numberings started count=0"), std::string::npos) << err;
  EXPECT_NE(err.find("find-numberings completed count=2"), std::string::npos) << err;
}

}  // namespace
}  // namespace tavu_server::testing

namespace tavu_server::testing {
namespace {

TEST(LintRoutes, ChecksRunTheRealEnginesAndACheckLeftByItsClientIsCancelled) {
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::vector<std::string> h = {"Authorization: Bearer " + server.server_nonce(),
                                      "Content-Type: application/json"};
  // One sentence gives three different engines something to find: the placeholder 〇〇, the passive
  // 締結される and the misspelt law name 特許法施工規則, for which 特許法施行規則 is suggested.
  const std::string text =
      R"({"lintId":"L1","texts":["〇〇株式会社は特許法施工規則に基づき契約を締結される。"]})";

  // The combined check keeps the keys of checks that give no result and sets them to null, as with
  // "active_voice" and "document" here.
  const HttpReply check = server.request("POST", "/lint/check", text, h);
  EXPECT_TRUE(check.body.starts_with(
      R"({"status":"success","result":{"active_voice":null,"document":null,)"))
      << check.body;
  EXPECT_NE(check.body.find(R"("word":"〇〇")"), std::string::npos) << check.body;
  EXPECT_NE(
      server.request("POST", "/lint/passive-voice", text, h).body.find(R"("word":"締結される")"),
      std::string::npos);
  EXPECT_NE(server.request("POST", "/lint/law-name", text, h)
                .body.find(R"("suggestion":"特許法施行規則")"),
            std::string::npos);
  // The text has two findings: the full stop at its very start and the word 但し. A linter that
  // stopped after the first would miss the second check below.
  const HttpReply usage = server.request(
      "POST", "/lint/youjiyougo", R"({"lintId":"Y1","texts":["。但し、この限りでない。"]})", h);
  EXPECT_NE(usage.body.find(R"("message":"JsYy9104, 文頭に句点「。」があります。")"),
            std::string::npos)
      << usage.body;
  EXPECT_NE(usage.body.find(R"("word":"但し")"), std::string::npos) << usage.body;
  EXPECT_EQ(server.request("POST", "/lint/check", R"({"texts":[]})", h).status, 422u);
  // Neither a token nor a content type is sent. The answer is 401 and not 415, so the token is
  // checked first.
  EXPECT_EQ(server.request("POST", "/lint/check", text).status, 401u);

  // A long check whose client leaves: the guard sets the flag, and the linter is free again.
  std::string big = R"({"lintId":"gone","texts":[)";
  // The number in each text makes it different from the others. The comma goes before every text
  // but the first, which keeps the array valid JSON.
  for (int i = 0; i < 3000; ++i) {
    big += std::string(i ? "," : "") + "\"第" + std::to_string(i) +
           "条 本契約は、甲及び乙の間の取引に関し締結される。" + std::to_string(i) +
           "本契約は、甲及び乙の間の取引に関し締結される。\"";
  }
  big += "]}";
  {
    // A raw socket is used because server.request waits for the reply, and this client has to
    // leave before there is one.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Content-Length counts bytes and must equal the size of the body. If it were larger, the
    // server would wait for the rest and the check would not start.
    const std::string req =
        "POST /lint/check HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.server_nonce() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(big.size()) +
        "\r\n\r\n" + big;
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send, where the default
    // would be a SIGPIPE that ends the test program.
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    // Waits up to two seconds, 200 times 10 ms, for the check to start. Closing earlier could drop
    // the request before any lint work exists to be cancelled.
    for (int i = 0; i < 200 && server.stderr_text().find("lint/check started lint_id=gone") ==
                                   std::string::npos;
         ++i) {
      ::usleep(10000);
    }
    ::close(fd);
  }
  std::string err;
  // Cancelling takes effect some time after the close, so the log is polled for up to five
  // seconds. `err` keeps the last text read for the checks after the loop.
  for (int i = 0; i < 500; ++i) {
    err = server.stderr_text();
    if (err.find("lint cancelled and cleaned up (client likely disconnected) lint_id=gone") !=
        std::string::npos)
      break;
    ::usleep(10000);
  }
  EXPECT_NE(err.find("lint cancelled and cleaned up (client likely disconnected) lint_id=gone"),
            std::string::npos)
      << err;
  // A check ends in one way only: once it is logged as cancelled it must not also be logged as
  // completed.
  EXPECT_EQ(err.find("lint/check completed lint_id=gone"), std::string::npos);
  EXPECT_TRUE(
      server.request("POST", "/lint/check", text, h).body.starts_with(R"({"status":"success")"));
}

}  // namespace
}  // namespace tavu_server::testing

namespace tavu_server::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder for its rule files, since the server loads them by path.
class PrhRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tavu_prh_XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the folder, so the string has to be
    // writable and `tmpl` holds the real name afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the path of the finished file: the temporary stream closes at the end of its
  // statement, so the server can read it at once. Binary mode keeps the exact bytes, which the
  // tests with broken encodings need.
  std::string write(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  fs::path dir_;
};

TEST_F(PrhRoutes, InitializeLoadsRulesAndCheckAnswersTheirFindings) {
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::vector<std::string> h = {"Authorization: Bearer " + server.server_nonce(),
                                      "Content-Type: application/json"};
  auto initialize = [&](const std::string& path) {
    return server.request("POST", "/prh/initialize", R"({"path":)" + json_text(path) + "}", h).body;
  };
  auto check = [&](const std::string& body) {
    return server.request("POST", "/prh/check", body, h).body;
  };
  const std::string texts = R"("texts":["ここに記入して下さい。","たとえば甲。"])";

  // This has to come before the first initialize, since it checks the answer of a server that has
  // no rules yet.
  EXPECT_EQ(
      check("{" + texts + "}"),
      R"({"status":"error","message":"Prh linter not initialized. Call /prh/initialize first."})");

  const std::string both = write(
      "both.json", R"({"rules":[{"expected":"ください","pattern":"下さい","message":"ひらがなで"},)"
                   R"({"expected":"例えば","pattern":"たとえば"}]})");
  EXPECT_EQ(initialize(both), R"({"status":"success"})");
  const std::string first = check("{" + texts + "}");
  // Spans count characters within one text, and "block" is the index of that text. In ここに記入して下さい。
  // seven characters come before 下さい, so it runs from 7 to 10. The second rule has no message,
  // which is answered as null.
  EXPECT_EQ(first,
            R"({"status":"success","result":{"lints":[{"level":"Warning","message":"ひらがなで",)"
            R"("name":"PrhLint","span":{"block":0,"end":10,"start":7},"word":"下さい"},)"
            R"({"level":"Warning","message":null,"name":"PrhLint","span":{"block":1,"end":4,)"
            R"("start":0},"word":"たとえば"}]}})");

  // Failed loads name their cause and keep the installed rules.
  const std::string fifo = (dir_ / "fifo").string();
  // Opening a FIFO for reading would wait until someone writes to it. The server must therefore
  // look at the file type before it opens the path, or this request would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The object takes 12 characters and a blank follows, so the stray x is at column 14, the
  // position named in the expected message.
  const std::string rel_trailing = write("trailing.json", R"({"rules":[]} x)");
  // A byte order mark is not skipped: the parser meets it as the first character, hence the error
  // at column 1.
  const std::string bom = write("bom.json", "\xEF\xBB\xBF{\"rules\":[]}");
  // A lone E9 byte is not valid UTF-8. It is reported as a failure to read the file, not as a
  // failure to parse the rules.
  const std::string latin1 = write("latin1.json", "{\"rules\":[{\"expected\":\"\xE9\"}]}");
  EXPECT_TRUE(initialize((dir_ / "missing.json").string())
                  .starts_with(R"({"status":"error","message":"Failed to read file: )"));
  EXPECT_TRUE(initialize("").starts_with(R"({"status":"error","message":"Failed to read file: )"));
  EXPECT_EQ(initialize(dir_.string()),
            R"({"status":"error","message":"Failed to read file: not a regular file: )" +
                dir_.string() + R"("})");
  EXPECT_EQ(
      initialize(fifo),
      R"({"status":"error","message":"Failed to read file: not a regular file: )" + fifo + R"("})");
  // The backslashes belong to the expected text: the message holds quotes, and they arrive escaped
  // inside the JSON answer.
  const std::string json_only = R"( (the rule file must be JSON, {\"rules\":[...]}; )"
                                R"(YAML is not read): )";
  EXPECT_EQ(initialize(rel_trailing),
            R"({"status":"error","message":"Failed to parse rules from )" + rel_trailing +
                json_only + R"(trailing characters at line 1 column 14"})");
  EXPECT_EQ(initialize(bom), R"({"status":"error","message":"Failed to parse rules from )" + bom +
                                 json_only + R"(expected value at line 1 column 1"})");
  EXPECT_EQ(
      initialize(latin1),
      R"({"status":"error","message":"Failed to read file: stream did not contain valid UTF-8"})");
  // A pattern between slashes is a regular expression, and this one has an unclosed group.
  // Building it fails in a way that ends the task, and the server has to turn that into an error
  // answer and keep running.
  const std::string bad_regex =
      initialize(write("bad_regex.json", R"({"rules":[{"expected":"a","pattern":"/(/"}]})"));
  EXPECT_TRUE(bad_regex.starts_with(R"({"status":"error","message":"task panicked: )"))
      << bad_regex;
  // After all the failed loads the answer is the same as before, so a new rule set is installed
  // only once it has been read and built completely.
  EXPECT_EQ(check("{" + texts + "}"), first);

  // Generated ids for absent and blank ones; English texts and no texts find nothing.
  EXPECT_EQ(check(R"({"lintId":" \u3000","texts":["A plain English line."]})"),
            R"({"status":"success","result":{"lints":[]}})");
  // An id that is more than blanks is used as sent, with the spaces around it; the log check at
  // the end looks for exactly " x ".
  EXPECT_EQ(check(R"({"lintId":" x ","texts":[]})"),
            R"({"status":"success","result":{"lints":[]}})");

  // A new file replaces the rules wholly.
  EXPECT_EQ(
      initialize(write("one.json", R"({"rules":[{"expected":"例えば","pattern":"たとえば"}]})")),
      R"({"status":"success"})");
  // The finding for 下さい is gone, because its rule is not in the new file. The text is still listed
  // as block 1, its place in the request.
  EXPECT_EQ(check("{" + texts + "}"),
            R"({"status":"success","result":{"lints":[{"level":"Warning","message":null,)"
            R"("name":"PrhLint","span":{"block":1,"end":4,"start":0},"word":"たとえば"}]}})");

  const std::string err = server.stderr_text();
  // Checks without a usable id are numbered server-prh-1, -2 and so on. A load that failed
  // normally and one whose task panicked are logged with different lines.
  for (const char* line :
       {"prh/check started lint_id=server-prh-1", "lint_id=server-prh-2", "lint_id=server-prh-3",
        "lint_id= x  text_count=0", "prh linter initialized from ", "prh/initialize failed",
        "prh/initialize task panicked"}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
}

}  // namespace
}  // namespace tavu_server::testing

namespace tavu_server::testing {
namespace {

TEST(NotationUnifyRoutes, RegisteredRulesCheckUnderTheServerSession) {
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::vector<std::string> h = {"Authorization: Bearer " + server.server_nonce(),
                                      "Content-Type: application/json"};
  // Covers three cases of rule ids: one rule has none, and "a" is used twice.
  const HttpReply registered = server.request(
      "POST", "/lint/notation-unify/rules",
      R"({"rules":[{"id":"a","from":"及び","to":"および","message":"ひらがなで"},{"from":"並びに","to":"ならびに"},)"
      R"({"id":"b","from":"等","to":"など"},{"id":"a","from":"又は","to":"または"}]})",
      h);
  const size_t at = registered.body.find(R"("serverSessionId":")");
  ASSERT_NE(at, std::string::npos) << registered.body;
  // The key with its quotes and colon is 19 characters long, and a UUID in text form is 36. The id
  // is new for each server process, so it has to be read from the answer.
  const std::string session = registered.body.substr(at + 19, 36);
  // Registered ids are listed once each and in order of first use, so the second "a" adds nothing,
  // and the rule without an id is not listed.
  EXPECT_EQ(registered.body, R"({"status":"success","serverSessionId":")" + session +
                                 R"(","registeredRuleIds":["a","b"]})");

  const std::string check = R"({"lintId":"n1","expectedServerSessionId":")" + session +
                            R"(","texts":["甲及び乙は、本契約を締結する。"]})";
  // The span counts characters: 及び follows one character, so it runs from 1 to 3. The answer
  // repeats the session id under which the rules were applied.
  const std::string matched =
      R"({"status":"success","result":{"notation_unify":{"matches":[{"from":"及び","id":"a","message":"ひらがなで",)"
      R"("span":{"block":0,"end":3,"start":1},"to":"および"}],"serverSessionId":")" +
      session + R"("}}})";
  EXPECT_EQ(server.request("POST", "/lint/notation-unify", check, h).body, matched);
  // The id has the right form but is not the server's. The text would match a rule, yet no matches
  // are given: the answer is "stale_rules" with the current id, so that the client can tell its
  // rules are not the ones in force.
  EXPECT_EQ(
      server
          .request(
              "POST", "/lint/notation-unify",
              R"({"lintId":"n2","expectedServerSessionId":"00000000-0000-4000-8000-000000000000",)"
              R"("texts":["甲及び乙"]})",
              h)
          .body,
      R"({"status":"stale_rules","result":{"currentServerSessionId":")" + session + R"("}})");

  // A rule set that cannot be built is refused and the rules in force stay.
  const HttpReply refused = server.request("POST", "/lint/notation-unify/rules",
                                           R"({"rules":[{"from":"","to":"x"}]})", h);
  // An empty "from" would match everywhere, and the set is refused as a whole.
  EXPECT_TRUE(refused.body.starts_with(R"({"status":"error","message":"Check failed: )"))
      << refused.body;
  // The body is the same as before, session id included, so a refused set changes neither the
  // rules nor the session.
  EXPECT_EQ(server.request("POST", "/lint/notation-unify", check, h).body, matched);
  // So is a bare array, which names no rule set.
  EXPECT_EQ(server.request("POST", "/lint/notation-unify/rules", "[]", h).status, 422u);
  EXPECT_EQ(server.request("POST", "/lint/notation-unify", check, h).body, matched);
  // An id that is not a UUID is a malformed request and gets 422, unlike a well-formed id that
  // does not match, which gets "stale_rules".
  EXPECT_EQ(server
                .request("POST", "/lint/notation-unify",
                         R"({"lintId":"x","expectedServerSessionId":"nope","texts":[]})", h)
                .status,
            422u);
}

}  // namespace
}  // namespace tavu_server::testing

namespace tavu_server::testing {
namespace {

// The server's user and system time so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  // Skips the first 13 fields, so that the next two read are user time and system time, fields 14
  // and 15 of the stat file. Fields are split at blanks, so the program name in field 2 must not
  // contain one.
  for (int i = 0; i < 13 && stat >> field; ++i) {
  }
  // The zeros remain if the file cannot be read, so a process that has ended gives 0.
  long user = 0, system = 0;
  stat >> user >> system;
  return user + system;
}

// Sends `body` to `path` on a connection of its own and closes it once `started` is logged,
// after calling `meanwhile`.
void leave_after_start(ServerProcess& server, const std::string& path, const std::string& body,
                       const std::string& started, const std::function<void()>& meanwhile = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string req =
      "POST " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + server.server_nonce() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  // The whole request must be handed over before the wait below, or the server could not start the
  // check. A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  // Polls for up to 30 seconds. If the line does not come, the function goes on without an error,
  // so callers have to check the outcome themselves.
  for (int i = 0; i < 3000 && server.stderr_text().find(started) == std::string::npos; ++i) {
    ::usleep(10000);
  }
  // An empty std::function throws when it is called, so the default argument has to be skipped
  // here. The connection is still open during the call, which keeps the long check alive
  // meanwhile.
  if (meanwhile) meanwhile();
  ::close(fd);
}

bool logged_within(ServerProcess& server, const std::string& line, int ms) {
  // Looks every 10 ms, so 5000 means up to 500 looks. The whole log is searched each time, so a
  // line written before the call counts too, and the text should hold an id that is used once.
  for (int i = 0; i < ms / 10; ++i) {
    if (server.stderr_text().find(line) != std::string::npos) return true;
    ::usleep(10000);
  }
  return false;
}

// One text of one line of about `bytes` bytes, made of contract sentences.
std::string one_line_body(const std::string& id, size_t bytes) {
  std::string line;
  // Stops at the first size that reaches `bytes`, so the line can be longer by less than one
  // repeated piece. It has no line break, so a linter cannot rely on the end of a line as a place
  // to notice that it was cancelled.
  while (line.size() < bytes) {
    line +=
        "甲は、乙に対し、本契約に基づく業務を委託し、乙はこれを受託する。但し、"
        "第３条に定める場合はこの限りでない。";
  }
  return R"({"lintId":")" + id + R"(","texts":[")" + line + R"("]})";
}

TEST(LintLongTexts, AOneLineCheckLeftByItsClientStopsAndTheNextIsServed) {
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::vector<std::string> h = {"Authorization: Bearer " + server.server_nonce(),
                                      "Content-Type: application/json"};
  for (const std::string route : {"youjiyougo", "check"}) {
    // The id contains the route, so the log lines of the second round cannot be mistaken for those
    // of the first.
    const std::string id = "long-" + route;
    leave_after_start(server, "/lint/" + route, one_line_body(id, 3'000'000),
                      "lint/" + route + " started lint_id=" + id);
    ASSERT_TRUE(logged_within(
        server, "lint cancelled and cleaned up (client likely disconnected) lint_id=" + id, 5000))
        << server.stderr_text();
    // The work inside the one text stops: the server soon idles.
    ::usleep(500'000);
    // The half second before this lets the cancelled work wind down, so that only what still runs
    // afterwards is measured.
    const long before = cpu_ticks(server.pid());
    ::usleep(1'000'000);
    // Allows a quarter of a processor second during one second of waiting. With 100 ticks per
    // second that is fewer than 25 ticks, while work still running in the text would use about
    // 100.
    EXPECT_LT(cpu_ticks(server.pid()) - before, ::sysconf(_SC_CLK_TCK) / 4) << route;
    EXPECT_EQ(server.stderr_text().find("lint/" + route + " completed lint_id=" + id),
              std::string::npos);
    const HttpReply next = server.request(
        "POST", "/lint/" + route, R"({"lintId":"next","texts":["。但し、この限りでない。"]})", h);
    EXPECT_TRUE(next.body.starts_with(R"({"status":"success")")) << next.body;
  }
}

// A small check is answered on the I/O thread while its linter is free, and on the blocking pool
// (by another instance) while a long check holds the only one built.
TEST(LintLongTexts, ASmallCheckIsAnsweredWhileALongOneHoldsTheLinter) {
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::vector<std::string> h = {"Authorization: Bearer " + server.server_nonce(),
                                      "Content-Type: application/json"};
  const std::string small = R"({"lintId":"small","texts":["甲は、乙に対し、本契約を締結する。"]})";
  // The answer of an idle server is kept as the pattern for the one given under load.
  const std::string alone = server.request("POST", "/lint/check", small, h).body;
  EXPECT_TRUE(alone.starts_with(R"({"status":"success")")) << alone;
  std::string during;
  // The small check runs inside the callback, after the long one is logged as started and before
  // its connection closes. Sent after this call, it could find the linter free again.
  leave_after_start(server, "/lint/check", one_line_body("holder", 3'000'000),
                    "lint/check started lint_id=holder",
                    [&] { during = server.request("POST", "/lint/check", small, h).body; });
  // The answers must be equal byte for byte, so which linter instance served the check must not
  // show.
  EXPECT_EQ(during, alone);
}

// Peak resident memory of a process in bytes, started again from what it holds now.
size_t take_peak(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  size_t peak = 0;
  for (std::string line; std::getline(in, line);) {
    // The kernel gives this value in kB, hence the factor 1024. The number is read up to the unit
    // behind it. If the file cannot be read the result is 0.
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stoull(line.substr(6)) * 1024;
  }
  // Writing 5 to clear_refs sets the peak back to the memory now in use, so the next call reports
  // only what was reached since this one.
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
  return peak;
}

// Lines the term-usage rules find hardest: patterns at the head that run over the whole line
// (bracket pairs, runs of punctuation) and many merges. Each is answered, and the memory the
// check takes stays a small multiple of its text.
TEST(LintLongTexts, PathologicalOneLineTextsAreAnsweredInBoundedMemory) {
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::vector<std::string> h = {"Authorization: Bearer " + server.server_nonce(),
                                      "Content-Type: application/json"};
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers check the answers, not the memory: a fortieth of the text shows them, still
  // thousands of brackets deep.
  constexpr size_t kShare = 40;
#else
  constexpr size_t kShare = 1;
#endif
  // Repeats the piece until the text has at least `bytes / kShare` bytes. With 1'000'000 and the 6
  // bytes of 「（ that is 166'667 pieces, or 25'000 bytes and 4'167 pieces when the share is 40.
  auto run_of = [](const std::string& piece, size_t bytes) {
    std::string text;
    while (text.size() < bytes / kShare) text += piece;
    return text;
  };
  const struct {
    std::string name;
    std::string text;
  } lines[] = {
      {"contract", run_of("甲は、乙に対し、本契約に基づく業務を委託し、乙はこれを受託する。但し、"
                          "第３条に定める場合はこの限りでない。",
                          2'000'000)},
      {"full stops", run_of("。", 1'000'000)},
      {"commas", run_of("、", 1'000'000)},
      {"open brackets", run_of("「（", 1'000'000)},
  };
  for (const auto& line : lines) {
    const std::string body = R"({"lintId":"p","texts":[")" + line.text + R"("]})";
    // Takes the mark reached so far as the base and resets it, so it must come right before the
    // request. It is unused when the sanitizer build leaves out the comparison.
    [[maybe_unused]] const size_t resident = take_peak(server.pid());
    const HttpReply reply = server.request("POST", "/lint/youjiyougo", body, h);
    // The peak since the call above. For a text of 1 MB the limit below is about 120 MB plus 64
    // MiB over the base; the fixed part covers costs that do not grow with the text.
    [[maybe_unused]] const size_t peak = take_peak(server.pid());
    EXPECT_TRUE(reply.body.starts_with(R"({"status":"success")")) << line.name << reply.body;
#if !defined(__SANITIZE_ADDRESS__)
    // The text's tokens and their preprocessed copy take up to about a hundred bytes per byte
    // (a run of one-character tokens); a memo per position took nearly two hundred more.
    EXPECT_LT(peak, resident + 120 * body.size() + (64u << 20)) << line.name;
#endif
  }
  // A last ordinary request shows that the linter still works after the extreme texts.
  EXPECT_TRUE(server
                  .request("POST", "/lint/youjiyougo",
                           R"({"lintId":"next","texts":["。但し、この限りでない。"]})", h)
                  .body.starts_with(R"({"status":"success")"));
}

TEST(LintLongTexts, NotationUnifyRulesReachEveryLinterInstance) {
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::vector<std::string> h = {"Authorization: Bearer " + server.server_nonce(),
                                      "Content-Type: application/json"};
  std::string texts;
  // Each text holds both 及び and 協議, so whichever rule is in force finds something. With 400 texts
  // a check lasts long enough for others to overlap it.
  for (int i = 0; i < 400; ++i) {
    texts += std::string(i ? "," : "") + "\"第" + std::to_string(i) + "条 甲及び乙は、協議する。\"";
  }
  // Checks at once, so that several instances serve them, each seeing the rules last registered.
  auto check_all = [&](const std::string& word, const std::string& gone) {
    // Sized before the threads start and not resized afterwards, so each thread can write to its
    // own element without a lock.
    std::vector<std::string> bodies(8);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < bodies.size(); ++k) {
      // `k` is copied because the loop changes it while the threads run. The rest is taken by
      // reference and lives until the threads are joined.
      threads.emplace_back([&, k] {
        bodies[k] =
            server
                .request("POST", "/lint/notation-unify",
                         R"({"lintId":"n)" + std::to_string(k) + R"(","texts":[)" + texts + "]}", h)
                .body;
      });
    }
    // All threads have to end before the answers are read. The checks run on this thread
    // afterwards.
    for (auto& t : threads) t.join();
    for (const std::string& body : bodies) {
      EXPECT_NE(body.find(R"("from":")" + word + R"(")"), std::string::npos) << body.substr(0, 200);
      // An instance that still had the other round's rule would report this word, so its absence
      // matters as much as the presence of the new one.
      EXPECT_EQ(body.find(R"("from":")" + gone + R"(")"), std::string::npos);
    }
  };
  // The second round swaps the words. Instances built in the first round already hold a rule for
  // 及び, so they pass only if the new registration replaces it in each of them.
  const std::pair<std::string, std::string> rounds[] = {{"及び", "協議"}, {"協議", "及び"}};
  for (const auto& [word, gone] : rounds) {
    const HttpReply registered =
        server.request("POST", "/lint/notation-unify/rules",
                       R"({"rules":[{"id":"r","from":")" + word + R"(","to":"x"}]})", h);
    // The answer to the registration is awaited before any check is sent, so the new rule has to
    // be in force for all eight.
    ASSERT_TRUE(registered.body.starts_with(R"({"status":"success")")) << registered.body;
    check_all(word, gone);
  }
}

}  // namespace
}  // namespace tavu_server::testing
