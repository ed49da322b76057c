#include "platform/machine.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/file_stamp.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Machine, MemoryAndCores) {
  EXPECT_GT(total_memory_bytes(), 0u);
  std::vector<uint8_t> classes = core_efficiency_classes();
  EXPECT_FALSE(classes.empty());
  EXPECT_LE(classes.size(), std::thread::hardware_concurrency());
}

TEST(Machine, RunProgram) {
  auto ok = run_program("sh", {"-c", "printf 'a,b\\n'; exit 3"}, 1024, 5s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->exit_code, 3);
  EXPECT_EQ(ok->out, "a,b\n");

  auto capped = run_program("sh", {"-c", "yes | head -c 100000"}, 10, 5s);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->out, "y\ny\ny\ny\ny\n");

  EXPECT_FALSE(run_program("sh", {"-c", "sleep 5"}, 10, 100ms));  // killed at the limit
  EXPECT_FALSE(run_program("no-such-program-tavu", {}, 10, 1s));
}

TEST(Machine, NamedThread) {
  std::promise<std::string> name;
  ASSERT_TRUE(start_named_thread("quorvel-kv-save", [&] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name.set_value(buffer);
  }));
  EXPECT_EQ(name.get_future().get(), "quorvel-kv-save");
}

TEST(FileStamp, SizeAndTime) {
  auto path = std::filesystem::temp_directory_path() / "tavu_file_stamp_test";
  std::ofstream(path) << "12345";
  auto stamp = file_stamp(path);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size, 5u);
  EXPECT_GT(stamp->mtime_ns, 1'500'000'000'000'000'000u);
  std::filesystem::remove(path);
  EXPECT_FALSE(file_stamp(path));
}

}  // namespace
}  // namespace platform
