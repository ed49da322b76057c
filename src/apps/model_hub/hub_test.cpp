/*
 * Runs download_file against hubs inside the test process and checks the outcome, the files left
 * on disk and the requests the hub recorded. A test registers its answers, starts the hub,
 * prepares a scratch folder and calls download(), which blocks until the transfer has ended. The
 * scripts bend an ordinary range answer in one respect each, such as a wrong start, a missing
 * length or a stall. The address functions are tested last and need no hub.
 */
#include "apps/model_hub/hub.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <mutex>
#include <thread>

#include "apps/model_hub/testing/fake_hub.hpp"

namespace model_hub {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http::testing::RecordedRequest;
using http::testing::Reply;
using testing::FakeHub;
using testing::range_reply;

constexpr const char* kRepo = "owner/tiny-GGUF";
constexpr const char* kFile = "tiny.gguf";

// The process id keeps test programs running at the same time out of each other's folders.
fs::path scratch_root() {
  return fs::temp_directory_path() / ("tavu-model-hub-" + std::to_string(::getpid()));
}

// Emptied on each call, so the table's cases can share one name without seeing the files of the
// case before.
fs::path scratch(const std::string& name) {
  fs::path dir = scratch_root() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The scratch folder goes when the program ends.
class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    // With an error code, a folder that cannot be removed does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(scratch_root(), ec);
  }
};
// GoogleTest takes ownership of the environment, so it must not be deleted here. Initialising a
// global registers it before the tests run.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const std::string& data) {
  // The temporary stream closes at the end of the statement, so the data is in the file before a
  // download looks at its size.
  std::ofstream(p, std::ios::binary) << data;
}

// 300 000 bytes that differ from one offset to the next, so a misplaced range shows.
const std::string& content() {
  static const std::string text = [] {
    std::string s;
    // Gives "0,7919,15838," and so on. The last number may overshoot, so the text is cut to
    // exactly 300000 bytes, a size that the expected errors quote.
    for (uint32_t i = 0; s.size() < 300000; ++i) s += std::to_string(i * 7919u) + ",";
    s.resize(300000);
    return s;
  }();
  return text;
}

struct Result {
  base::expected<void, std::string> outcome;
  std::vector<Progress> reports;
};

// Runs one download on an io_context served by two threads; `during` runs beside it.
Result download(FileDownload job,
                const std::function<void(const std::vector<Progress>&)>& watch = nullptr) {
  asio::io_context io;
  Result result;
  std::mutex mutex;
  // Replaces any callback the caller has set; use `watch` to follow the progress. The lock is
  // needed because the watcher thread copies the reports while the transfer adds to them.
  job.on_progress = [&](const Progress& p) {
    std::lock_guard lock(mutex);
    result.reports.push_back(p);
  };
  {
    // The inner scope destroys the client after the threads have been joined and before `io` goes.
    http::Client client(io);
    std::atomic<bool> done = false;
    // The coroutine reaches its captures through this closure, so the closure is a named variable
    // that outlives the run.
    auto body = [&]() -> asio::awaitable<void> {
      result.outcome = co_await download_file(client, job);
    };
    auto task = body();
    // Spawned before either thread calls run(), which would otherwise return at once for lack of
    // work. The handler also lets the watcher loop end.
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr) { done = true; });
    std::thread second([&] { io.run(); });
    std::thread watcher([&] {
      while (!done) {
        if (watch) {
          std::vector<Progress> copy;
          {
            std::lock_guard lock(mutex);
            copy = result.reports;
          }
          // Called on the watcher thread with a copy and without the lock, so a slow `watch` does
          // not hold up the transfer.
          watch(copy);
        }
        std::this_thread::sleep_for(10ms);
      }
    });
    io.run();
    second.join();
    watcher.join();
  }
  return result;
}

FileDownload job(std::string url, fs::path dest, base::CancelFlag cancel = {}) {
  FileDownload j;
  j.url = std::move(url);
  j.destination = std::move(dest);
  j.cancel = std::move(cancel);
  return j;
}

