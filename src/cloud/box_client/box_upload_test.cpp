/*
 * Runs the upload handle against a fake Box server and checks both what arrives there and what the
 * caller gets back. The first test compares the form parts with expected bytes, the second feeds
 * scripted answers to the upload parser, and the third covers the preflight checks. Files and
 * folders are added before the fake is started. Scripted replies read local variables by
 * reference, so a loop changes the next answer by assigning to them before it runs the call.
 */
#include "cloud/box_client/box_upload.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "cloud/box_client/testing/log_capture.hpp"

namespace cloud::box_client {
namespace {

using testing::FakeBox;
using testing::Harness;
using testing::LogCapture;
using testing::Reply;

// Members are built in declaration order, and `client` is made from the other two, so it must stay
// last. It also keeps the address of the harness's HTTP client, which is destroyed after it.
struct UploadFixture {
  UploadFixture()
      : client(BoxClient::new_with_access_token(harness.http(), box.endpoints(), "tok")) {}
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return harness.run(std::move(task));
  }

  FakeBox box;
  Harness harness;
  BoxClient client;
};

SharedBytes bytes(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// The steps build on one another: the uploads in the loop, then a new version that gives file 9
// another name, then an upload that collides with that name.
TEST(BoxUpload, FormsAsFakeBoxReadsThemBack) {
  UploadFixture f;
  f.box.add_folder("5", "Contracts");
  f.box.add_file("9", "old.docx", "5", "v1");
  f.box.start();
  auto upload = f.client.upload();
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end. The content also holds a line that looks like a delimiter, which must survive as data.
  const std::string binary("\x00\xff\r\n--x\r\n", 9);
  struct Case {
    std::string name;
    std::string content;
    std::string filename;    // as the part header writes it
    std::string attributes;  // the JSON text of the first part
  };
  // Covers a non-ASCII name with binary content, an empty name with empty content, and a name with
  // a quote and a line break. The last one is percent-coded in the part header but JSON-escaped in
  // the attributes.
  const std::vector<Case> cases = {
      {"契約書.docx", binary, "契約書.docx", R"({"name":"契約書.docx","parent":{"id":"5"}})"},
      {"", "", "", R"({"name":"","parent":{"id":"5"}})"},
      {"a\"b\r\nX-Evil: 1.txt", "x", "a%22b%0D%0AX-Evil: 1.txt",
       R"({"name":"a\"b\r\nX-Evil: 1.txt","parent":{"id":"5"}})"},
  };
  LogCapture::get().clear();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const SharedBytes content = bytes(c.content);
    auto item = f.run(upload.upload_file("5", c.name, content));
    ASSERT_TRUE(item) << c.filename << ": " << item.error().message();
    // The item bears the name as given, which for the third case differs from the encoded
    // `filename` of the part.
    EXPECT_EQ(item->name, c.name);
    const auto u = f.box.uploads().back();
    EXPECT_EQ(u.target, "/api/2.0/files/content");
    ASSERT_TRUE(u.well_formed);
    // Has to be fatal, since the lines below index both parts.
    ASSERT_EQ(u.parts.size(), 2u);
    EXPECT_EQ(u.parts[0].name, "attributes");
    EXPECT_EQ(u.parts[0].filename, std::nullopt);
    EXPECT_EQ(u.parts[0].body, c.attributes);
    EXPECT_EQ(u.parts[1].name, "file");
    EXPECT_EQ(u.parts[1].filename, c.filename);
    EXPECT_EQ(u.parts[1].body, c.content);
    EXPECT_EQ(u.parts[1].header_lines.size(), 1u);  // no header line was injected
    for (const auto& p : u.parts) EXPECT_FALSE(p.has_content_type);
    EXPECT_EQ(f.box.file_content(item->id), c.content);
  }
  const auto spans = LogCapture::get().spans();
  ASSERT_FALSE(spans.empty());
  const auto& last = spans.back();
  EXPECT_EQ(last.name, "upload_file");
  ASSERT_EQ(last.fields.size(), 3u);
  EXPECT_EQ(last.fields[2].name, "content_size");
  // The last case uploads the single byte "x", hence the size "1".
  EXPECT_EQ(last.fields[2].value, "1");

  // a new version: attributes hold only the name, the id one segment
  const SharedBytes v2 = bytes("version two");
  auto version = f.run(upload.upload_file_version("9", "new.docx", v2));
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(f.box.uploads().back().target, "/api/2.0/files/9/content");
  EXPECT_EQ(f.box.uploads().back().parts[0].body, R"({"name":"new.docx"})");
  EXPECT_EQ(f.box.file_content("9"), "version two");

  // a name in use is Box's 409, its conflicts kept in error.extra
  auto taken = f.run(upload.upload_file("5", "new.docx", v2));
  ASSERT_FALSE(taken);
  ASSERT_EQ(taken.error().status(), 409);
  const auto& extra = taken.error().api_error()->error.extra;
  ASSERT_EQ(extra.count("context_info"), 1u);
  // upload_file does not turn the 409 into a PreflightConflict; the caller reads the raw tree.
  EXPECT_EQ(extra.at("context_info").tree().at("conflicts").at(0).at("id"), "9");
}

