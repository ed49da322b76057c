/*
 * Runs the file handle against a fake Box server and checks the requests it sends, the results and
 * errors it returns, the files it writes and the spans it logs. A test builds a FileFixture, adds
 * items or scripted replies to the fake, starts it and then runs the client's coroutines to
 * completion through the harness. Scripted replies capture local variables by reference, so
 * changing a variable changes the next answer. Log capture is shared by the whole process and is
 * therefore cleared before the calls whose spans are examined.
 */
#include "cloud/box_client/box_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "cloud/box_client/testing/fake_box.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "cloud/box_client/testing/log_capture.hpp"

namespace cloud::box_client {
namespace {

using namespace std::chrono_literals;
using testing::FakeBox;
using testing::Harness;
using testing::LogCapture;
using testing::RecordedRequest;
using testing::Reply;
namespace fs = std::filesystem;

// Gives each test its own fake server, client and temporary folder, and removes the folder at the
// end.
struct FileFixture {
  FileFixture() {
    endpoints = box.endpoints();
    // Short enough for the stall test to end quickly, yet above the 700 ms bound that the
    // missing-folder check relies on.
    endpoints.stall_timeout = 800ms;
    client.emplace(BoxClient::new_with_access_token(harness.http(), endpoints, "tok"));
    // The process id keeps parallel test processes apart, and the counter does the same for
    // fixtures within one process.
    dir = fs::temp_directory_path() /
          ("box_file_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(dir);
  }
  ~FileFixture() { fs::remove_all(dir); }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return harness.run(std::move(task));
  }
  // Needs at least one recorded request, since back() on an empty list is undefined.
  RecordedRequest last() const { return box.requests().back(); }

