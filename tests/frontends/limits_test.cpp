// The program against the limits a hostile user or a container sets: signals on any thread while
// the temporary file is made, the address-space limit at every thread count, a container's memory
// limit, and a container's share of the processors.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "system/running/threads.h"
#include "test_support.h"

namespace {

// Whether folder holds a file whose name begins with prefix.
bool holdsfile(const std::string& folder, const std::string& prefix) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A signal sent to the process while the temporary file is being made goes to whichever thread
// does not hold it; on every thread count, it removes the file and ends the process by itself.
TEST(Limits, SignalWhileTheTemporaryFileIsMadeLeavesNoFile) {
#if !defined(PHI_SLOWMKSTEMP)
  GTEST_SKIP() << "a statically linked program cannot take a preloaded mkstemp";
#else
  for (const char* threads : {"1", "4", "15"}) {
    SCOPED_TRACE(std::string("-T ") + threads);
    const ScratchFolder folder;
    const std::string target = folder.path() + "/out";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv("LD_PRELOAD", PHI_SLOWMKSTEMP, 1);
      ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
      ::execl(PHI_EXECUTABLE, PHI_EXECUTABLE, "-T", threads, "-o", target.c_str(), "1000000", nullptr);
      ::_exit(127);
    }
    // The file is made, and mkstemp has 1.5 s to go: the signal comes while it does.
    const auto begun = std::chrono::steady_clock::now();
    while (!holdsfile(folder.path(), ".phi-save-") && std::chrono::steady_clock::now() - begun < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(holdsfile(folder.path(), ".phi-save-")) << "the temporary file was never made";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
    EXPECT_EQ(folder.listing(), "");
  }
#endif
}

// How a run of the program ended: its status, or the signal that ended it, and what it wrote.
struct runend {
  int status = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;
  std::string out;  // its first 40 and its last 20 bytes
  std::uint64_t outbytes = 0;
  std::string err;
};

// Runs the program with args in a child that first calls prepare (a limit, a group to join): its
// output is read and measured, standard error kept.
runend runprepared(const std::vector<std::string>& args, const std::function<void()>& prepare) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(err[0]);
    prepare();
    std::vector<char*> argv{const_cast<char*>(PHI_EXECUTABLE)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(PHI_EXECUTABLE, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  runend end;
  char buffer[1 << 16];
  std::string tail;
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    if (end.outbytes < 40) end.out.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(got), 40 - end.outbytes));
    end.outbytes += static_cast<std::uint64_t>(got);
    tail.append(buffer, static_cast<std::size_t>(got));
    if (tail.size() > 20) tail.erase(0, tail.size() - 20);
  }
  end.out += tail;
  end.err = readtoend(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

// Whether a run was refused before any work for want of memory.
bool refused(const runend& end) { return end.status == 1 && end.err.find(" places need about ") != std::string::npos; }

// The listing of phi to 10^8 places, as its first 40 and its last 20 bytes show it, and its length.
void expectlisting(const runend& end) {
  EXPECT_EQ(end.status, 0) << end.err << " (signal " << end.signal << ")";
  EXPECT_EQ(end.err, "");
  EXPECT_EQ(end.outbytes, 100000003u);
  if (end.out.size() != 60) return;
  EXPECT_EQ(end.out.substr(0, 40), fixtureprefix(38));
  // Places 99,999,982 to 10^8, from the GMP program (bench/gmp_phi_reference.c 100000000 | tail -c 20).
  EXPECT_EQ(end.out.substr(40), "8370591318941970031\n");
}

// The smallest limit from lo up to hi (in units, lo refused and hi accepted) under which prepare(limit)
// lets a run of phi args start, every run it lets start checked to finish with the listing.
[[maybe_unused]] std::uint64_t smallestaccepted(std::uint64_t lo, std::uint64_t hi, std::uint64_t resolution,
                                                const std::vector<std::string>& args,
                                                const std::function<void(std::uint64_t)>& prepare) {
  while (hi - lo > resolution) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const runend end = runprepared(args, [&] { prepare(mid); });
    if (refused(end)) {
      lo = mid;
      continue;
    }
    SCOPED_TRACE("accepted under " + std::to_string(mid));
    expectlisting(end);
    hi = mid;
  }
  return hi;
}

// Under the smallest address-space limit (ulimit -v) that the check accepts, at every thread count,
// the run finishes: malloc's arena of each thread, and each thread's stack whatever ulimit -s says,
// are counted or kept from taking the space.
TEST(Limits, SmallestAddressSpaceLimitAcceptedFinishes) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
  for (const char* threads : {"1", "15", "40", "1024"}) {
    SCOPED_TRACE(std::string("-T ") + threads);
    const std::uint64_t limit = smallestaccepted(0, std::uint64_t{64} << 30, std::uint64_t{4} << 20,
                                                 {"-T", threads, "100000000"}, [](std::uint64_t bytes) {
                                                   const rlimit stack{64 << 20, 64 << 20};
                                                   ::setrlimit(RLIMIT_STACK, &stack);
                                                   const rlimit space{bytes, bytes};
                                                   ::setrlimit(RLIMIT_AS, &space);
                                                 });
    EXPECT_GT(limit, std::uint64_t{269} << 20);
  }
