// The processors' time a container allows, from control groups' files laid out as the system lays
// them out.
#include "system/running/controlgroups.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

// Each case lays its files in a scratch folder, points a groupsources at them and compares what
// processorquota returns. The quota is time divided by period, rounded up, from one cpu.max in v2
// or from two files in v1.
TEST(ControlGroups, ProcessorQuotaIsTheLeastAlongTheGroupsRoundedUp) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path in the folder, text
    // 0 stands for no limit: no files, max, a quota of -1 or unusable text. A real quota gives at
    // least 1, as 50000 of 100000 is half a processor and rounds up to 1.
    int processors;
  };
  const Case cases[] = {
      {"no control groups", {}, 0},
      {"cgroup v2 without a quota", {{"cgroup", "0::/box\n"}, {"fs/box/cpu.max", "max 100000\n"}}, 0},
      {"cgroup v2, two processors' time", {{"cgroup", "0::/box\n"}, {"fs/box/cpu.max", "200000 100000\n"}}, 2},
      {"cgroup v2, one and a half, rounded up", {{"cgroup", "0::/box\n"}, {"fs/box/cpu.max", "150000 100000\n"}}, 2},
      {"cgroup v2, the least of a group above",
       {{"cgroup", "0::/box/inner\n"}, {"fs/box/cpu.max", "300000 100000\n"}, {"fs/box/inner/cpu.max", "max 100000\n"}},
       3},
      {"cgroup v2 at the root of its namespace", {{"cgroup", "0::/\n"}, {"fs/cpu.max", "50000 100000\n"}}, 1},
      {"cgroup v1 under the controllers' names",
       {{"cgroup", "4:cpu,cpuacct:/box\n3:memory:/box\n"},
        {"fs/cpu,cpuacct/box/cpu.cfs_quota_us", "250000\n"},
        {"fs/cpu,cpuacct/box/cpu.cfs_period_us", "100000\n"}},
       3},
      {"cgroup v1 under the controller's name",
       {{"cgroup", "1:cpu:/box\n"}, {"fs/cpu/box/cpu.cfs_quota_us", "400000\n"}, {"fs/cpu/box/cpu.cfs_period_us", "100000\n"}},
       4},
      {"cgroup v1 without a quota",
       {{"cgroup", "1:cpu:/box\n"}, {"fs/cpu/box/cpu.cfs_quota_us", "-1\n"}, {"fs/cpu/box/cpu.cfs_period_us", "100000\n"}},
       0},
      {"a quota file that holds nothing usable", {{"cgroup", "0::/box\n"}, {"fs/box/cpu.max", "lots 0\n"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so that files laid for one cannot set the quota of the next.
    const ScratchFolder folder;
    for (const auto& [path, text] : c.files) {
      const std::string at = folder.path() + "/" + path;
      std::filesystem::create_directories(std::filesystem::path(at).parent_path());
      // The unnamed stream is closed at the end of this statement, so the text is in the file
      // before processorquota reads it.
      std::ofstream(at) << text;
    }
    groupsources sources;
    // Set even where the case lays no such file, which is how the first case shows a system
    // without control groups.
    sources.cgroups = folder.path() + "/cgroup";
    sources.cgroupmount = folder.path() + "/fs";
    EXPECT_EQ(processorquota(sources), c.processors);
  }
}

}  // namespace
