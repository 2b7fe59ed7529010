// How far a long computation has got, for a progress display.
#pragma once

#include <atomic>
#include <cstdint>

// How far a long computation has got, for a progress display: the phase and done out of total
// units of it. Written by the engine and the front ends, read by any thread.
struct rootprogress {
  enum phasekind { root, check, writing };
  std::atomic<int> phase{root};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{1};
};

// Starts phase p of progress (when given) with total units, none done.
void startphase(rootprogress* progress, rootprogress::phasekind p, std::uint64_t total);