#endif
}

// A file to check that could not be read whole beside a computation of as many places, under an
// address-space limit, is refused before it is read, not left to run out of memory.
TEST(Limits, AFileTooLargeToCheckIsRefusedBeforeItIsRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
  const ScratchFolder folder;
  const std::string name = folder.path() + "/large";
  {
    std::ofstream file(name);
    file << "1.6";
  }
  std::filesystem::resize_file(name, std::uint64_t{4} << 30);  // sparse: no disk taken
  const runend end = runprepared({"--check", name}, [] {
    const rlimit space{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &space);
  });
  EXPECT_EQ(end.status, 1) << end.err << " (signal " << end.signal << ")";
  EXPECT_EQ(end.outbytes, 0u);
  EXPECT_EQ(end.err.rfind("phi: checking '" + name + "' needs about ", 0), 0u) << end.err;
  EXPECT_NE(end.err.find("; this process can have "), std::string::npos) << end.err;
  EXPECT_EQ(std::count(end.err.begin(), end.err.end(), '\n'), 1) << end.err;
#endif
}

// A control group of the cgroup v1 controller, made under the test's own group and removed again;
// usable() is false where the test cannot make one (not root, no such hierarchy).
class testgroup {
 public:
  explicit testgroup(const std::string& controller) {
    std::ifstream in("/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
      const std::size_t first = line.find(':');
      const std::size_t second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      if (("," + line.substr(first + 1, second - first - 1) + ",").find("," + controller + ",") == std::string::npos) {
        continue;
      }
      const std::string candidate = "/sys/fs/cgroup/" + controller + line.substr(second + 1) + "/phi-test-" +
                                    std::to_string(::getpid());
      if (::mkdir(candidate.c_str(), 0755) == 0) folder_ = candidate;
    }
  }
  ~testgroup() {
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }
  testgroup(const testgroup&) = delete;
  testgroup& operator=(const testgroup&) = delete;

  bool usable() const { return !folder_.empty(); }

  // Writes text into the group's file name; whether it took it.
  bool set(const std::string& name, const std::string& text) const {
    std::ofstream file(folder_ + "/" + name);
    file << text << std::flush;
    return static_cast<bool>(file);
  }

  // Moves the calling process into the group.
  void join() const { set("cgroup.procs", std::to_string(::getpid())); }

 private:
  std::string folder_;
};

// Under the smallest memory limit of a container that the check accepts, on one thread and on 1024,
// the run finishes rather than being ended by the kernel: each thread's own memory is counted.
TEST(Limits, SmallestContainerLimitAcceptedFinishes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory is more than the estimate counts";
#else
  const testgroup group("memory");
  if (!group.usable()) GTEST_SKIP() << "no cgroup v1 memory group can be made here (root and a memory hierarchy)";
  for (const char* threads : {"1", "1024"}) {
    SCOPED_TRACE(std::string("-T ") + threads);
    const std::uint64_t limit = smallestaccepted(std::uint64_t{200} << 20, std::uint64_t{600} << 20, std::uint64_t{2} << 20,
                                                 {"-T", threads, "100000000"}, [&](std::uint64_t bytes) {
                                                   group.set("memory.limit_in_bytes", std::to_string(bytes));
                                                   group.join();
                                                 });
    EXPECT_GT(limit, std::uint64_t{256} << 20);
  }
#endif
}

// In a container allowed two processors' time, the default takes two threads, as -T 2 does.
TEST(Limits, DefaultThreadsFollowTheProcessorQuota) {
  if (processorsavailable() < 3) GTEST_SKIP() << "the test needs three processors or more to tell";
  const testgroup group("cpu");
  if (!group.usable() || !group.set("cpu.cfs_period_us", "100000") || !group.set("cpu.cfs_quota_us", "200000")) {
    GTEST_SKIP() << "no cgroup v1 cpu group can be made here (root and a cpu hierarchy)";
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    group.join();
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execl(PHI_EXECUTABLE, PHI_EXECUTABLE, "100000000", nullptr);
    ::_exit(127);
  }
  std::size_t most = 0;
  const std::string tasks = "/proc/" + std::to_string(child) + "/task";
  for (int status = 0; ::waitpid(child, &status, WNOHANG) == 0;) {
    std::error_code error;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(tasks, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error)) {
      ++count;
    }
    most = std::max(most, count);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(most, 2u);
  EXPECT_LE(most, 2u) << "the default ran " << most << " threads under a quota of two processors";
}

}  // namespace
