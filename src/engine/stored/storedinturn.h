// Products of stored numbers taken one after another, each in memory whole, with the transfers of
// the ones beside it (the next one's operands read, the one before's result written) on a thread
// of their own while it is taken, so that the disk and the processors work at once: a product of
// the values at points, or its lowest and top pieces, reads and writes about as long as it
// computes.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "engine/stored/storednumbers.h"

// One product: w := u * v, w disjoint from both, v u for a square.
struct storedfactors {
  storedspan w, u, v;
};

// Each w := u * v of products in turn, as storedmul takes it; where every one fits memory with
// room beside it (storedmulbeside), with the transfers beside it. done(i) is told once product i
// is written. Throws scratchfault.
void storedmulinturn(const std::vector<storedfactors>& products, const storedwork& work,
                     const std::function<void(std::size_t)>& done);
