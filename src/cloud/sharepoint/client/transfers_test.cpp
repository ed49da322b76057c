// Downloads, small and version uploads, upload sessions and chunks.
#include "cloud/sharepoint/client/site_drive.hpp"
#include "cloud/sharepoint/client/test_support.hpp"

namespace sharepoint::client {
namespace {

using Kind = SharePointError::Kind;

// Adds a secret check to the shared fixture. The tests below either script one reply on the fake
// Graph or let it keep state itself (redirect chains, an open upload session), run one drive
// operation, then look at both the result and the requests the fake received.
class TransferTest : public GraphTest {
 protected:
  // No record, field, span or error text may hold the token or an upload address.
  void expect_no_secret(const std::vector<sharepoint::testing::LogRecord>& records,
                        const std::vector<std::string>& secrets) {
    // Each secret is looked for as a substring of the message and of each field value, so a secret
    // inside a longer address or error text is found too.
    for (const auto& r : records) {
      for (const auto& secret : secrets) {
        EXPECT_THAT(r.message, ::testing::Not(HasSubstr(secret)));
        for (const auto& f : r.fields) {
          EXPECT_THAT(f.value, ::testing::Not(HasSubstr(secret))) << r.message << " " << f.name;
        }
      }
    }
    // Span texts are not part of the records passed in, so they are fetched from the log capture
    // itself.
    for (const auto& span : sharepoint::testing::LogCapture::get().opened_spans()) {
      for (const auto& secret : secrets) EXPECT_THAT(span, ::testing::Not(HasSubstr(secret)));
    }
  }
};

// The plain download runs under the profile that send() caps at 2 redirects, so a chain of 2 is
// the longest that still gives the bytes. The slash in the id "a/b" must arrive as %2F, or it
// would name another path.
TEST_F(TransferTest, DownloadFollowsTwoRedirectsWithoutTheToken) {
  const SiteDrive d = drive();
  const std::string content = FakeGraph::drive_path("site-1", "items/a%2Fb/content");
  graph.redirect_content(content, 2, "file bytes");
  auto bytes = run([&] { return d.download_file("a/b"); });
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, "file bytes");
  const auto at_download = graph.download_requests();
  ASSERT_EQ(at_download.size(), 1u);
  EXPECT_FALSE(at_download[0].header("Authorization"));
  // The first request goes to Graph and must carry the token; only the request at the redirect
  // target goes without it.
  EXPECT_EQ(graph.api_requests().front().header("Authorization"), std::string("Bearer ") + kToken);