// What lies at the part path before the download: nothing, an empty file, the first 1000 bytes of
// the body, or a folder.
enum class Part { Absent, Empty, Prefix, Folder };

TEST(ModelHubDownload, PartFileAndHubAnswers) {
  const std::string& body = content();
  const size_t n = 1000;
  // The whole file as a 200 although a range was asked for: the prefix must be replaced, not added
  // to.
  const FakeHub::Script ignore_range = [](const RecordedRequest&, const std::string& c) {
    return Reply::text(c);
  };
  const FakeHub::Script status_416 = [](const RecordedRequest&, const std::string&) {
    return Reply::text("", 416);
  };
  const FakeHub::Script status_404 = [](const RecordedRequest&, const std::string&) {
    return Reply::text("Entry not found", 404);
  };
  const FakeHub::Script status_432 = [](const RecordedRequest&, const std::string&) {
    return Reply::text("", 432);
  };
  // Without a Content-Length a plain request learns no total, while a resumed one still gets it
  // from Content-Range.
  const FakeHub::Script chunked = [](const RecordedRequest& r, const std::string& c) {
    Reply reply = range_reply(r, c);
    reply.chunked = true;
    return reply;
  };
  // Starts at 0 whatever was asked: right for a plain request, wrong for a resume at 1000.
  const FakeHub::Script from_zero = [](const RecordedRequest&, const std::string& c) {
    return Reply::text(c, 206).with_header(
        "Content-Range",
        "bytes 0-" + std::to_string(c.size() - 1) + "/" + std::to_string(c.size()));
  };
  const FakeHub::Script from_1000 = [](const RecordedRequest&, const std::string& c) {
    return Reply::text(c.substr(1000), 206)
        .with_header("Content-Range",
                     "bytes 1000-" + std::to_string(c.size() - 1) + "/" + std::to_string(c.size()));
  };
  // The bytes are the right ones, but without the header nothing says where they belong.
  const FakeHub::Script no_content_range = [](const RecordedRequest&, const std::string& c) {
    return Reply::text(c.substr(1000), 206);
  };
  const FakeHub::Script reset = [](const RecordedRequest& r, const std::string& c) {
    Reply reply = range_reply(r, c);
    reply.reset_at = 100000;
    return reply;
  };
  // Half of the remaining 299000 bytes is 149500; with the prefix of 1000 that makes the 150500 in
  // the expected error.
  const FakeHub::Script short_range = [](const RecordedRequest& r, const std::string& c) {
    Reply reply = range_reply(r, c);
    reply.body.resize(reply.body.size() / 2);
    return reply;
  };
  const std::string url_text =
      "/" + std::string(kRepo) + "/resolve/main/" + kFile + "?download=true";

  // Gone covers a part file renamed into place as well as one never created; Deleted means the
  // refused resume removed it. The check below tells only Kept from the other two.
  enum class After { Gone, Kept, Deleted };
  struct Case {
    const char* name;
    Part part;
    const FakeHub::Script* script;
    bool range_sent;
    // Matched as a prefix; "" accepts any text, for a reset whose wording is not fixed here.
    const char* error;  // nullptr: the file is in place
    After part_after;
  };
  const Case cases[] = {
      {"fresh", Part::Absent, nullptr, false, nullptr, After::Gone},
      {"empty part", Part::Empty, nullptr, false, nullptr, After::Gone},
      {"resume", Part::Prefix, nullptr, true, nullptr, After::Gone},
      {"folder part", Part::Folder, nullptr, false, "Is a directory", After::Kept},
      {"200 to a range", Part::Prefix, &ignore_range, true, nullptr, After::Gone},
      {"416 to a range", Part::Prefix, &status_416, true, "resume failed (416); please retry",
       After::Deleted},
      {"416 fresh", Part::Absent, &status_416, false, "HTTP 416 Range Not Satisfiable — ",
       After::Gone},
      {"404", Part::Absent, &status_404, false, "HTTP 404 Not Found — ", After::Gone},
      {"432", Part::Prefix, &status_432, true, "HTTP 432 <unknown status code> — ", After::Kept},
      {"no length", Part::Absent, &chunked, false, nullptr, After::Gone},
      {"resume, no length", Part::Prefix, &chunked, true, nullptr, After::Gone},
      {"206 from elsewhere", Part::Prefix, &from_zero, true,
       "resume failed (Content-Range); please retry", After::Deleted},
      {"206 to a plain request", Part::Absent, &from_zero, false, nullptr, After::Gone},
      {"206 from elsewhere to a plain request", Part::Absent, &from_1000, false,
       "resume failed (Content-Range); please retry", After::Gone},
      {"206 without Content-Range", Part::Prefix, &no_content_range, true,
       "resume failed (Content-Range); please retry", After::Deleted},
      {"206 that covers part of the rest", Part::Prefix, &short_range, true,
       "incomplete download: 150500 of 300000 bytes", After::Kept},
      {"reset mid-body", Part::Absent, &reset, false, "", After::Kept},
  };
  FakeHub hub;
  std::string current;
  hub.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = scratch("table");
    const fs::path dest = dir / "models" / kFile;
    const fs::path part = dir / "models" / "tiny.part";
    fs::create_directories(dest.parent_path());
    if (c.part == Part::Empty) write(part, "");
    if (c.part == Part::Prefix) write(part, body.substr(0, n));
    // A folder has no regular file size, so no range is sent, and the download fails when it opens
    // the path for writing.
    if (c.part == Part::Folder) fs::create_directories(part / "inside");
    hub.serve(kRepo, kFile, body, c.script != nullptr ? *c.script : FakeHub::Script(range_reply));
    // The hub's record runs on through all cases, so each one is judged by its growth: exactly one
    // request, with no silent retry.
    const size_t before = hub.requests().size();

    const std::string url = file_url(hub.base(), kRepo, kFile);
    const Result r = download(job(url, dest));
    const auto requests = hub.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const RecordedRequest& sent = requests.back();
    EXPECT_EQ(sent.target, url_text);
    EXPECT_EQ(sent.header("range").has_value(), c.range_sent);
    if (c.range_sent) {
      EXPECT_EQ(*sent.header("range"), "bytes=1000-");
    }
    if (c.error == nullptr) {
      ASSERT_TRUE(r.outcome) << r.outcome.error();
      EXPECT_TRUE(read(dest) == body);
    } else {
      ASSERT_FALSE(r.outcome);
      EXPECT_TRUE(r.outcome.error().starts_with(c.error)) << r.outcome.error();
      // Matters for the reset case, where the empty prefix above would let "cancelled" pass.
      EXPECT_NE(r.outcome.error(), "cancelled");
      if (std::string_view(c.error).starts_with("HTTP ")) {
        // The address is known only at run time, so the table stops at the dash and the URL is
        // added here.
        EXPECT_EQ(r.outcome.error(), c.error + url);
      }
      EXPECT_FALSE(fs::exists(dest));
    }
    EXPECT_EQ(fs::exists(part), c.part_after == After::Kept);
    if (c.part_after == After::Kept && c.part != Part::Folder && fs::is_regular_file(part)) {
      const std::string kept = read(part);
      // Whatever was kept must be a true prefix of the file, or a later resume would build a
      // corrupt one. Its length may vary.
      EXPECT_TRUE(body.starts_with(kept)) << kept.size();
    }
  }
}

