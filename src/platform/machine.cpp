/*
 * Asks Linux about memory, processors and huge pages, runs programs under a time limit, and keeps
 * a separate jemalloc arena for ReusedPages. Such an object binds its thread to the arena while it
 * lives and then restores the former one. Each binding restarts the idle time after which a
 * background thread purges the arena's free pages; mutex_ guards the time and the flag that the
 * two sides share.
 */
#include "platform/machine.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// The size of a transparent huge page; 0 when the system has none.
size_t huge_page_size() {
  static const size_t size = [] {
    const auto line = read_line("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
    if (!line) return size_t{0};
    try {
      const unsigned long long n = std::stoull(*line);
      // prefer_huge_pages builds bit masks from this size, which works only for a power of two;
      // another number counts as no huge pages.
      return (n & (n - 1)) == 0 ? static_cast<size_t>(n) : size_t{0};
    } catch (const std::exception&) {
      return size_t{0};
    }
  }();
  return size;
}

// The cpu numbers of a sysfs list such as "0-3,8,10-11".
std::set<int> parse_cpu_list(const std::string& list) {
  std::set<int> cpus;
  size_t start = 0;
  while (start < list.size()) {
    size_t comma = list.find(',', start);
    // For the last part comma is npos, and substr cuts the oversized count at the end of the list.
    std::string part = list.substr(start, comma - start);
    size_t dash = part.find('-');
    try {
      int low = std::stoi(part.substr(0, dash));
      int high = dash == std::string::npos ? low : std::stoi(part.substr(dash + 1));
      // Takes at most 4096 numbers from one range, so a huge upper end cannot keep the loop
      // running.
      for (int cpu = low; cpu <= high && cpu - low < 4096; ++cpu) cpus.insert(cpu);
    } catch (...) {
      // One unreadable part empties the whole result, including the numbers already collected.
      return {};
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return cpus;
}

// The store of ReusedPages: an arena of its own in jemalloc, reached through its control call
// when jemalloc is the process's allocator, that never gives back free pages by itself. Its
// thread gives them back once no buffer has been taken for kIdle, and looks again every kIdle
// while the arena holds pages, so that a buffer freed after that still goes back.
class PageStore {
 public:
  static PageStore& get() {
    static PageStore* const store = new PageStore;  // its thread outlives static destruction
    return *store;
  }
  bool available() const { return ctl_ != nullptr; }

  // Binds the calling thread to the arena; the thread's arena before, or none.
  std::optional<unsigned> bind() {
    if (!ctl_) return std::nullopt;
    unsigned previous = 0;
    size_t size = sizeof previous;
    unsigned arena = arena_;
    // One call both reads the thread's former arena and sets the new one.
    if (ctl_("thread.arena", &previous, &size, &arena, sizeof arena) != 0) return std::nullopt;
    {
      // give_back tests holding_ under the same mutex, so the wake-up cannot fall between its test
      // and its wait.
      std::lock_guard lock(mutex_);
      last_taken_ = std::chrono::steady_clock::now();
      holding_ = true;
    }
    wake_.notify_one();
    return previous;
  }
  void unbind(unsigned previous) {
    (void)ctl_("thread.arena", nullptr, nullptr, &previous, sizeof previous);
  }

 private:
  using Ctl = int (*)(const char*, void*, size_t*, void*, size_t);
  static constexpr std::chrono::milliseconds kIdle{1000};

  // ctl_ stays null until the arena is set up, so a failure at an earlier step leaves the store
  // unavailable and bind returns none.
  PageStore() {
    const auto ctl = reinterpret_cast<Ctl>(::dlsym(RTLD_DEFAULT, "mallctl"));
    if (!ctl) return;
    unsigned arena = 0;
    size_t size = sizeof arena;
    if (ctl("arenas.create", &arena, &size, nullptr, 0) != 0) return;
    const std::string prefix = "arena." + std::to_string(arena);
    // A decay time of -1 turns off jemalloc's own timed purging of dirty pages, leaving it to
    // give_back.
    ssize_t never = -1;
    if (ctl((prefix + ".dirty_decay_ms").c_str(), nullptr, nullptr, &never, sizeof never) != 0) {
      return;
    }
    purge_ = prefix + ".purge";
    active_ = "stats.arenas." + std::to_string(arena) + ".pactive";
    dirty_ = "stats.arenas." + std::to_string(arena) + ".pdirty";
    arena_ = arena;
    // Set before the thread starts, because give_back calls through it, and cleared again when no
    // thread can be started.
    ctl_ = ctl;
    if (!start_named_thread("tavu-pages", [this] { give_back(); })) ctl_ = nullptr;
  }

  // The arena still holds pages, taken or free; false when the allocator keeps no count (the next
  // buffer taken then starts the count of idle time again).
  bool holds_pages() const {
    // jemalloc's statistics are a snapshot that a write to epoch refreshes; without it the counts
    // read below would be stale.
    uint64_t epoch = 1;
    size_t epoch_size = sizeof epoch;
    size_t active = 0, dirty = 0, size = sizeof(size_t);
    if (ctl_("epoch", &epoch, &epoch_size, &epoch, sizeof epoch) != 0 ||
        ctl_(active_.c_str(), &active, &size, nullptr, 0) != 0 ||
        ctl_(dirty_.c_str(), &dirty, &size, nullptr, 0) != 0) {
      return false;
    }
    return active + dirty > 0;
  }

  // Sleeps until a buffer has been taken, then until kIdle has passed since the latest one: with
  // buffers taken at 0 ms and 400 ms it purges at about 1400 ms, not 1000 ms.
  void give_back() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return holding_; });
      const auto due = last_taken_ + kIdle;
      if (std::chrono::steady_clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      // Unlocked during the purge, so that a thread in bind does not have to wait for it.
      lock.unlock();
      (void)ctl_(purge_.c_str(), nullptr, nullptr, nullptr, 0);
      const bool more = holds_pages();
      // bind may have run meanwhile, so the idle time is tested again; after a fresh binding,
      // holding_ and the new time are left as they are.
      lock.lock();
      // A buffer still taken goes back a while after it is freed.
      if (last_taken_ + kIdle <= std::chrono::steady_clock::now()) {
        if (more) {
          last_taken_ = std::chrono::steady_clock::now();
        } else {
          holding_ = false;
        }
      }
    }
  }

  Ctl ctl_ = nullptr;
  unsigned arena_ = 0;
  std::string purge_, active_, dirty_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::chrono::steady_clock::time_point last_taken_{};
  bool holding_ = false;
};

}  // namespace

