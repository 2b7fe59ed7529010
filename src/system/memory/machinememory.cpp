#include "system/memory/machinememory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "system/memory/bigblocks.h"
#include "system/running/controlgroups.h"
#include "system/running/threads.h"

memorysources machinesources;

namespace {

// The hold on what memoryfor reports, and what set it.
std::uint64_t heldbytes = UINT64_MAX;
std::string heldby;

// The address space each thread beyond the first takes besides the computation's memory: its stack
// and, within 64 KiB, its guard page and the records the system keeps for it. Under an
// address-space limit every thread allocates from the one heap (see bigblocks.cpp), which reserves
// no arena of its own for any.
constexpr std::uint64_t threadspace = threadstack + (std::uint64_t{64} << 10);

// The memory each thread beyond the first holds however little it computes, which physical memory
// and a container's limit count: its stack's pages in use, the system's records of it (a kernel
// stack of 16 KiB, a page of its page tables) and its first allocations. Measure: the smallest
// memory.limit_in_bytes of a cgroup v1 group under which phi -T 1024 100000000 finishes, less that
// of -T 1, over 1023 (20 KiB here), and memory.max_usage_in_bytes likewise (up to 47 KiB).
constexpr std::uint64_t threadresident = std::uint64_t{48} << 10;

// The value of the line of meminfo that starts with "MemTotal:", in bytes; UINT64_MAX without one.
std::uint64_t physicalmemory(const std::string& meminfo) {
  std::ifstream in(meminfo);
  std::string key;
  std::uint64_t kilobytes = 0;
  while (in >> key) {
    if (key == "MemTotal:" && in >> kilobytes) return kilobytes * 1024;
    in.ignore(1 << 20, '\n');
  }
  return UINT64_MAX;
}

// The container's memory limit: cgroup v2's memory.max, or v1's memory.limit_in_bytes, of the
// process's group and those above it; UINT64_MAX for none.
std::uint64_t containermemory(const groupsources& sources) {
  std::uint64_t least = UINT64_MAX;
  for (const std::string& folder : groupfolders(sources, "")) least = std::min(least, groupnumber(folder + "memory.max"));
  for (const std::string& folder : groupfolders(sources, "memory")) {
    least = std::min(least, groupnumber(folder + "memory.limit_in_bytes"));
  }
  return least;
}

// The address space mapped now and not in memory (libraries' unused parts, reservations), from
// statm's first two figures; 0 when they cannot be read. What is in memory the process's own peak
// counts already.
std::uint64_t unusedspace(const std::string& statm) {
  std::ifstream in(statm);
  std::uint64_t pages = 0;
  std::uint64_t resident = 0;
  if (!(in >> pages >> resident) || resident > pages) return 0;
  return (pages - resident) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

void holdmemory(std::uint64_t bytes, const std::string& by) {
  heldbytes = bytes;
  heldby = by;
}

memoryroom memoryfor(int threads, const memorysources& sources) {
  memoryroom room;
  const auto least = [&room](std::uint64_t bytes, const char* what) {
    if (bytes < room.bytes) room = {bytes, what};
  };
  // bytes less taken, none where they are unknown.
  const auto less = [](std::uint64_t bytes, std::uint64_t taken) {
    return bytes == UINT64_MAX ? bytes : bytes > taken ? bytes - taken : 0;
  };
  const auto further = static_cast<std::uint64_t>(threads > 1 ? threads - 1 : 0);
  least(less(physicalmemory(sources.meminfo), threadresident * further), "physical memory");
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    reserveregion();
    least(less(limit.rlim_cur, unusedspace(sources.statm) + threadspace * further), "the address-space limit");
  }
  least(less(containermemory(sources.groups), threadresident * further), "the container's memory limit");
  if (heldbytes < room.bytes) room = {heldbytes, heldby};
  return room;
}
