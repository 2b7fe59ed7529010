// The process's control groups, where a container sets the memory and the processors' time it may
// use: cgroup v2's unified hierarchy and cgroup v1's hierarchies of one controller each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where the process's control groups are described and mounted: the system's files, or a test's.
struct groupsources {
  std::string cgroups = "/proc/self/cgroup";   // the process's control groups
  std::string cgroupmount = "/sys/fs/cgroup";  // where their files are mounted
};

// The folders of the process's groups, its own first and then each above it up to its hierarchy's
// mount: in cgroup v2's hierarchy when v1controller is empty, or otherwise in each of cgroup v1's
// hierarchies whose controllers include v1controller, mounted at the mount's folder named after
// them ("memory", "cpu,cpuacct") or after the controller alone. Each ends with a slash.
std::vector<std::string> groupfolders(const groupsources& sources, const std::string& v1controller);

// The whole number that the file at path holds, or UINT64_MAX for "max", a missing file or anything
// else.
std::uint64_t groupnumber(const std::string& path);

// The processors' time that the process's groups allow it, as whole processors rounded up: the
// least along its groups of cgroup v2's cpu.max and of v1's cpu.cfs_quota_us over
// cpu.cfs_period_us; 0 where none sets a quota.
int processorquota(const groupsources& sources);