  static inline int counter = 0;
  // The order of the members matters: the client is built from the harness and the fake's
  // endpoints, and, declared after them, it is destroyed before them.
  FakeBox box;
  Harness harness;
  Endpoints endpoints;
  std::optional<BoxClient> client;
  fs::path dir;
};

// Binary mode keeps the bytes as they are. A missing file reads as an empty string, so absence has
// to be tested with fs::exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, std::string_view text) {
  // The temporary stream is closed at the end of the statement, so the content is in the file
  // before the caller goes on.
  std::ofstream(p, std::ios::binary) << text;
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::string random_bytes(size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Compares the exact body of each change, then reads back a lock, checks what the spans contain
// and ends with the update that changes nothing.
TEST(BoxFile, UpdateBodies) {
  FileFixture f;
  f.box.add_file("9", "a.docx", "0", "x");
  f.box.add_folder("5", "Contracts");
  f.box.start();
  auto file = f.client->file();
  using Opt = std::optional<std::string_view>;
  using Task = boost::asio::awaitable<base::expected<BoxItemEntry, BoxError>>;
  SharedLinkSettings all;
  all.access = SharedLinkAccess::Company;
  all.unshared_at = "2025-01-01T00:00:00Z";
  all.password = "s3cret";
  all.can_download = false;
  const SharedLinkSettings none;
  SharedLinkSettings download_only;
  download_only.can_download = true;
  struct Case {
    // Makes the request only when the loop calls it. set_shared_link takes its settings by
    // reference, so they are locals of the test that outlive the run.
    std::function<Task()> call;
    std::string body;
  };
  // Expected members are in alphabetical order, because nlohmann's object sorts its keys:
  // "password" comes before "unshared_at" although the client sets it later.
  const std::vector<Case> cases = {
      {[&] { return file.update_file("9", Opt("b.docx"), std::nullopt); }, R"({"name":"b.docx"})"},
      {[&] { return file.update_file("9", Opt(""), std::nullopt); }, R"({"name":""})"},
      {[&] { return file.update_file("9", std::nullopt, Opt("5")); }, R"({"parent":{"id":"5"}})"},
      {[&] { return file.update_file("9", Opt("c"), Opt("0")); },
       R"({"name":"c","parent":{"id":"0"}})"},
      {[&] { return file.lock_file("9", std::nullopt, std::nullopt); },
       R"({"lock":{"access":"lock"}})"},
      {[&] { return file.lock_file("9", Opt("2025-02-01T00:00:00Z"), false); },
       R"({"lock":{"access":"lock","expires_at":"2025-02-01T00:00:00Z","is_download_prevented":false}})"},
      {[&] { return file.unlock_file("9"); }, R"({"lock":null})"},
      {[&] { return file.set_shared_link("9", none); }, R"({"shared_link":{}})"},
      {[&] { return file.set_shared_link("9", download_only); },
       R"({"shared_link":{"permissions":{"can_download":true}}})"},
      {[&] { return file.set_shared_link("9", all); },
       R"({"shared_link":{"access":"company","password":"s3cret","permissions":{"can_download":false},"unshared_at":"2025-01-01T00:00:00Z"}})"},
      {[&] { return file.remove_shared_link("9"); }, R"({"shared_link":null})"},
  };
  LogCapture::get().clear();
  for (const Case& c : cases) {
    auto item = f.run(c.call());
    ASSERT_TRUE(item) << c.body << ": " << item.error().message();
    EXPECT_EQ(item->id, "9");
    const auto r = f.last();
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.target, "/2.0/files/9");
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  // the fake kept what the bodies asked for, and the client read it back
  EXPECT_EQ(f.box.file_member("9", "shared_link"), "");
  // The table has unlocked the file since its last lock, so the lock read back here comes from
  // this call.
  auto locked = f.run(file.lock_file("9", std::nullopt, true));
  ASSERT_TRUE(locked && locked->lock);
  EXPECT_TRUE(locked->lock->is_download_prevented);
  // neither the password nor a name reaches a span
  for (const auto& s : LogCapture::get().spans()) {
    for (const auto& field : s.fields) {
      EXPECT_EQ(field.value.find("s3cret"), std::string::npos) << s.name;
      EXPECT_EQ(field.value.find("b.docx"), std::string::npos) << s.name;
    }
    // Fields are indexed in the order in which lock_file lists them. Of the three lock calls only
    // one gives an expiry, and the test for "None" skips the other two.
    if (s.name == "lock_file" && s.fields[0].value != "None") {
      EXPECT_EQ(s.fields[0].value, "Some(\"2025-02-01T00:00:00Z\")");
      EXPECT_EQ(s.fields[1].value, "Some(false)");
      EXPECT_EQ(s.fields[2].value, "9");
    }
  }

  // nothing to change: the GET of get_file, inside the update_file span
  LogCapture::get().clear();
  auto same = f.run(file.update_file("9", std::nullopt, std::nullopt));
  ASSERT_TRUE(same);
  EXPECT_EQ(f.last().method, "GET");
  EXPECT_EQ(f.last().target, "/2.0/files/9");
  // Collected over all spans, since it is enough that one get_file span has update_file as its
  // parent; that holds only if update_file passes its own span on.
  bool nested = false;
  for (const auto& s : LogCapture::get().spans())
    nested |= s.name == "get_file" && s.parent == "update_file";
  EXPECT_TRUE(nested);
  // ids stay one segment
  ASSERT_FALSE(f.run(file.unlock_file("a/b?c")));
  // The fake has no such file, so the call fails, but the recorded target shows that the slash and
  // the question mark were escaped.
  EXPECT_EQ(f.last().target, "/2.0/files/a%2Fb%3Fc");
}

// Covers how status and body together decide the result of a read, and how downloads and deletions
// report failures.
TEST(BoxFile, ReadsAndDeletion) {
  FileFixture f;
  f.box.add_file("9", "a.docx", "0", "x");
  f.box.start();
  auto file = f.client->file();
  auto item = f.run(file.get_file("9"));
  ASSERT_TRUE(item) << item.error().message();
  EXPECT_EQ(item->name, "a.docx");
  EXPECT_EQ(item->file_version->id, "v9");

  // The handlers below hold references to these three variables, so assigning to them sets up the
  // next answer without registering a script again.
  unsigned status = 200;
  std::string body;
  Reply scripted;
  f.box.script("GET", "/2.0/files/7", [&](auto&) {
    Reply r = Reply::json(body);
    r.status = status;
    return r;
  });
  f.box.script("GET", "/2.0/files/7/content", [&](auto&) { return scripted; });
  f.box.script("DELETE", "/2.0/files/7", [&](auto&) { return scripted; });
  const std::string full = f.box.item_json("9");
  // The last value is the expected error kind, or -1 for success. Cutting off the closing brace
  // allows one more member to be added to a valid item. An unknown member and trailing white space
  // are accepted, an empty body or a surplus brace is Json, and status 300 is Api even though its
  // body is a valid item.
  for (auto [s, b, kind] : std::vector<std::tuple<unsigned, std::string, int>>{
           {200, full.substr(0, full.size() - 1) + R"(,"x_custom":[1]})", -1},
           {299, full + " \n", -1},
           {200, "", int(BoxError::Kind::Json)},
           {200, full + "}", int(BoxError::Kind::Json)},
           {300, full, int(BoxError::Kind::Api)}}) {
    status = s;
    body = b;
    auto got = f.run(file.get_file("7"));
    if (kind < 0) {
      ASSERT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(int(got.error().kind()), kind);
    }
  }
  // The loop ended with status 300 and the plain item, so both are set again before the unknown
  // member is looked up in extra.
  status = 200;
  body = full.substr(0, full.size() - 1) + R"(,"x_custom":[1]})";
  EXPECT_EQ(f.run(file.get_file("7"))->extra.count("x_custom"), 1u);

  // downloads: an empty 2xx body is an empty buffer; errors carry their Retry-After
  scripted = Reply::text("", 202).with_header("Retry-After", "9");
  auto empty = f.run(file.download_file("7"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(**empty, "");
  scripted = FakeBox::rate_limited("30");
  // Runs the deletion, the download into memory and the download to disk in turn. The first and
  // last read the error body from an open answer, the second already has it, and all must report
  // the same 429 and 30 seconds.
  for (int op = 0; op < 3; ++op) {
    // Starts as a success, so an operation that wrongly succeeds leaves it that way and fails the
    // assertion below.
    base::expected<void, BoxError> outcome;
    if (op == 0) outcome = f.run(file.delete_file("7"));
    if (op == 1) {
      auto d = f.run(file.download_file("7"));
      if (!d) outcome = base::unexpected(d.error());
    }
    if (op == 2) {
      auto d = f.run(file.download_file_to_path("7", f.dir / "x"));
      if (!d) outcome = base::unexpected(d.error());
    }
    ASSERT_FALSE(outcome) << op;
    EXPECT_EQ(outcome.error().status(), 429);
    EXPECT_EQ(outcome.error().api_error()->retry_after_secs, 30u);
  }
  // a 2xx deletion is not read; a 404 carries Box's code
  scripted = Reply::text("not json at all", 204);
  EXPECT_TRUE(f.run(file.delete_file("7")));
  scripted = FakeBox::error_reply(404, "not_found", "Item not found");
  auto gone = f.run(file.delete_file("7"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(),
            "api error: status=404, code=not_found, message=Item not found");
  // File 9 has no script, so this deletion goes to the fake's own store, where its effect can be
  // seen.
  ASSERT_TRUE(f.run(file.delete_file("9")));
  EXPECT_FALSE(f.box.has_item("9"));
}

TEST(BoxFile, StreamedDownloadMatchesTheWholeBody) {
  FileFixture f;
  // 5,243,213 bytes, which pieces of 70,001 do not divide evenly: 74 full ones and a last one of
  // 63,139.
  const std::string big = random_bytes(5 * 1024 * 1024 + 333);
  f.box.add_file("0b", "empty.bin", "0", "");
  f.box.add_file("1b", "one.bin", "0", "z");
  f.box.add_file("big", "big.bin", "0", big);
  f.box.set_content_delivery(70'001, false);  // uneven chunks
  f.box.start();
  auto file = f.client->file();
  for (std::string id : {"0b", "1b", "big"}) {
    const fs::path dest = f.dir / id;
    // These 24 bytes are longer than the empty and the one-byte file, so a destination that was
    // not truncated would show up in its size.
    write_file(dest, "old content that must go");
    auto whole = f.run(file.download_file(id));
    ASSERT_TRUE(whole) << whole.error().message();
    auto count = f.run(file.download_file_to_path(id, dest));
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, (*whole)->size());
    EXPECT_EQ(fs::file_size(dest), *count);
    // Compared inside EXPECT_TRUE so that a mismatch prints the id and not megabytes of binary
    // data.
    EXPECT_TRUE(read_file(dest) == **whole) << id;
  }
  EXPECT_EQ(f.box.requests().back().target, "/2.0/files/big/content");

  // through a redirect to the content port, which refuses a request carrying the token
  f.box.set_content_delivery(0, true);
  auto moved = f.run(file.download_file_to_path("1b", f.dir / "moved"));
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(read_file(f.dir / "moved"), "z");
  // Exactly one, because the earlier downloads were served directly and never reached the content
  // port.
  ASSERT_EQ(f.box.content_requests().size(), 1u);
  EXPECT_EQ(f.box.content_requests()[0].target, "/content/1b");
}

// Checks what is left on disk when a streamed download fails before the file is opened, while it
// is opened and in the middle of the body.
TEST(BoxFile, StreamedDownloadFailures) {
  FileFixture f;
  Reply scripted;
  f.box.script("GET", "/2.0/files/7/content", [&](auto&) { return scripted; });
  f.box.start();
  auto file = f.client->file();

  // an error status leaves an existing destination untouched and creates none
  scripted = FakeBox::error_reply(403, "access_denied", "no");
  write_file(f.dir / "kept", "keep me");
  auto denied = f.run(file.download_file_to_path("7", f.dir / "kept"));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().status(), 403);
  EXPECT_EQ(read_file(f.dir / "kept"), "keep me");
  // Still the 403 from above, this time with a destination that does not exist yet.
  EXPECT_FALSE(f.run(file.download_file_to_path("7", f.dir / "new")));
  EXPECT_FALSE(fs::exists(f.dir / "new"));

  // a missing folder is Io before any of the body is read (the body would stall)
  scripted = Reply::text(std::string(100'000, 'a'));
  // Holds back the whole body for 3 seconds, so a client that waited for it before opening the
  // file would be noticed.
  scripted.stall_at = 0;
  scripted.stall_for = 3s;
  const auto start = std::chrono::steady_clock::now();
  auto no_folder = f.run(file.download_file_to_path("7", f.dir / "missing" / "x"));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind(), BoxError::Kind::Io);
  // Only the start is compared, since io_text appends the error number.
  EXPECT_TRUE(no_folder.error().message().starts_with("io error: No such file or directory"))
      << no_folder.error().message();
  // 700 ms is less than both the 800 ms stall limit and the 3 second stall, so passing shows that
  // neither was waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 700ms);
  EXPECT_FALSE(fs::exists(f.dir / "missing"));

  // a reset after some chunks is Http, and the prefix stays
  const std::string body = random_bytes(600'000);
  // The new reply also drops the stall settings of the previous one.
  scripted = Reply::text(body);
  scripted.slow_piece = 50'000;
  scripted.slow_gap = 5ms;
  // The connection breaks after six pieces of 50,000 bytes. The gaps between them give the client
  // time to write some to disk first.
  scripted.reset_at = 300'000;
  auto reset = f.run(file.download_file_to_path("7", f.dir / "partial"));
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind(), BoxError::Kind::Http);
  const std::string prefix = read_file(f.dir / "partial");
  EXPECT_GT(prefix.size(), 0u);
  // Only an upper bound is checked, because a reset can discard data that had arrived but was not
  // yet read.
  EXPECT_LE(prefix.size(), 300'000u);
  EXPECT_TRUE(body.starts_with(prefix));

  // a stall inside the body ends after the stall limit, the prefix kept as well
  scripted = Reply::text(body);
  // The pause of 5 seconds is well above the 800 ms limit, so the client's own limit ends the
  // download and not the server.
  scripted.stall_at = 100'000;
  scripted.stall_for = 5s;
  auto stalled = f.run(file.download_file_to_path("7", f.dir / "stalled"));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind(), BoxError::Kind::Http);
  EXPECT_TRUE(body.starts_with(read_file(f.dir / "stalled")));
}

}  // namespace
}  // namespace cloud::box_client
