#include "system/running/controlgroups.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace {

// folder (absolute within its hierarchy) and each folder above it, under mount, each with a slash.
void upwards(const std::string& mount, std::string folder, std::vector<std::string>& folders) {
  for (;;) {
    folders.push_back(mount + folder + (folder.empty() || folder.back() != '/' ? "/" : ""));
    if (folder.empty() || folder == "/") return;
    const std::size_t slash = folder.find_last_of('/');
    folder = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
  }
}

// The number text spells in decimal digits, or UINT64_MAX for anything else or more.
std::uint64_t wholenumber(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return UINT64_MAX;
  std::uint64_t value = 0;
  for (char c : text) {
    if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The least of quota / period rounded up over the pairs given, or 0 where none is a quota.
struct leastquota {
  std::uint64_t processors = 0;
  void take(std::uint64_t quota, std::uint64_t period) {
    if (quota == UINT64_MAX || quota == 0 || period == UINT64_MAX || period == 0) return;
    const std::uint64_t whole = (quota + period - 1) / period;
    if (processors == 0 || whole < processors) processors = whole;
  }
};

}  // namespace

std::vector<std::string> groupfolders(const groupsources& sources, const std::string& v1controller) {
  std::ifstream in(sources.cgroups);
  std::string line;
  std::vector<std::string> folders;
  while (std::getline(in, line)) {
    // hierarchy-ID:controllers:path
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (v1controller.empty()) {
      if (controllers.empty()) upwards(sources.cgroupmount, path, folders);
    } else if (("," + controllers + ",").find("," + v1controller + ",") != std::string::npos) {
      // Mounted under the controllers' names, or the controller's alone (a link to it, often).
      const std::string named = sources.cgroupmount + "/" + controllers;
      const bool whole = ::access(named.c_str(), F_OK) == 0;
      upwards(whole ? named : sources.cgroupmount + "/" + v1controller, path, folders);
    }
  }
  return folders;
}

std::uint64_t groupnumber(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  return in >> text ? wholenumber(text) : UINT64_MAX;
}

int processorquota(const groupsources& sources) {
  leastquota least;
  for (const std::string& folder : groupfolders(sources, "")) {
    // "max 100000", or "200000 100000": the quota and the period in microseconds.
    std::ifstream in(folder + "cpu.max");
    std::string quota;
    std::uint64_t period = 0;
    if (in >> quota >> period) least.take(wholenumber(quota), period);
  }
  for (const std::string& folder : groupfolders(sources, "cpu")) {
    // A quota of -1 is none: groupnumber takes it as UINT64_MAX.
    least.take(groupnumber(folder + "cpu.cfs_quota_us"), groupnumber(folder + "cpu.cfs_period_us"));
  }
  return static_cast<int>(std::min<std::uint64_t>(least.processors, 1 << 20));
}
