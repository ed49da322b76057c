/*
 * Runs the representation handle against FakeBox, an in-process server that records the requests
 * it gets. One test walks the whole path, from finding an entry through polling to download, and
 * the others take a single step each: how answers map to entries or errors, which addresses are
 * admitted, and how templates are filled. Replies can be scripted per method and path, and the
 * scripts must be in place for the calls that rely on them. The tables compare error text by its
 * beginning, as the parser's own detail may follow.
 */
#include "cloud/box_client/box_representation.hpp"

#include <gtest/gtest.h>

#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/harness.hpp"

namespace cloud::box_client {
namespace {

using testing::FakeBox;
using testing::FakeRepresentation;
using testing::Harness;
using testing::RecordedRequest;
using testing::Reply;

// Members are built in declaration order, and client takes values from box and harness, so it has
// to stay last. They are destroyed in reverse, client first.
struct RepresentationFixture {
  RepresentationFixture()
      : client(BoxClient::new_with_access_token(harness.http(), box.endpoints(), "tok")) {}
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return harness.run(std::move(task));
  }

  FakeBox box;
  Harness harness;
  BoxClient client;
};

// The wanted rendition is the second one added, so the lookup has to go by name and not by
// position.
TEST(BoxRepresentation, FindPollAndDownload) {
  RepresentationFixture f;
  f.box.add_file("42", "contract.docx", "0", "docx bytes");
  f.box.add_representation("42", {"pdf", "success", "%PDF"});
  f.box.add_representation("42", {"extracted_text", "pending", "第一条 目的\n"});
  f.box.start();
  auto reps = f.client.representation();

  auto entry = f.run(reps.get_representation_info("42", "extracted_text"));
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(entry->representation, "extracted_text");
  EXPECT_EQ(entry->state, RepresentationState::Pending);
  // A copy, taken before the later calls add requests of their own.
  const RecordedRequest sent = f.box.requests().back();
  EXPECT_EQ(sent.target, "/2.0/files/42?fields=representations");
  EXPECT_EQ(sent.header("x-rep-hints"), "[extracted_text]");
  // A pending entry already carries both addresses, which the next two steps need.
  ASSERT_TRUE(entry->info_url && entry->url_template);

  auto again = f.run(reps.refresh_representation_state(*entry->info_url));
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->url_template, entry->url_template);

  // the template points at the API port, which redirects to the content port: the content
  // arrives there without the token
  auto text = f.run(reps.download_representation(*entry->url_template));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "第一条 目的\n");
  // requests() holds what the API port received, so its last entry is still the template's address
  // although the redirect was followed afterwards. The path ends in "/" because the placeholder
  // was removed.
  EXPECT_EQ(f.box.requests().back().target, "/reps/42/extracted_text/");
  ASSERT_EQ(f.box.content_requests().size(), 1u);
  EXPECT_EQ(f.box.content_requests()[0].header("Authorization"), std::nullopt);
}

TEST(BoxRepresentation, AnswersTable) {
  RepresentationFixture f;
  std::string body;
  unsigned status = 200;
  // The handler reads body and status by reference at each request, so a case changes the reply by
  // plain assignment.
  f.box.script("GET", "/2.0/files/1", [&](auto&) {
    Reply r = Reply::json(body);
    r.status = status;
    return r;
  });
  f.box.start();
  auto reps = f.client.representation();
  const std::string text = R"({"representation":"extracted_text","status":{"state":"success"}})";
  struct Case {
    std::string hint;
    std::string body;
    // The digit is the enumerator's value: 0 None, 1 Pending, 2 Ready, 3 Other. Reordering
    // RepresentationState would break these rows.
    std::string expect;  // "ok:<state>", or the error's display text
  };
  // The hint is cut at "?" before the lookup: "extracted_text?x=1" finds extracted_text, and "?x"
  // looks for an empty name, which matches only an entry whose name is empty. A missing, null or
  // empty "representations" is an ordinary not-found, whereas an entry without its name fails in
  // the JSON step. The row with two entries of one name is Ready through "viewable", and "Success"
  // is Other because case counts.
  const std::vector<Case> cases = {
      {"extracted_text", R"({"representations":{"entries":[)" + text + "]}}", "ok:2"},
      {"extracted_text?x=1", R"({"representations":{"entries":[)" + text + "]}}", "ok:2"},
      {"?x", R"({"representations":{"entries":[{"representation":"","status":{"state":"none"}}]}})",
       "ok:0"},
      {"?x", R"({"representations":{"entries":[)" + text + "]}}",
       "invalid response: representation '?x' not found in response"},
      {"pdf?x=1", R"({"representations":{"entries":[)" + text + "]}}",
       "invalid response: representation 'pdf?x=1' not found in response"},
      {"extracted_text", R"({"type":"file"})",
       "invalid response: representation 'extracted_text' not found in response"},
      {"extracted_text", R"({"representations":null})",
       "invalid response: representation 'extracted_text' not found in response"},
      {"extracted_text", R"({"representations":{}})",
       "invalid response: representation 'extracted_text' not found in response"},
      {"extracted_text", R"({"representations":{"entries":[{"status":{"state":"success"}}]}})",
       "json parse error: missing field `representation`"},
      {"extracted_text", R"({"representations":{"entries":[{"representation":"extracted_text"}]}})",
       "invalid response: representation entry has no status.state"},
      {"extracted_text",
       R"({"representations":{"entries":[{"representation":"extracted_text","status":{"state":null}}]}})",
       "invalid response: representation entry has no status.state"},
      {"extracted_text",
       R"({"representations":{"entries":[{"representation":"extracted_text","status":{"state":"viewable"}},)" +
           text + "]}}",
       "ok:2"},
      {"extracted_text",
       R"({"representations":{"entries":[{"representation":"extracted_text","status":{"state":"Success"}}]}})",
       "ok:3"},
      {"extracted_text", "not json", "json parse error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hint + " " + c.body);
    body = c.body;
    auto got = f.run(reps.get_representation_info("1", c.hint));
    // The header keeps the part after "?" that the lookup drops.
    EXPECT_EQ(f.box.requests().back().header("x-rep-hints"), "[" + c.hint + "]");
    if (c.expect.starts_with("ok:")) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(static_cast<int>(got->state), c.expect[3] - '0');
      // The entries in the table have no content member, which is accepted and leaves the template
      // empty.
      EXPECT_EQ(got->url_template, std::nullopt);
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message().starts_with(c.expect)) << got.error().message();
      if (auto* inv = got.error().invalid_response_error()) {
        // The bodies here are plain ASCII, which sanitizing leaves as it is, so the error must
        // hold exactly what was sent. Errors of another kind give a null pointer and skip this.
        EXPECT_EQ(inv->raw_body, c.body);
      }
    }
  }
  // The same handler now answers 404, and the failure must surface with its status rather than as
  // a missing representation.
  status = 404;
  body = R"({"type":"error","status":404,"code":"not_found"})";
  auto missing = f.run(reps.get_representation_info("1", "extracted_text"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status(), 404);
}

