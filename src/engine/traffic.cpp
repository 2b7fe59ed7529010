#include "engine/traffic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<std::uint64_t> moved[trafficphases];

const char* const phasenames[trafficphases] = {"load", "split", "columns", "levels", "cacheblocks", "recombination",
                                               "linear", "text"};

// Prints the bytes of every phase on standard error, one line: "phi: bytes moved: load N, ...".
void report() {
  std::fprintf(stderr, "phi: bytes moved:");
  for (int i = 0; i < trafficphases; ++i) {
    std::fprintf(stderr, "%s %s %llu", i == 0 ? "" : ",", phasenames[i], static_cast<unsigned long long>(moved[i].load()));
  }
  std::fprintf(stderr, "\n");
}

const bool reporting = std::atexit(report) == 0;

}  // namespace

void movebytes(traffic phase, std::uint64_t bytes) {
  static_cast<void>(reporting);
  moved[static_cast<int>(phase)].fetch_add(bytes, std::memory_order_relaxed);
}
