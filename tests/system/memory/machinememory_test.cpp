// The memory a process may have: physical memory, a container's limit and the address-space limit,
// from files laid out as the system lays them out.
#include "system/memory/machinememory.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "system/running/threads.h"
#include "test_support.h"

namespace {

// Writes text into the file path, making its folders.
void lay(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// Sources in folder: meminfo, cgroup and the mount "fs", each present only when laid.
memorysources sourcesin(const std::string& folder) {
  memorysources sources;
  sources.meminfo = folder + "/meminfo";
  sources.groups.cgroups = folder + "/cgroup";
  sources.groups.cgroupmount = folder + "/fs";
  sources.statm = folder + "/statm";
  return sources;
}

TEST(MachineMemory, TheLeastLimitAndWhatSetsIt) {
  // No --memory of a command line run before in the same process.
  holdmemory(UINT64_MAX, "--memory");
  const std::string meminfo = "MemFree:         1000 kB\nMemTotal:        4000000 kB\nMemAvailable: 3000 kB\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path in the folder, text
    std::uint64_t bytes;
    std::string limitedby;
  };
  const Case cases[] = {
      {"physical memory alone", {{"meminfo", meminfo}}, 4096000000, "physical memory"},
      {"no cgroup memory limit", {{"meminfo", meminfo}, {"cgroup", "0::/box\n"}, {"fs/box/memory.max", "max\n"}},
       4096000000, "physical memory"},
      {"cgroup v2 limit", {{"meminfo", meminfo}, {"cgroup", "0::/box\n"}, {"fs/box/memory.max", "1000000000\n"}},
       1000000000, "the container's memory limit"},
      {"cgroup v2 limit of a group above",
       {{"meminfo", meminfo},
        {"cgroup", "0::/box/inner\n"},
        {"fs/box/memory.max", "500000000\n"},
        {"fs/box/inner/memory.max", "max\n"}},
       500000000, "the container's memory limit"},
      {"cgroup v2 at the root of its namespace",
       {{"meminfo", meminfo}, {"cgroup", "0::/\n"}, {"fs/memory.max", "700000000\n"}}, 700000000,
       "the container's memory limit"},
      {"cgroup v1 limit",
       {{"meminfo", meminfo},
        {"cgroup", "5:cpu,cpuacct:/box\n4:memory:/box\n"},
        {"fs/memory/box/memory.limit_in_bytes", "600000000\n"}},
       600000000, "the container's memory limit"},
      {"cgroup v1 without a limit",
       {{"meminfo", meminfo},
        {"cgroup", "4:memory:/box\n"},
        {"fs/memory/box/memory.limit_in_bytes", "9223372036854771712\n"}},
       4096000000, "physical memory"},
      {"a limit above physical memory",
       {{"meminfo", meminfo}, {"cgroup", "0::/box\n"}, {"fs/box/memory.max", "8000000000\n"}}, 4096000000,
       "physical memory"},
      {"nothing readable", {}, UINT64_MAX, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchFolder folder;
    for (const auto& [path, text] : c.files) lay(folder.path() + "/" + path, text);
    const memoryroom room = memoryfor(1, sourcesin(folder.path()));
    EXPECT_EQ(room.bytes, c.bytes);
    EXPECT_EQ(room.limitedby, c.limitedby);
  }
}

// Under an address-space limit the room is what it leaves beyond what is mapped now and not in
// memory, less each further thread's stack and what the system keeps beside it (under 1 MiB).
TEST(MachineMemory, AddressSpaceLimitLeavesWhatIsNotMapped) {
  // No --memory of a command line run before in the same process.
  holdmemory(UINT64_MAX, "--memory");
  const ScratchFolder folder;
  lay(folder.path() + "/meminfo", "MemTotal: 400000000 kB\n");
  lay(folder.path() + "/statm", "25600 100 50 1 0 20 0\n");  // 100 MiB mapped, 0.4 MiB of it in memory
  const int status = inchild([&] {
    const rlimit limit{std::uint64_t{1} << 30, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    const memoryroom one = memoryfor(1, sourcesin(folder.path()));
    const memoryroom three = memoryfor(3, sourcesin(folder.path()));
    const bool right = one.bytes == (std::uint64_t{1} << 30) - 25500 * std::uint64_t{4096} &&
                       one.limitedby == "the address-space limit" &&
                       one.bytes - three.bytes >= 2 * threadstack &&
                       one.bytes - three.bytes < 2 * (threadstack + (std::uint64_t{1} << 20));
    return right ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace
