// Facts about the machine and the programs on it: memory, processor cores, running a tool and
// reading what it prints, and named background threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Total physical memory in bytes; 0 when the system does not say.
uint64_t total_memory_bytes();

// Asks the system to back the whole huge pages inside [data, data + size), memory the caller
// owns and is about to fill, with huge pages as they are first written: a buffer of many
// megabytes then takes a page fault per huge page instead of one per 4 KiB. Nothing where the
// system offers no such advice.
void prefer_huge_pages(void* data, size_t size);

// Lets the calling thread run only when the processors have nothing else to do: for background
// work, such as writing a file, that requests must not wait behind. Nothing where the system
// has no such class of threads.
void run_only_when_idle();

// While one is alive, the calling thread's allocations come from a store that keeps the pages of
// what is freed back into it: for a buffer of many megabytes made again and again, such as a large
// answer written per request, the next one is then written into pages already in place instead of
// fresh ones that the system must first clear and map a fault at a time. The store gives its free
// pages back to the system once no buffer has been taken from it for about a second. Hold one only
// around the allocation itself. Where the allocator has no such store, allocations are as usual.
class ReusedPages {
 public:
  ReusedPages();
  ~ReusedPages();
  ReusedPages(const ReusedPages&) = delete;
  ReusedPages& operator=(const ReusedPages&) = delete;

  // The allocator has the store.
  static bool available();

 private:
  unsigned previous_ = 0;  // the thread's own arena, given back at the end
  bool bound_ = false;
};

// The efficiency class of every physical core (higher is faster), in the system's order; all
// equal when the processor does not mix core types; empty when the topology is unknown.
std::vector<uint8_t> core_efficiency_classes();

struct ProgramOutput {
  int exit_code = 0;
  std::string out;  // standard output, at most the cap
};
// Runs `program` (looked up on the PATH) with `args`, standard input and error closed, and
// collects at most `output_cap` bytes of its standard output. The program is killed when it
// outlives `time_limit`. None when it cannot be started, was killed or did not exit normally.
std::optional<ProgramOutput> run_program(const std::string& program,
                                         const std::vector<std::string>& args, size_t output_cap,
                                         std::chrono::milliseconds time_limit);

// Starts a detached thread with the given name (at most 15 bytes shown by the system) running
// `fn`; false when the thread cannot be started.
bool start_named_thread(const std::string& name, std::function<void()> fn);

}  // namespace platform
