#include "platform/open_url.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(OpenUrl, BrowserCommandGetsTheAddressAsOneArgumentWithoutAShell) {
  const fs::path dir =
      fs::temp_directory_path() / ("tavu-open-url-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path whole = dir / "a b; touch injected";
  ASSERT_TRUE(open_url(whole.string(), "touch"));
  for (int i = 0; i < 200 && !fs::exists(whole); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(whole));
  EXPECT_FALSE(fs::exists(dir / "injected"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "injected"));
  fs::remove_all(dir);
}

TEST(OpenUrl, ProgramThatCannotStartIsAnError) {
  auto opened = open_url("http://127.0.0.1:1/", "/nonexistent/tavu-browser");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("/nonexistent/tavu-browser"), std::string::npos);
}

}  // namespace
}  // namespace platform
