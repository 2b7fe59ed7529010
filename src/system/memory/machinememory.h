// The memory a process may have: physical memory, its address-space limit and its container's
// memory limit, whichever is least; read before a long run so that a run that cannot fit is refused
// before any work.
#pragma once

#include <cstdint>
#include <string>

#include "system/running/controlgroups.h"

// Where the figures are read: the system's files, or a test's.
struct memorysources {
  std::string meminfo = "/proc/meminfo";   // MemTotal: physical memory
  groupsources groups;                     // the process's control groups
  std::string statm = "/proc/self/statm";  // the address space mapped now and in memory, in pages
};

// The files the process's limits are read from; tests point it at their own.
extern memorysources machinesources;

// The least of the limits on a process's memory, and what sets it.
struct memoryroom {
  std::uint64_t bytes = UINT64_MAX;  // UINT64_MAX where nothing could be read
  // "physical memory", "the address-space limit", "the container's memory limit", or a hold's name
  std::string limitedby;
};

// Holds what memoryfor reports to bytes from now on where the limits leave more, named by (as
// "--memory"); UINT64_MAX lifts the hold.
void holdmemory(std::uint64_t bytes, const std::string& by);

// The memory a process running threads threads at its peak (the main one's included) may have, all
// it holds counted: the least of the limits, the address space less what is mapped now but not in
// memory and the stacks of the threads beyond the first; and the hold, where there is one.
memoryroom memoryfor(int threads, const memorysources& sources = machinesources);
