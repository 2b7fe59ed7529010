// The bytes the passes over whole arrays read and write, phase by phase: a model of the memory's
// traffic, counted where the program is built with PHI_TRAFFIC (cmake -DPHI_TRAFFIC=ON, the build
// of bench/traffic.py), which prints the counts on standard error at the end of the process. In
// any other build nothing is counted and the calls cost nothing.
//
// Each pass counts what it streams: the arrays it reads and those it writes, whole, whether or not
// the caches hold them; a step that runs in the cache on what a pass before it left there (the
// levels in a column group's buffer, or within a cache block) counts nothing of its own.
#pragma once

#include <cstdint>

enum class traffic {
  load,           // limbs read into residues
  split,          // the steps over a transform's whole array before and after its ranges, twists
  columns,        // the levels above the cache blocks, by column groups: each range in and out
  levels,         // the same levels as passes over the range, one for each pass
  cacheblocks,    // the cache blocks' levels, twists and pointwise products: each range in and out
  recombination,  // residues into limbs, with their carries
  linear,         // the passes over limbs between products (sums, copies, halving, the check's)
  text,           // limbs into digits
};
constexpr int trafficphases = 8;

#if defined(PHI_TRAFFIC)
// bytes more moved in phase.
void movebytes(traffic phase, std::uint64_t bytes);
#else
inline void movebytes(traffic, std::uint64_t) {}
#endif
