// Linked with the server's allocator: the store exists only there.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

constexpr size_t kSize = size_t{24} << 20;

// How many of the pages of [data, data + size) are resident.
size_t resident_pages(const char* data, size_t size) {
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t last = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  std::vector<unsigned char> in((last - first) / page);
  if (::mincore(reinterpret_cast<void*>(first), last - first, in.data()) != 0) return 0;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

std::string taken(size_t size) {
  std::string s;
  const ReusedPages pages;
  s.reserve(size);
  return s;
}

// Frees the buffer (a move from an empty string would keep it).
void release(std::string& s) { std::string().swap(s); }

// Waits until none of the pages of [data, data + size) is resident, at most 20 s.
size_t resident_after_waiting(const char* data, size_t size) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (resident_pages(data, size) > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  return resident_pages(data, size);
}

unsigned thread_arena() {
  using Ctl = int (*)(const char*, void*, size_t*, void*, size_t);
  const auto ctl = reinterpret_cast<Ctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
  unsigned arena = 0;
  size_t size = sizeof arena;
  EXPECT_EQ(ctl("thread.arena", &arena, &size, nullptr, 0), 0);
  return arena;
}

// A buffer freed into the store, even by another thread, leaves its pages in place for the next
// one; once none is taken for a while they go back to the system; the thread keeps its own arena.
TEST(ReusedPages, KeepsFreedPagesForTheNextBufferThenGivesThemBack) {
  if (!ReusedPages::available()) GTEST_SKIP() << "the allocator has no store";
  const unsigned own = thread_arena();
  std::string first = taken(kSize);
  EXPECT_EQ(thread_arena(), own);
  first.assign(kSize - 1, 'a');
  const char* const where = first.data();
  std::thread([gone = std::move(first)] {}).join();

  std::string second = taken(kSize);
  const size_t pages = kSize / static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_GE(resident_pages(second.data(), kSize - 1), pages - 2);
  second.assign(kSize - 1, 'b');
  EXPECT_EQ(second, std::string(kSize - 1, 'b'));
  const char* const again = second.data();
  release(second);
  EXPECT_EQ(resident_after_waiting(again, kSize - 1), 0u);
  EXPECT_EQ(resident_pages(where, kSize - 1), 0u);
}

// A buffer still held when the store last gave pages back goes back after it is freed.
TEST(ReusedPages, GivesBackABufferFreedAfterTheStoreWentIdle) {
  if (!ReusedPages::available()) GTEST_SKIP() << "the allocator has no store";
  std::string held = taken(kSize);
  held.assign(kSize - 1, 'c');
  const char* const where = held.data();
  std::this_thread::sleep_for(2500ms);
  EXPECT_GT(resident_pages(where, kSize - 1), 0u);
  release(held);
  EXPECT_EQ(resident_after_waiting(where, kSize - 1), 0u);
}

}  // namespace
}  // namespace platform
