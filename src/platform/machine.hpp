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