TEST(BoxUpload, SuccessAnswers) {
  UploadFixture f;
  std::string body;
  // Takes `body` by reference, so the loop below sets the answer of the next upload.
  f.box.script("POST", "/api/2.0/files/content", [&](auto&) { return Reply::json(body, 201); });
  f.box.add_file("9", "a.docx", "0", "x");
  const std::string item = f.box.item_json("9");
  f.box.start();
  auto upload = f.client.upload();
  const SharedBytes content = bytes("x");
  const std::string missing = "invalid response: upload response missing entries";
  // "ok" stands for success, and other texts are the expected start of the error message. Valid
  // JSON without a non-empty `entries` array counts as missing entries, while an empty body or
  // HTML already fails in parsing. An element that is no object fails later, when the item is read
  // from it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"total_count":1,"entries":[)" + item + "]}", "ok"},
      {R"({"entries":[)" + item + R"(,{"type":"file","id":"10"}]})", "ok"},
      {R"({"entries":[]})", missing},
      {R"({"total_count":0})", missing},
      {R"({"entries":null})", missing},
      {R"({"entries":{"0":1}})", missing},
      {"[" + item + "]", missing},
      {R"("entries")", missing},
      {"null", missing},
      {"", "json parse error: "},
      {"<html>", "json parse error: "},
      {R"({"entries":["file"]})", "json parse error: invalid type: string"},
      {R"({"entries":[5]})", "json parse error: invalid type: integer `5`"},
  };
  for (const auto& [answer, expect] : cases) {
    body = answer;
    auto got = f.run(upload.upload_file("0", "a.docx", content));
    if (expect == "ok") {
      ASSERT_TRUE(got) << answer << ": " << got.error().message();
      EXPECT_EQ(got->id, "9");
      continue;
    }
    ASSERT_FALSE(got) << answer;
    EXPECT_TRUE(got.error().message().starts_with(expect))
        << answer << ": " << got.error().message();
    // Parse errors skip this check, as they are of another kind.
    if (auto* inv = got.error().invalid_response_error()) {
      EXPECT_EQ(inv->raw_body, answer);
    }
  }
}

// The first half relies on the files and folders held by the fake, the second on scripted replies
// that replace its answers on both preflight paths.
TEST(BoxUpload, Preflight) {
  UploadFixture f;
  f.box.add_folder("5", "Contracts");
  f.box.add_file("9", "taken.docx", "5", "x");
  f.box.start();
  auto upload = f.client.upload();
  auto free = f.run(upload.preflight_check("5", "free.docx", 0));
  ASSERT_TRUE(free) << free.error().message();
  // The call succeeded and the inner optional is empty, which means that the name is free.
  EXPECT_EQ(*free, std::nullopt);
  auto r = f.box.requests().back();
  EXPECT_EQ(r.method, "OPTIONS");
  EXPECT_EQ(r.target, "/2.0/files/content");
  // The keys come out in alphabetical order because nlohmann::json keeps objects sorted, so the
  // body can be compared as text.
  EXPECT_EQ(r.body, R"({"name":"free.docx","parent":{"id":"5"},"size":0})");
  auto taken = f.run(upload.preflight_check("5", "taken.docx", 12));
  ASSERT_TRUE(taken) << taken.error().message();
  // The line above checks that the call went through, this one that it found a conflict.
  ASSERT_TRUE(*taken);
  EXPECT_EQ((*taken)->id, "9");
  EXPECT_TRUE((*taken)->sha1);
  ASSERT_TRUE(f.run(upload.preflight_check_file_version("9", 77)));
  r = f.box.requests().back();
  EXPECT_EQ(r.target, "/2.0/files/9/content");
  EXPECT_EQ(r.body, R"({"size":77})");

  // the 409 bodies a conflict is read from, and those that stay an Api error
  unsigned status = 409;
  std::string body;
  f.box.script("OPTIONS", "/2.0/files/content", [&](auto&) {
    Reply reply = Reply::json(body);
    reply.status = status;
    return reply;
  });
  f.box.script("OPTIONS", "/2.0/files/9/content", [&](auto&) {
    Reply reply = Reply::json(body);
    reply.status = status;
    return reply;
  });
  const auto wrap = [](std::string conflicts) {
    return R"({"type":"error","status":409,"code":"item_name_in_use","context_info":{"conflicts":)" +
           conflicts + "}}";
  };
  const PreflightConflict both{"3", "abc"};
  const PreflightConflict bare{"3", std::nullopt};
  // An expected nullopt means that the call must fail with the 409, not that the name is free. A
  // conflict needs a text id: `"id":"3"` is read, `"id":3` is not. A `sha1` of null or 7 just
  // leaves that field empty.
  const std::vector<std::pair<std::string, std::optional<PreflightConflict>>> cases = {
      {wrap(R"({"type":"file","id":"3","sha1":"abc"})"), both},
      {wrap(R"([{"type":"file","id":"3","sha1":"abc"},{"id":"4"}])"), both},
      {wrap(R"([{"id":"3"}])"), bare},
      {wrap(R"({"id":"3","sha1":null})"), bare},
      {wrap(R"({"id":"3","sha1":7})"), bare},
      {wrap("[]"), std::nullopt},
      {wrap(R"({"id":3})"), std::nullopt},
      {R"({"type":"error","status":409,"code":"item_name_in_use"})", std::nullopt},
      {"conflict!", std::nullopt},
  };
  for (const auto& [answer, expect] : cases) {
    body = answer;
    auto got = f.run(upload.preflight_check("5", "n", 1));
    if (expect) {
      ASSERT_TRUE(got) << answer << ": " << got.error().message();
      EXPECT_EQ(*got, expect) << answer;
    } else {
      ASSERT_FALSE(got) << answer;
      EXPECT_EQ(got.error().status(), 409) << answer;
    }
    // the version check reads no conflict from a 409
    auto version = f.run(upload.preflight_check_file_version("9", 1));
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().status(), 409);
  }
  // With a success status the body is not parsed, so text that is no JSON does no harm.
  status = 204;
  body = "whatever";
  EXPECT_TRUE(f.run(upload.preflight_check("5", "n", 1)));
  EXPECT_TRUE(f.run(upload.preflight_check_file_version("9", 1)));
}

}  // namespace
}  // namespace cloud::box_client
