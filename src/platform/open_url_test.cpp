/*
 * Starts real programs through open_url and judges them by the files they leave behind. Because
 * open_url returns without waiting for the program, the tests poll for the expected file before
 * checking it. Folder names carry the process id, so that parallel runs do not collide.
 */
#include "platform/open_url.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenUrl, BrowserCommandGetsTheAddressAsOneArgumentWithoutAShell) {
  const fs::path dir =
      fs::temp_directory_path() / ("tavu-open-url-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A shell would split this at the space and the semicolon and run a second touch; as one
  // argument it is a single file name.
  const fs::path whole = dir / "a b; touch injected";
  ASSERT_TRUE(open_url(whole.string(), "touch"));
  // Waits at most 200 times 10 ms, about two seconds.
  for (int i = 0; i < 200 && !fs::exists(whole); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(whole));
  EXPECT_FALSE(fs::exists(dir / "injected"));
  // A relative name given to an injected touch would land in the working directory, which the
  // child inherits.
  EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
  fs::remove_all(dir);
}

// The browser lists its own descriptors into the file named by the address it is given.
TEST(OpenUrl, ChildGetsOnlyStandardDescriptors) {
  const fs::path dir =
      fs::temp_directory_path() / ("tavu-open-url-fds-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path script = dir / "browser";
  {
    std::ofstream out(script);
    // The listing is written under another name and then moved, so the polling below cannot see it
    // half written.
    out << "#!/bin/sh\nls -l /proc/self/fd/ > \"$1.part\"; mv \"$1.part\" \"$1\"\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  // Opened without close-on-exec, as a library might.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);

  const fs::path listing = dir / "fds";
  ASSERT_TRUE(open_url(listing.string(), script.string()));
  for (int i = 0; i < 500 && !fs::exists(listing); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::close(sock);
  ASSERT_TRUE(fs::exists(listing));
  std::ifstream in(listing);
  std::string line;
  std::vector<int> seen;
  while (std::getline(in, line)) {
    const size_t arrow = line.find(" -> ");
    // Lines without an arrow, such as the total that ls prints first, describe no descriptor.
    if (arrow == std::string::npos) continue;
    // In "... 3 -> /proc/9/fd" this finds the space before the 3, so the text between it and the
    // arrow is the number.
    const size_t space = line.rfind(' ', arrow - 1);
    const int fd = std::stoi(line.substr(space + 1, arrow - space - 1));
    const std::string to = line.substr(arrow + 4);
    seen.push_back(fd);
    // Beyond 0, 1 and 2 (the test's own error output may be a pipe) only the directory that ls
    // itself reads.
    if (fd > 2) {
      // Searching backwards from position 0 can match only at the start, so this tests the prefix.
      EXPECT_EQ(to.rfind("/proc/", 0), 0u) << line;
    }
  }
  EXPECT_GE(seen.size(), 3u);
  fs::remove_all(dir);
}

TEST(OpenUrl, ProgramThatCannotStartIsAnError) {
  auto opened = open_url("http://127.0.0.1:1/", "/nonexistent/tavu-browser");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("/nonexistent/tavu-browser"), std::string::npos);
}

}  // namespace
}  // namespace platform