TEST(ModelHubDownload, ProgressCountsTheResumedPrefixAndTheTotal) {
  FakeHub hub;
  const std::string body(8 << 20, 'x');
  hub.serve(kRepo, kFile, body);
  hub.serve(kRepo, "chunked.gguf", body, [](const RecordedRequest& r, const std::string& c) {
    Reply reply = range_reply(r, c);
    reply.chunked = true;
    return reply;
  });
  hub.start();
  const fs::path dir = scratch("progress");
  // 3 MiB of the same letter as the body, so it is a valid prefix of the 8 MiB file.
  write(dir / "tiny.part", std::string(3 << 20, 'x'));
  const Result resumed = download(job(file_url(hub.base(), kRepo, kFile), dir / kFile));
  ASSERT_TRUE(resumed.outcome) << resumed.outcome.error();
  ASSERT_FALSE(resumed.reports.empty());
  // The first report already counts the 3 MiB on disk, and each total is the full 8 MiB, not the 5
  // MiB still to come.
  EXPECT_GE(resumed.reports.front().received, uint64_t{3} << 20);
  for (size_t i = 0; i < resumed.reports.size(); ++i) {
    EXPECT_EQ(resumed.reports[i].total, body.size());
    if (i > 0) {
      // Strictly greater, because a report follows at least one non-empty chunk.
      EXPECT_GT(resumed.reports[i].received, resumed.reports[i - 1].received);
    }
  }
  const Result chunked = download(job(file_url(hub.base(), kRepo, "chunked.gguf"), dir / "c.gguf"));
  ASSERT_TRUE(chunked.outcome) << chunked.outcome.error();
  ASSERT_FALSE(chunked.reports.empty());
  for (const Progress& p : chunked.reports) EXPECT_FALSE(p.total.has_value());
  EXPECT_EQ(fs::file_size(dir / "c.gguf"), body.size());
}

