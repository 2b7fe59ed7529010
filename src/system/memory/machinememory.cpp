#include "system/memory/machinememory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

memorysources machinesources;

namespace {

// The address space each thread beyond the first takes besides the computation's memory: its stack
// (8 MiB by default). A heap arena that malloc cannot reserve for it is not needed: the thread then
// takes the main one.
constexpr std::uint64_t threadspace = std::uint64_t{8} << 20;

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

// The number a limit file holds, or UINT64_MAX for "max", a missing file or anything else.
std::uint64_t limitfile(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return UINT64_MAX;
  std::uint64_t value = 0;
  for (char c : text) {
    if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The least memory limit of file in folder of the mount and in each folder above it up to the mount.
std::uint64_t leastupwards(const std::string& mount, std::string folder, const std::string& file) {
  std::uint64_t least = UINT64_MAX;
  for (;;) {
    least = std::min(least, limitfile(mount + folder + (folder.empty() || folder.back() != '/' ? "/" : "") + file));
    if (folder.empty() || folder == "/") return least;
    const std::size_t slash = folder.find_last_of('/');
    folder = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
  }
}

// The container's memory limit: cgroup v2's memory.max, or v1's memory.limit_in_bytes, of the
// process's group and those above it; UINT64_MAX for none.
std::uint64_t containermemory(const memorysources& sources) {
  std::ifstream in(sources.cgroups);
  std::string line;
  std::uint64_t least = UINT64_MAX;
  while (std::getline(in, line)) {
    // hierarchy-ID:controllers:path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      least = std::min(least, leastupwards(sources.cgroupmount, path, "memory.max"));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      least = std::min(least, leastupwards(sources.cgroupmount + "/memory", path, "memory.limit_in_bytes"));
    }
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

memoryroom memoryfor(int threads, const memorysources& sources) {
  memoryroom room;
  const auto least = [&room](std::uint64_t bytes, const char* what) {
    if (bytes < room.bytes) room = {bytes, what};
  };
  least(physicalmemory(sources.meminfo), "physical memory");
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::uint64_t taken = unusedspace(sources.statm) + threadspace * static_cast<std::uint64_t>(threads > 1 ? threads - 1 : 0);
    least(limit.rlim_cur > taken ? limit.rlim_cur - taken : 0, "the address-space limit");
  }
  least(containermemory(sources), "the container's memory limit");
  return room;
}