TEST(BoxRepresentation, AllowList) {
  RepresentationFixture f;
  f.box.start();
  // Box's own settings: api.box.com and boxcloud.com; the API base is FakeBox's plain-http port
  auto reps = f.client.representation();
  // The port differs from run to run, so the rows for the API base are put together from it.
  const std::string port = std::to_string(f.box.api_peer().port());
  struct Case {
    std::string url;
    std::string expect;  // the address requested, or the error's display text
  };
  const std::vector<Case> cases = {
      {"https://api.box.com/2.0/x", "https://api.box.com/2.0/x"},
      {"https://API.Box.com:8443/2.0/x", "https://api.box.com:8443/2.0/x"},
      {"https://api.box.com:443/a/../b", "https://api.box.com/b"},
      {"https://dl.boxcloud.com/{x} é/c", "https://dl.boxcloud.com/%7Bx%7D%20%C3%A9/c"},
      {" https://dl.boxcloud.com/a\tb\n ", "https://dl.boxcloud.com/ab"},
      {"https://boxcloud.com/c",
       "invalid response: representation url host is not allowed: boxcloud.com"},
      {"https://evilboxcloud.com/c",
       "invalid response: representation url host is not allowed: evilboxcloud.com"},
      {"http://api.box.com/2.0/x",
       "invalid response: representation url host is not allowed: api.box.com"},
      {"http://api.box.com:443/2.0/x",
       "invalid response: representation url host is not allowed: api.box.com"},
      {"http://127.0.0.1:" + port + "/anything", "http://127.0.0.1:" + port + "/anything"},
      {"https://127.0.0.1:" + port + "/anything",
       "invalid response: representation url host is not allowed: 127.0.0.1"},
      {"http://127.0.0.1:1/anything",
       "invalid response: representation url host is not allowed: 127.0.0.1"},
      {"https://[::1]/x", "invalid response: representation url host is not allowed: [::1]"},
      {"not a url", "url parse error: "},
  };
  for (const Case& c : cases) {
    auto got = reps.check_representation_url(c.url);
    // Neither branch can hide a wrong verdict: an admitted address never equals an error text, and
    // a refusal's message does not begin with "http".
    if (got) {
      EXPECT_EQ(*got, c.expect) << c.url;
    } else {
      EXPECT_TRUE(got.error().message().starts_with(c.expect))
          << c.url << " " << got.error().message();
      if (auto* inv = got.error().invalid_response_error()) {
        // The refusal keeps the address as given, before trimming and normalising.
        EXPECT_EQ(inv->raw_body, c.url);
      }
    }
  }
  // refused addresses are never requested
  EXPECT_FALSE(f.run(reps.download_representation("https://evil.example/{+asset_path}")));
  EXPECT_FALSE(f.run(reps.refresh_representation_state("http://127.0.0.1:1/info")));
  // Covers the table as well: checking an address sends nothing.
  EXPECT_TRUE(f.box.requests().empty());
}

TEST(BoxRepresentation, TemplatesLoseEveryPlaceholder) {
  RepresentationFixture f;
  // The length is given because the text holds a zero byte, which would end a plain C string. 0xff
  // is not valid UTF-8, so any clean-up of the body would show.
  f.box.script("GET", "/c/*",
               [](auto&) { return Reply::text(std::string("\xff\x00raw", 5), 200); });
  f.box.script("GET", "/gone", [](auto&) { return Reply::json("{}", 404); });
  f.box.start();
  auto reps = f.client.representation();
  auto body = f.run(reps.download_representation(f.box.api_url("/c/{+asset_path}x{+asset_path}")));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, std::string("\xff\x00raw", 5));
  // Both placeholders are gone and the text between them stays: "/c/" and "x" close up to "/c/x".
  EXPECT_EQ(f.box.requests().back().target, "/c/x");
  ASSERT_TRUE(f.run(reps.download_representation(f.box.api_url("/c/plain"))));
  EXPECT_EQ(f.box.requests().back().target, "/c/plain");
  // A failed status must come back as an error, not as the body "{}".
  auto gone = f.run(reps.download_representation(f.box.api_url("/gone")));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().status(), 404);
}

}  // namespace
}  // namespace cloud::box_client