TEST(ModelHubDownload, CancelAndStall) {
  FakeHub hub;
  const std::string& body = content();
  hub.serve(kRepo, "drip.gguf", body, [](const RecordedRequest& r, const std::string& c) {
    Reply reply = range_reply(r, c);
    // 300000 bytes in pieces of 4096 make 74 pieces, about 1.5 seconds at 20 ms each. The body is
    // smaller than kReportStep, so the first report comes from the 100 ms interval, with most of
    // the body still to come.
    reply.slow_piece = 4096;
    reply.slow_gap = 20ms;
    return reply;
  });
  hub.serve(kRepo, "stall.gguf", body, [](const RecordedRequest& r, const std::string& c) {
    Reply reply = range_reply(r, c);
    reply.stall_at = 5000;
    reply.stall_for = 20s;
    return reply;
  });
  hub.start();
  const fs::path dir = scratch("cancel");

  // A cancel while the body drips in: "cancelled", the part file kept, the next try resumes.
  auto flag = base::CancelFlag::make();
  FileDownload drip = job(file_url(hub.base(), kRepo, "drip.gguf"), dir / "drip.gguf", flag);
  const Result cancelled = download(drip, [&](const std::vector<Progress>& reports) {
    // Waiting for a report ensures that some bytes have been written before the cancel.
    if (!reports.empty()) flag.cancel();
  });
  ASSERT_FALSE(cancelled.outcome);
  EXPECT_EQ(cancelled.outcome.error(), "cancelled");
  const uint64_t kept = fs::file_size(dir / "drip.part");
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, body.size());
  hub.serve(kRepo, "drip.gguf", body);
  // A new job without the flag, since the old flag is already cancelled.
  const Result again = download(job(drip.url, drip.destination));
  ASSERT_TRUE(again.outcome) << again.outcome.error();
  EXPECT_EQ(*hub.requests().back().header("range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_TRUE(read(dir / "drip.gguf") == body);

  // A cancel during a stall ends it at once.
  auto stall_flag = base::CancelFlag::make();
  FileDownload stall =
      job(file_url(hub.base(), kRepo, "stall.gguf"), dir / "stall.gguf", stall_flag);
  const auto start = std::chrono::steady_clock::now();
  // download() blocks this thread, so the cancel has to come from another one.
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    stall_flag.cancel();
  });
  const Result stalled = download(stall);
  canceller.join();
  ASSERT_FALSE(stalled.outcome);
  EXPECT_EQ(stalled.outcome.error(), "cancelled");
  // Well under the 20 second stall and the default stall time-out of 60 seconds, so neither of
  // those can have ended the download.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // Without a cancel, the stall time-out ends it with the client's text.
  FileDownload timed = job(stall.url, dir / "timed.gguf");
  timed.stall_timeout = 300ms;
  const Result timed_out = download(timed);
  ASSERT_FALSE(timed_out.outcome);
  EXPECT_EQ(timed_out.outcome.error(), "no data moved for 300 ms");
  // The bytes that came before the stall are all in the part file, ready for a resume.
  EXPECT_EQ(fs::file_size(dir / "timed.part"), 5000u);
}