ReusedPages::ReusedPages() {
  if (auto previous = PageStore::get().bind()) {
    previous_ = *previous;
    bound_ = true;
  }
}

// Must run on the thread that made the object, since it is the calling thread whose arena is set
// back.
ReusedPages::~ReusedPages() {
  if (bound_) PageStore::get().unbind(previous_);
}

bool ReusedPages::available() { return PageStore::get().available(); }

uint64_t total_memory_bytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes; widening it first keeps the product in 64 bits.
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

void run_only_when_idle() {
#if defined(SCHED_IDLE)
  // SCHED_IDLE accepts no priority but 0.
  const sched_param param{};
  (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &param);
#endif
}

void prefer_huge_pages(void* data, size_t size) {
#if defined(MADV_HUGEPAGE)
  const size_t page = huge_page_size();
  if (page == 0) return;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  // Rounds the start up and the end down, so that only pages wholly inside the buffer are advised.
  // With 2 MiB pages, a buffer from 3 MiB to 9 MiB gives 4 MiB to 8 MiB; one that holds no whole
  // page gives first >= last and no call.
  const uintptr_t first = (begin + page - 1) & ~(page - 1);
  const uintptr_t last = (begin + size) & ~(page - 1);
  // Advice only: a system that refuses it faults the pages in as before.
  if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// Gives one class per physical core, ordered by its lowest cpu number. Performance cpus 0-3 with
// two threads per core and efficient cpus 4-5 with one give {1, 1, 0, 0}; a processor that is not
// hybrid gives zeros only.
std::vector<uint8_t> core_efficiency_classes() {
  // Hybrid Intel processors list their performance cores under cpu_core and their efficient
  // cores under cpu_atom.
  std::set<int> performance;
  if (auto list = read_line("/sys/devices/cpu_core/cpus")) performance = parse_cpu_list(*list);
  bool hybrid = fs::exists("/sys/devices/cpu_atom/cpus");

  std::vector<uint8_t> classes;
  std::set<std::pair<std::string, std::string>> seen;  // (package, core) per physical core
  std::error_code ec;
  std::set<int> cpus;
  for (const auto& entry : fs::directory_iterator("/sys/devices/system/cpu", ec)) {
    std::string name = entry.path().filename().string();
    // Keeps names such as cpu0 and cpu12 and drops neighbours such as cpufreq and cpuidle.
    if (name.size() > 3 && name.starts_with("cpu") &&
        name.find_first_not_of("0123456789", 3) == std::string::npos) {
      cpus.insert(std::stoi(name.substr(3)));
    }
  }
  for (int cpu : cpus) {
    fs::path topology =
        fs::path("/sys/devices/system/cpu") / ("cpu" + std::to_string(cpu)) / "topology";
    auto package = read_line(topology / "physical_package_id");
    auto core = read_line(topology / "core_id");
    if (!package || !core) continue;
    // A second hardware thread of a core already counted adds no class.
    if (!seen.insert({*package, *core}).second) continue;
    classes.push_back(hybrid && performance.count(cpu) ? 1 : 0);
  }
  return classes;
}

std::optional<ProgramOutput> run_program(const std::string& program,
                                         const std::vector<std::string>& args, size_t output_cap,
                                         std::chrono::milliseconds time_limit) {
  int pipe_fds[2];
  // O_CLOEXEC keeps programs started meanwhile by other threads from inheriting the pipe; the copy
  // that dup2 makes as descriptor 1 does not carry the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  // The parent's write end is closed by now; while it was open, the read below could never see the
  // end of the output.
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }

  ProgramOutput result;
  bool killed = false;
  auto deadline = std::chrono::steady_clock::now() + time_limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that timed out goes back to the deadline test above, which kills the program.
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output beyond the cap is still read but dropped, so the program does not block on a full
    // pipe. With a cap of 5000, a second full read of 4096 bytes adds 904. The size never passes
    // the cap, so the subtraction cannot wrap.
    size_t room = output_cap - result.out.size();
    result.out.append(buffer, std::min(room, static_cast<size_t>(n)));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // Also reached after a kill, so that the ended child does not remain as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (killed || !WIFEXITED(status)) return std::nullopt;
  result.exit_code = WEXITSTATUS(status);
  return result;
}

bool start_named_thread(const std::string& name, std::function<void()> fn) {
  try {
    // Linux takes thread names of at most 15 bytes and refuses longer ones, hence the cut. The
    // thread is detached, so whatever fn uses must outlive it, and an exception leaving fn ends
    // the process.
    std::thread thread([name, fn = std::move(fn)] {
      ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
      fn();
    });
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace platform
