/*
 * Runs the download and extracted-text fetchers against a fake Box and checks the file, the error
 * and the waits each fetch gives back. The fixture points TMPDIR at a folder of its own, so a test
 * can count the temporary files still on disk after a success or a failure. Representation states
 * are set on the fake or scripted per address, and the polling delays go through a fake waiter
 * whose record the tests compare with the expected back-off.
 */
#include "apps/doc_similarity/box_source/fetcher.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "apps/doc_similarity/box_source/testing_clock.hpp"
#include "cloud/box_client/box_error.hpp"
#include "cloud/box_client/client.hpp"
#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/harness.hpp"

namespace doc_similarity::box_source {
namespace {

namespace box = cloud::box_client;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using box::testing::FakeBox;
using box::testing::Reply;
using Kind = BoxFetchError::Kind;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Setup order matters: the folder is named from the system's temporary folder before TMPDIR is
// changed to point at it, and the fake gets its files before it starts.
struct Fetcher : ::testing::Test {
  Fetcher() : waiter(clock), extracted(RepresentationPollConfig{}, waiter) {
    tmp = fs::temp_directory_path() / ("fetcher-test-" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same pid would spoil the counts of
    // temp_files().
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    fake.add_folder("10", "Docs");
    fake.add_file("F1", "Report.DOCX", "10", "docx bytes");
    fake.add_file("F2", "README", "10", "plain");
    fake.start();
  }
  ~Fetcher() override {
    ::unsetenv("TMPDIR");
    fs::remove_all(tmp);
  }
  size_t temp_files() const {
    size_t n = 0;
    // Each comparison adds 0 or 1, so entries with other names in the folder are not counted.
    for (const auto& e : fs::directory_iterator(tmp))
      n += e.path().filename().string().starts_with("tavu-box-");
    return n;
  }
  box::BoxClient client() {
    return box::BoxClient::new_with_access_token(harness.http(), fake.endpoints(), "tok");
  }
  FetchResult fetch(const BoxContentFetcher& f, const std::string& id, const std::string& name) {
    // The client is a named local because a fetcher keeps only a reference to it, and it has to
    // live until harness.run has finished the await.
    const box::BoxClient c = client();
    return harness.run(f.fetch(c, id, name));
  }
  // A representation entry of F1 as the info address answers it.
  std::string entry(const std::string& state, bool with_info = true) {
    // With `with_info` false the entry has no address to refresh from, which is how a pending
    // state that cannot be polled is made.
    std::string e =
        "{\"representation\":\"extracted_text\",\"status\":{\"state\":\"" + state + "\"}";
    if (with_info)
      e += ",\"info\":{\"url\":\"" + fake.api_url("/2.0/internal_files/F1/extracted_text") + "\"}";
    e += ",\"content\":{\"url_template\":\"" +
         fake.api_url("/reps/F1/extracted_text/{+asset_path}") + "\"}}";
    return e;
  }
  // F1's extracted text is pending, and ready from the `ready_at`-th refresh on.
  std::shared_ptr<std::atomic<int>> pending_until(int ready_at) {
    fake.add_representation("F1", {"extracted_text", "pending", "the text"});
    // Shared by the script and the calling test, since the script is still used after this
    // function has returned.
    auto refreshes = std::make_shared<std::atomic<int>>(0);
    fake.script("GET", "/2.0/internal_files/F1/extracted_text",
                [this, refreshes, ready_at](const box::testing::RecordedRequest&) {
                  // The count goes up before it is compared: with ready_at 3, refreshes 1 and 2
                  // answer pending and refresh 3 answers success.
                  return Reply::json(entry(++*refreshes >= ready_at ? "success" : "pending"));
                });
    return refreshes;
  }

  fs::path tmp;
  box::testing::Harness harness;
  FakeBox fake;
  // Members are built in the order they are declared: the waiter takes the clock and the
  // extracted-text fetcher keeps a reference to the waiter, so these must stay ahead of their
  // users.
  testing::FakeClock clock;
  testing::FakeWaiter waiter;
  DownloadFetcher download;
  ExtractedTextFetcher extracted;
};

TEST_F(Fetcher, DownloadNamesTheTemporaryFileAfterTheLowerCasedExtension) {
  {
    auto r = fetch(download, "F1", "Report.DOCX");
    ASSERT_TRUE(r) << r.error().message();
    const std::string name = r->path().filename().string();
    EXPECT_TRUE(name.starts_with("tavu-box-")) << name;
    EXPECT_TRUE(name.ends_with(".docx")) << name;
    // The sample name stands for the shape: 9 characters of prefix, 6 random ones and ".docx" make
    // 20.
    EXPECT_EQ(name.size(), std::string("tavu-box-123456.docx").size());
    EXPECT_EQ(r->path().parent_path(), tmp);
    EXPECT_EQ(read(r->path()), "docx bytes");

    auto plain = fetch(download, "F2", "README");
    ASSERT_TRUE(plain);
    // Without an extension there is no trailing dot either, so the name stops at 15 characters.
    EXPECT_EQ(plain->path().filename().string().size(), std::string("tavu-box-123456").size());
    // Both results are still held here, so both files exist; the end of the block releases them.
    EXPECT_EQ(temp_files(), 2u);
  }
  EXPECT_EQ(temp_files(), 0u);  // released values delete their files
}

TEST_F(Fetcher, ClientErrorsAreMappedAndLeaveNoTemporaryFile) {
  struct Case {
    Reply reply;
    Kind kind;
    std::optional<uint64_t> retry_after;
    std::string text;
  };
  // The two 429 cases differ in the retry time: "7" has to arrive as the number 7, while an answer
  // without one has to leave the optional empty and not turn into 0.
  const Case cases[] = {
      {FakeBox::error_reply(404, "not_found", "gone"),
       Kind::NotFound,
       {},
       "box file not found (404)"},
      {FakeBox::error_reply(403, "forbidden", "no"),
       Kind::Forbidden,
       {},
       "box file forbidden (403)"},
      {FakeBox::rate_limited("7"), Kind::RateLimited, 7, "box rate limited (429)"},
      {FakeBox::error_reply(429, "rate_limit_exceeded", "slow"),
       Kind::RateLimited,
       {},
       "box rate limited (429)"},
      {FakeBox::error_reply(401, "unauthorized", "expired"),
       Kind::Unauthorized,
       {},
       "box unauthorized (401)"},
      {FakeBox::error_reply(500, "internal", "boom"),
       Kind::Other,
       {},
       "box fetch failed: api error: status=500, code=internal, message=boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Capturing the case by reference works because the table outlives each fetch that can call
    // the script.
    fake.script("GET", "/2.0/files/F1/content", [&c](const auto&) { return c.reply; });
    auto r = fetch(download, "F1", "Report.DOCX");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().retry_after_secs, c.retry_after);
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(temp_files(), 0u);
  }
  // Other kinds of client failure are Other with the client's text.
  EXPECT_EQ(map_box_fetch_error(box::BoxError::http("down")).message(),
            "box fetch failed: http error: down");
}

TEST_F(Fetcher, ExtractedTextReadyAtOnceOrAfterPolling) {
  struct Case {
    int ready_at;  // 0: ready at the first answer
    std::vector<std::chrono::nanoseconds> waits;
  };
  // The fetcher waits before each refresh and doubles the delay, so three refreshes cost 1, 2 and
  // 4 seconds, while a text that is ready in the first answer costs no wait.
  const Case cases[] = {{0, {}}, {3, {1s, 2s, 4s}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ready_at);
    waiter.clear();
    if (c.ready_at == 0) {
      fake.add_representation("F2", {"extracted_text", "success", "the text"});
      auto r = fetch(extracted, "F2", "README");
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(r->path().filename().string().ends_with(".txt"));
      EXPECT_EQ(read(r->path()), "the text");
    } else {
      auto refreshes = pending_until(c.ready_at);
      auto r = fetch(extracted, "F1", "Report.DOCX");
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_TRUE(r->path().filename().string().ends_with(".txt"));
      EXPECT_EQ(read(r->path()), "the text");
      EXPECT_EQ(refreshes->load(), c.ready_at);
    }
    EXPECT_EQ(waiter.waits(), c.waits);
  }
}

TEST_F(Fetcher, ExtractedTextStillPendingAfterTheBudget) {
  // A count far above the 6 polls of the default config, so the budget runs out first.
  auto refreshes = pending_until(1000);
  auto r = fetch(extracted, "F1", "Report.DOCX");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "box representation stayed pending beyond the poll budget");
  EXPECT_EQ(refreshes->load(), 6);
  // The delay doubles from 1 to 16 seconds; the next would be 32, which max_delay cuts to 30.
  const std::vector<std::chrono::nanoseconds> expected{1s, 2s, 4s, 8s, 16s, 30s};
  EXPECT_EQ(waiter.waits(), expected);
  EXPECT_EQ(temp_files(), 0u);
}

// When there is no usable text, the fetch still succeeds with the original file. The .docx ending
// and the original bytes tell this apart from a text result, which ends in .txt.
TEST_F(Fetcher, ExtractedTextFallsBackToTheDownload) {
  // Each case on a file of its own: its id, then how its representations look.
  const auto listing = [&](const std::string& id, const std::string& entries) {
    // Scripts the file's own info answer, for entries that lack a part and so cannot be set up
    // through add_representation.
    fake.script("GET", "/2.0/files/" + id, [entries, id](const auto&) {
      return Reply::json("{\"type\":\"file\",\"id\":\"" + id +
                         "\",\"representations\":{\"entries\":[" + entries + "]}}");
    });
  };
  struct Case {
    std::string what;
    std::function<void(const std::string&)> arrange;
  };
  const Case cases[] = {
      {"no extracted_text entry", [](const std::string&) {}},
      {"state none",
       [&](const std::string& id) {
         fake.add_representation(id, {"extracted_text", "none", "x"});
       }},
      {"state other",
       [&](const std::string& id) {
         fake.add_representation(id, {"extracted_text", "error", "x"});
       }},
      {"no state",
       [&](const std::string& id) {
         fake.add_representation(id, {"extracted_text", "", "x"});
       }},
      {"pending without info address",
       [&](const std::string& id) { listing(id, entry("pending", false)); }},
      {"ready without content template",
       [&](const std::string& id) {
         listing(id, "{\"representation\":\"extracted_text\",\"status\":{\"state\":\"success\"}}");
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ids run from FB1 to FB6, so a script or representation set for one case cannot reach the
    // next.
    const std::string id = "FB" + std::to_string(++n);
    fake.add_file(id, "Report.DOCX", "10", "docx bytes");
    c.arrange(id);
    waiter.clear();
    auto r = fetch(extracted, id, "Report.DOCX");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->path().filename().string().ends_with(".docx"));
    EXPECT_EQ(read(r->path()), "docx bytes");
    // The fallback is decided from the first answer, without spending any of the poll budget.
    EXPECT_TRUE(waiter.waits().empty());
  }
}

// An error while polling is handed to the caller and does not lead to the fallback, so a 429 is
// not answered with one more request.
TEST_F(Fetcher, FailingRefreshEndsTheFetchAndAnEmptyBodyGivesAnEmptyFile) {
  fake.add_representation("F1", {"extracted_text", "pending", "x"});
  fake.script("GET", "/2.0/internal_files/F1/extracted_text",
              [](const auto&) { return FakeBox::rate_limited("3"); });
  auto r = fetch(extracted, "F1", "Report.DOCX");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::RateLimited);
  EXPECT_EQ(r.error().retry_after_secs, 3u);
  bool downloaded = false;
  // The fake's request record shows that the original was not asked for.
  for (const auto& q : fake.requests()) downloaded |= q.path == "/2.0/files/F1/content";
  EXPECT_FALSE(downloaded);

  // "viewable" counts as ready just like "success". README has no extension, so the .txt ending
  // proves that the empty text was used and not the download.
  fake.add_representation("F2", {"extracted_text", "viewable", ""});
  auto empty = fetch(extracted, "F2", "README");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->path().filename().string().ends_with(".txt"));
  EXPECT_EQ(fs::file_size(empty->path()), 0u);
}

}  // namespace
}  // namespace doc_similarity::box_source