TEST(ModelHubDownload, Redirects) {
  FakeHub hub;
  FakeHub mirror;
  const std::string& body = content();
  mirror.serve(kRepo, kFile, body);
  hub.peer().on("GET", testing::file_path(kRepo, kFile), [&](const RecordedRequest&) {
    // The mirror's address is read when the request arrives, by which time the mirror has been
    // started.
    return Reply::redirect(mirror.base() + testing::file_path(kRepo, kFile));
  });
  hub.peer().on("GET", "/loop",
                [&](const RecordedRequest&) { return Reply::redirect(hub.base() + "/loop"); });
  hub.start();
  mirror.start();
  const fs::path dir = scratch("redirects");
  const Result moved = download(job(file_url(hub.base(), kRepo, kFile), dir / kFile));
  ASSERT_TRUE(moved.outcome) << moved.outcome.error();
  EXPECT_TRUE(read(dir / kFile) == body);

  const Result loop = download(job(hub.base() + "/loop", dir / "loop.gguf"));
  ASSERT_FALSE(loop.outcome);
  EXPECT_NE(loop.outcome.error().find("redirects"), std::string::npos) << loop.outcome.error();
  size_t hops = 0;
  for (const auto& r : hub.requests()) hops += r.path == "/loop";
  // The first request plus the ten redirects that download_file allows.
  EXPECT_EQ(hops, 11u);
}

// Resident memory of this process from Linux's /proc: "VmRSS:   51200 kB" gives 51200, as stoull
// skips the spaces and stops at the unit. 0 when the line cannot be found.
uint64_t resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  }
  return 0;
}

TEST(ModelHubDownload, LargeBodyIsStreamed) {
  FakeHub hub;
  std::string piece(1 << 20, '\0');
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 131);
  hub.peer().on("GET", testing::file_path(kRepo, kFile), [&](const RecordedRequest&) {
    Reply r = Reply::text(piece);
    // One piece of 1 MiB sent 256 times, so the hub, which shares this process, need not hold the
    // 256 MiB body itself.
    r.repeat = 256;
    return r;
  });
  hub.start();
  const fs::path dir = scratch("large");
  const uint64_t before = resident_kib();
  const Result r = download(job(file_url(hub.base(), kRepo, kFile), dir / kFile));
  const uint64_t after = resident_kib();
  ASSERT_TRUE(r.outcome) << r.outcome.error();
  EXPECT_EQ(fs::file_size(dir / kFile), uint64_t{256} << 20);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine keeps freed chunks resident
  // Taking the minimum keeps the unsigned difference at 0 when memory shrank. The limit of 32 MiB
  // is an eighth of the body, so a download that collected the body in memory would exceed it.
  EXPECT_LT(after - std::min(after, before), 32u * 1024) << before << " -> " << after;
#else
  (void)before;
  (void)after;
#endif
}

TEST(ModelHubAddress, BaseAddressRules) {
  EXPECT_EQ(check_hub_base("https://hub.example///").value(), "https://hub.example");
  EXPECT_EQ(check_hub_base("http://127.0.0.1:9/").value(), "http://127.0.0.1:9");
  EXPECT_EQ(check_hub_base("http://localhost:9").value(), "http://localhost:9");
  // Refused are plain http to another machine, a scheme other than https there, and an address
  // without a scheme.
  EXPECT_FALSE(check_hub_base("http://hub.example"));
  EXPECT_FALSE(check_hub_base("ftp://hub.example"));
  EXPECT_FALSE(check_hub_base("hub.example"));
  EXPECT_EQ(file_url("https://h", "o/r", "m.gguf"),
            "https://h/o/r/resolve/main/m.gguf?download=true");
  EXPECT_EQ(part_path("/m/a.gguf"), fs::path("/m/a.part"));
  // A name without an extension gains one instead of having it replaced.
  EXPECT_EQ(part_path("/m/noext"), fs::path("/m/noext.part"));
}

}  // namespace
}  // namespace model_hub
