/*
 * Checks the machine helpers against the real system, so it needs a shell on the PATH. Memory and
 * cores are tested for plausible values, the huge-page advice for leaving bytes intact, and
 * programs and threads by what they report back. The tests share no state.
 */
#include "platform/machine.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Machine, MemoryAndCores) {
  EXPECT_GT(total_memory_bytes(), 0u);
  std::vector<uint8_t> classes = core_efficiency_classes();
  EXPECT_FALSE(classes.empty());
  // The list has an entry per physical core, so hardware threads bound it from above.
  EXPECT_LE(classes.size(), std::thread::hardware_concurrency());
}

// The advice keeps what the memory holds and leaves it writable, whatever the range: empty,
// smaller than a huge page, unaligned, or over several huge pages.
TEST(Machine, HugePageAdviceKeepsTheBytes) {
  std::vector<char> buffer(size_t{9} << 20);
  // The second term shifts the pattern by one per 4 KiB; without it all pages would be alike and a
  // swapped page would go unnoticed.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<char>(i * 7 + i / 4096);
  const struct {
    size_t offset, size;
  } ranges[] = {{0, 0}, {1, 100}, {4095, 70000}, {12345, size_t{5} << 20}, {0, size_t{9} << 20}};
  for (const auto& r : ranges) {
    prefer_huge_pages(buffer.data() + r.offset, r.size);
    // Two flips write to the range's middle and restore the byte.
    buffer[r.offset + r.size / 2] ^= 1;
    buffer[r.offset + r.size / 2] ^= 1;
  }
  for (size_t i = 0; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], static_cast<char>(i * 7 + i / 4096)) << i;
  }
}

TEST(Machine, RunProgram) {
  auto ok = run_program("sh", {"-c", "printf 'a,b\\n'; exit 3"}, 1024, 5s);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->exit_code, 3);
  EXPECT_EQ(ok->out, "a,b\n");

  auto capped = run_program("sh", {"-c", "yes | head -c 100000"}, 10, 5s);
  ASSERT_TRUE(capped);
  // The cap cuts 100000 bytes to five "y" lines.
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
  // get() waits for the detached thread. The name has exactly 15 bytes, the longest Linux keeps.
  EXPECT_EQ(name.get_future().get(), "quorvel-kv-save");
}

}  // namespace
}  // namespace platform