  // Three redirects are one over the cap of 2.
  graph.redirect_content(FakeGraph::drive_path("site-1", "items/three/content"), 3, "x");
  // Drains the capture, so that the count of failure records below starts from zero.
  logs();
  auto too_far = run([&] { return d.download_file("three"); });
  ASSERT_FALSE(too_far);
  EXPECT_EQ(too_far.error().kind(), Kind::GraphSdk);
  // This text comes from kind_name() in transport.cpp, so renaming a kind there breaks this check.
  EXPECT_EQ(too_far.error().graph_sdk_failure()->kind, "TooManyRedirects");
  EXPECT_EQ(logged("Graph API call failed").size(), 1u);
  // The count runs over the whole test: the one request is from the first download, and the chain
  // that was too long never reached the download target.
  EXPECT_EQ(graph.download_requests().size(), 1u);
}

// Version downloads use the plain profile, which allows 10 redirects and reports its failures as
// Http rather than GraphSdk. The test takes both sides of that edge: 10 passes and 11 fails.
TEST_F(TransferTest, VersionDownloadFollowsTenRedirects) {
  const SiteDrive d = drive();
  graph.redirect_content(FakeGraph::drive_path("site-1", "items/i1/versions/3.0/content"), 10,
                         "version three");
  auto bytes = run([&] { return d.download_file_version("i1", "3.0"); });
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(*bytes, "version three");
  EXPECT_FALSE(graph.download_requests().back().header("Authorization"));

  graph.redirect_content(FakeGraph::drive_path("site-1", "items/i1/versions/4%2F0/content"), 11,
                         "x");
  logs();
  auto too_far = run([&] { return d.download_file_version("i1", "4/0"); });
  ASSERT_FALSE(too_far);
  EXPECT_EQ(too_far.error().kind(), Kind::Http);
  const auto failed = logged("download_file_version request failed");
  ASSERT_EQ(failed.size(), 1u);
  // The log field keeps the id as the caller gave it, "4/0", although the request path holds
  // 4%2F0.
  EXPECT_EQ(*failed[0].field("version_id"), "4/0");
}

TEST_F(TransferTest, DownloadAnswers) {
  const SiteDrive d = drive();
  // A successful answer with no bytes is an empty file, not an error.
  graph.script(Reply::text(""));
  auto empty = run([&] { return d.download_file("i1"); });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  graph.script(Reply::json(FakeGraph::error_body("itemNotFound", "no"), 404));
  auto missing = run([&] { return d.download_file_version("i1", "1.0"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().graph_api_failure()->code, "itemNotFound");

  // Round 0 runs the plain download and round 1 the version download, both against an answer that
  // breaks off.
  for (int version = 0; version < 2; ++version) {
    Reply cut = Reply::text(std::string(100'000, 'x'));
    // The cut lies far below the 100,000 bytes of the body, so the body can't arrive whole and the
    // read must fail.
    cut.reset_at = 1000;
    graph.script(cut);
    logs();
    auto broken =
        run([&] { return version ? d.download_file_version("i1", "1.0") : d.download_file("i1"); });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), Kind::Http);
    // Both downloads give Http when the body breaks off, but only the plain one logs this event:
    // one record in round 0, none in round 1.
    EXPECT_EQ(logged("Failed to read response body").size(), version ? 0u : 1u);
  }
}

// Checks both sides of the size limit: exactly kSmallUploadLimit bytes are sent, one byte more is
// refused.
TEST_F(TransferTest, SmallUploadLimitAndShape) {
  const SiteDrive d = drive();
  const std::string limit(kSmallUploadLimit, 'a');
  graph.script(Reply::json(FakeGraph::item("n1", "big.bin"), 201));
  auto fits =
      run([&] { return d.upload_small_file("root", "big.bin", limit, ConflictBehavior::Rename); });
  ASSERT_TRUE(fits) << fits.error().message();
  const auto sent = graph.api_requests().back();
  EXPECT_EQ(sent.method, "PUT");
  // The conflict choice travels in the query, where the @ of the parameter name is encoded as %40.
  EXPECT_EQ(sent.target, FakeGraph::drive_path("site-1", "root:/big.bin:/content") +
                             "?%40microsoft.graph.conflictBehavior=rename");
  EXPECT_EQ(sent.body.size(), kSmallUploadLimit);
  EXPECT_FALSE(sent.header("Content-Type"));
  EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + kToken);

  // The count taken here is compared after the refusal, to show that the size check comes before
  // any request is made.
  const size_t before = graph.api_requests().size();
  const std::string over(kSmallUploadLimit + 1, 'a');
  auto refused =
      run([&] { return d.upload_small_file("root", "big.bin", over, ConflictBehavior::Fail); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::UploadTooLarge);
  // The error reports the size of the content offered, here the limit plus one, not the limit.
  EXPECT_EQ(refused.error().upload_too_large_failure()->size, kSmallUploadLimit + 1);
  EXPECT_EQ(graph.api_requests().size(), before);

  // Empty content is a valid upload: the request is still made, with an empty body.
  graph.script(Reply::json(FakeGraph::item("n2", "e"), 200));
  ASSERT_TRUE(run([&] { return d.upload_small_file("root", "e", "", ConflictBehavior::Fail); }));
  EXPECT_TRUE(graph.api_requests().back().body.empty());
}

TEST_F(TransferTest, FileNamesAndParents) {
  const SiteDrive d = drive();
  // Each case is a parent id, a file name and the path expected from them. Only the exact parent
  // "root" gives the root: form; "Root" and even an empty id are taken as item ids under items/.
  // Names are encoded byte by byte in UTF-8, so one Japanese character becomes three escapes,
  // while characters such as ( ) ' , ~ @ and ! stay as they are.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"root", "a b#c%d+e.txt", "root:/a%20b%23c%25d%2Be.txt:"},
      {"root", "x/y:z?.txt", "root:/x%2Fy%3Az%3F.txt:"},
      {"root", "契約書.docx", "root:/%E5%A5%91%E7%B4%84%E6%9B%B8.docx:"},
      {"root", "a&b=c[1]{2}|^`.txt", "root:/a%26b%3Dc%5B1%5D%7B2%7D%7C%5E%60.txt:"},
      {"root", "(it's),~@!.txt", "root:/(it's),~@!.txt:"},
      {"Root", "n.txt", "items/Root:/n.txt:"},
      {"", "n.txt", "items/:/n.txt:"},
      {"01A/B", "n.txt", "items/01A%2FB:/n.txt:"},
  };
  // Small uploads and upload sessions must address the file in the same way, so each case runs
  // through both and only the end of the path differs.
  for (const auto& [parent, name, path] : cases) {
    graph.script(Reply::json(FakeGraph::item("n", name), 201));
    ASSERT_TRUE(
        run([&] { return d.upload_small_file(parent, name, "x", ConflictBehavior::Fail); }));
    EXPECT_EQ(graph.api_requests().back().target,
              FakeGraph::drive_path("site-1", path + "/content") +
                  "?%40microsoft.graph.conflictBehavior=fail");
    graph.script(Reply::json(R"({"uploadUrl":"https://up.example/s"})"));
    ASSERT_TRUE(run([&] { return d.create_upload_session(parent, name, ConflictBehavior::Fail); }));
    EXPECT_EQ(graph.api_requests().back().target,
              FakeGraph::drive_path("site-1", path + "/createUploadSession"));
  }
  // Dots are not escaped by percent encoding, and URL handling would take these names as steps in
  // the path, so they are refused instead of encoded.
  for (const std::string name : {".", ".."}) {
    auto refused =
        run([&] { return d.upload_small_file("root", name, "x", ConflictBehavior::Fail); });
    EXPECT_EQ(refused.error().text(), "invalid path segment");
  }
}

// The limit of the small upload does not apply to new versions: content 10 bytes over it is sent
// whole in one request.
TEST_F(TransferTest, VersionUploadHasNoLimit) {
  const SiteDrive d = drive();
  const std::string content(kSmallUploadLimit + 10, 'v');
  graph.script(Reply::json(FakeGraph::item("i1", "a.bin")));
  auto item = run([&] { return d.upload_file_version("i1", content); });
  ASSERT_TRUE(item) << item.error().message();
  const auto sent = graph.api_requests().back();
  EXPECT_EQ(sent.target, FakeGraph::drive_path("site-1", "items/i1/content"));
  EXPECT_EQ(sent.body.size(), content.size());
  graph.script(Reply::json(FakeGraph::error_body("resourceLocked", "locked"), 423));
  auto locked = run([&] { return d.upload_file_version("i1", "x"); });
  ASSERT_FALSE(locked);
  // The HTTP status is kept beside Graph's own code, so a caller can tell a locked file (423) from
  // other failures.
  EXPECT_EQ(locked.error().graph_api_failure()->status, 423);
}

// The session request names the file in its path alone; the body carries nothing but the conflict
// choice.
TEST_F(TransferTest, UploadSessionBodyAndAnswers) {
  const SiteDrive d = drive();
  graph.script(Reply::json(
      R"({"uploadUrl":"https://up.example/s?tempauth=x","nextExpectedRanges":["0-"]})"));
  auto session =
      run([&] { return d.create_upload_session("p1", "big.bin", ConflictBehavior::Rename); });
  ASSERT_TRUE(session) << session.error().message();
  // The address must come back unchanged, query included, because the query is part of what
  // authorises the upload.
  EXPECT_EQ(session->upload_url, "https://up.example/s?tempauth=x");
  EXPECT_EQ(session->next_expected_ranges, std::vector<std::string>{"0-"});
  const auto sent = graph.api_requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, R"({"item":{"@microsoft.graph.conflictBehavior":"rename"}})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");

  // The first body lacks uploadUrl and the second has stray text after a complete object. Both
  // must fail as parse errors, so a session is never returned without its address or from a
  // damaged body.
  for (const char* body : {R"({"expirationDateTime":"x"})", R"({"uploadUrl":"u"} x)"}) {
    graph.script(Reply::json(body));
    auto bad = run([&] { return d.create_upload_session("root", "b", ConflictBehavior::Fail); });
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().text(), StartsWith("Failed to parse UploadSession: "));
  }
}

// Sends 25 bytes in three chunks, 0-9, 10-19 and 20-24. Both ends of a range are inclusive, so the
// last index is the offset plus the chunk length minus one: 10 + 10 - 1 = 19.
TEST_F(TransferTest, ChunksGoWithTheirRangeAndWithoutTheToken) {
  const SiteDrive d = drive();
  const std::string file = "0123456789abcdefghijKLMNO";  // 25 bytes
  // The fake is told the total, 25, and the item to answer with once the last byte is in.
  const std::string url = graph.open_upload_session(25, FakeGraph::item("done", "f.bin"));
  auto first =
      run([&] { return d.upload_chunk(url, std::string_view(file).substr(0, 10), 0, 9, 25); });
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(std::holds_alternative<UploadInProgress>(*first));
  // Bytes 0 to 9 are stored, so the next one wanted is 10, with an open end.
  EXPECT_EQ(std::get<UploadInProgress>(*first).next_expected_ranges,
            std::vector<std::string>{"10-"});
  auto second =
      run([&] { return d.upload_chunk(url, std::string_view(file).substr(10, 10), 10, 19, 25); });
  ASSERT_TRUE(second);
  // The remaining 5 bytes may form a shorter chunk; ending at 24 of 25 makes it the last, and the
  // answer changes from progress to the finished item.
  auto last =
      run([&] { return d.upload_chunk(url, std::string_view(file).substr(20), 20, 24, 25); });
  ASSERT_TRUE(last) << last.error().message();
  ASSERT_TRUE(std::holds_alternative<UploadCompleted>(*last));
  EXPECT_EQ(std::get<UploadCompleted>(*last).item.id, "done");
  // The fake joins the chunks it received, so this catches a wrong slice as well as a wrong order.
  EXPECT_EQ(graph.upload_bytes(url), file);
  const auto puts = graph.upload_requests();
  ASSERT_EQ(puts.size(), 3u);
  EXPECT_EQ(puts[0].header("Content-Range"), "bytes 0-9/25");
  EXPECT_EQ(puts[2].header("Content-Range"), "bytes 20-24/25");
  for (const auto& put : puts) EXPECT_FALSE(put.header("Authorization"));

  // A range that does not continue the upload: Graph's 400 comes back.
  auto skipped = run([&] { return d.upload_chunk(url, "x", 3, 3, 25); });
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().graph_api_failure()->code, "invalidRange");
}

// Maps the status and body of a chunk's answer to an outcome: 200 and 201 hold the finished item,
// 202 holds progress, and any other status is read as an error body.
TEST_F(TransferTest, ChunkStatuses) {
  const SiteDrive d = drive();
  struct Case {
    Reply reply;
    std::string outcome;  // "completed", "progress:<n>", or an error text prefix
  };
  // A 202 without nextExpectedRanges counts as progress with no ranges, and unknown members are
  // ignored, but a member of the wrong type fails. The 204 shows that a 2xx status outside the
  // three handled ones is still an error.
  const std::vector<Case> cases = {
      {Reply::json(FakeGraph::item("d", "f"), 200), "completed"},
      {Reply::json(FakeGraph::item("d", "f"), 201), "completed"},
      {Reply::json(R"({"nextExpectedRanges":["5-9","12-"],"other":1})", 202), "progress:2"},
      {Reply::json("{}", 202), "progress:0"},
      {Reply::json(R"({"nextExpectedRanges":"5-"})", 202),
       "Failed to parse chunk in-progress body: "},
      {Reply::json(R"({"id":7})", 201), "Failed to parse final DriveItem: "},
      {Reply::text("", 204), "Failed to parse graph api error: "},
  };
  for (const auto& c : cases) {
    graph.script(c.reply);
    // The scripted reply decides the answer, so no upload session has to be opened for this
    // address.
    const std::string url = graph.base_url() + "/up";
    auto outcome = run([&] { return d.upload_chunk(url, "abc", 0, 2, 3); });
    if (c.outcome == "completed") {
      ASSERT_TRUE(outcome) << outcome.error().message();
      EXPECT_TRUE(std::holds_alternative<UploadCompleted>(*outcome));
    } else if (c.outcome.starts_with("progress:")) {
      ASSERT_TRUE(outcome) << outcome.error().message();
      // The prefix "progress:" is 9 characters long, so "progress:2" leaves "2", the number of
      // ranges expected.
      EXPECT_EQ(std::get<UploadInProgress>(*outcome).next_expected_ranges.size(),
                std::stoul(c.outcome.substr(9)));
    } else {
      ASSERT_FALSE(outcome) << c.outcome;
      // Only the prefix is fixed; the JSON reader's own description of the fault follows it.
      EXPECT_THAT(outcome.error().text(), StartsWith(c.outcome));
    }
  }
}

TEST_F(TransferTest, NoRecordOrErrorHoldsAnUploadAddressOrTheToken) {
  const SiteDrive d = drive();
  logs();
  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails at
  // once with an address that holds a recognisable secret.
  const std::string address = "http://127.0.0.1:1/up/session?tempauth=up-secret-address";
  auto failed = run([&] { return d.upload_chunk(address, "abc", 0, 2, 3); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), Kind::Http);
  EXPECT_THAT(failed.error().message(), ::testing::Not(HasSubstr("up-secret")));
  // The host must be missing as well as the query, so no part of the address may reach the error
  // text.
  EXPECT_THAT(failed.error().message(), ::testing::Not(HasSubstr("127.0.0.1")));

  const auto chunk_failed = logged("upload_chunk request failed");
  ASSERT_EQ(chunk_failed.size(), 1u);
  // The record must lie inside the operation's span, which is how a reader of the log can tie the
  // failure to its call.
  EXPECT_TRUE(chunk_failed[0].in_span("upload_chunk"));

  // Leading spaces are valid JSON, so this body would parse if it came whole; the failure can only
  // come from the cut.
  Reply cut = Reply::json(std::string(50'000, ' ') + "{}", 202);
  cut.reset_at = 100;
  graph.script(cut);
  const std::string cut_url = graph.base_url() + "/cut?tempauth=up-secret-2";
  auto broken = run([&] { return d.upload_chunk(cut_url, "abc", 0, 2, 3); });
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message(), ::testing::Not(HasSubstr("up-secret")));

  // Every other operation, once, against a peer that answers them all with errors.
  graph.script(Reply::json(FakeGraph::error_body("a", "b"), 401));
  auto listed = run([&] { return d.list_root_children(1, "tok"); });
  EXPECT_FALSE(listed);
  // A second client whose base address can't be reached makes authorised calls fail while
  // connecting, when the token is already part of the request.
  auto unreachable = client("http://127.0.0.1:1/v1.0").site_drive("s");
  auto small =
      run([&] { return unreachable.upload_small_file("root", "n", "x", ConflictBehavior::Fail); });
  EXPECT_FALSE(small);
  auto version = run([&] { return unreachable.download_file("i"); });
  EXPECT_FALSE(version);
  expect_no_secret(logs(), {"up-secret", kToken});
}

}  // namespace
}  // namespace sharepoint::client
