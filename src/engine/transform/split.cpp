#include "engine/transform/split.h"

#include <algorithm>
#include <cassert>

#include "engine/traffic.h"
#include "engine/transform/levels.h"
#include "engine/transform/pieces.h"
#include "engine/transform/splitsteps.h"
#include "engine/transform/twists.h"
#include "tuning.h"

namespace {

// The radix-3 step over the thirds of x (len 3 third) by the cube roots w1 and w2, in pieces.
void radix3inpieces(u64* x, std::size_t third, const field& f, const kernelconstant& w1, const kernelconstant& w2) {
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  movebytes(traffic::split, 16 * 3 * third);
  sharepass(third, twistrow, [&](std::size_t a, std::size_t b) { kernels.radix3(x + a, b - a, third, view, w1, w2); });
}

// x (len N, values below 4p) := x unweighted, each coefficient raised by bias (below p); values
// below 3p.
void unweight(u64* x, std::size_t length, u64 bias, const field& f) {
  twist(x, length, unweightroot(length, f), f);
  movebytes(traffic::split, 16 * length);
  sharepass(length, 1, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) x[i] += bias;
  });
}

}  // namespace

void loadsplit(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f,
               bool negacyclic) {
  assert(!negacyclic || (length >= twistrow && length % twistrow == 0));
  splitsteps s(length, f, negacyclic, false);
  prepareforward(s, x, length, u, n, balanced);
  const std::size_t distance = s.shape.distance;
  movebytes(traffic::split, (s.chunkwise ? 8 : 16) * length);
  sharepass(distance, splitchunk, [&](std::size_t a, std::size_t b) {
    for (std::size_t at = a; at < b; at += splitchunk) forwardchunk(s, x, at, std::min(splitchunk, b - at));
  });
}

void unsplit(u64* x, std::size_t length, u64 bias, const field& f, bool negacyclic) {
  assert(!negacyclic || (length >= twistrow && length % twistrow == 0 && bias < f.p));
  splitsteps s(length, f, negacyclic, true);
  s.bias = bias;
  const std::size_t distance = s.shape.distance;
  movebytes(traffic::split, 16 * length);
  sharepass(distance, splitchunk, [&](std::size_t a, std::size_t b) {
    for (std::size_t at = a; at < b; at += splitchunk) inversechunk(s, x, at, std::min(splitchunk, b - at));
  });
  if (s.shape.weightapart) unweight(x, length, bias, f);
}

namespace {

// x (len N) := the levels of its forward transform below those loadsplit takes: for 3M each
// third's, for a power of two those of forwardrange below the top.
void belowsplit(u64* x, std::size_t length, const field& f) {
  const std::size_t third = threefold(length) ? length / 3 : length;
  for (std::size_t at = 0; at < length; at += third) forwardrange(x + at, 0, third, f, 1);
}

// x (len N = 3M) := its radix-3 step undone, three times over (see transformkernels::radix3);
// values below 4p.
void inverseradix3(u64* x, std::size_t length, const field& f) {
  radix3inpieces(x, length / 3, f, f.omegasquared, f.omega);
}

}  // namespace

void loadforward(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f) {
  loadsplit(x, length, u, n, balanced, f, false);
  belowsplit(x, length, f);
}

void inversewhole(u64* x, std::size_t length, const field& f) {
  if (!threefold(length)) {
    inverserange(x, 0, length, f);
    return;
  }
  const std::size_t third = length / 3;
  for (int t = 0; t < 3; ++t) {
    inverserange(x + t * third, 0, third, f);
    if (t > 0) twist(x + t * third, third, thirdroot(third, t, true, f), f);
  }
  inverseradix3(x, length, f);
}

void loadnegacyclic(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f) {
  loadsplit(x, length, u, n, balanced, f, true);
  belowsplit(x, length, f);
}

void inversenegacyclic(u64* x, std::size_t length, u64 bias, const field& f) {
  assert(length >= twistrow && length % twistrow == 0 && bias < f.p);
  inversewhole(x, length, f);
  unweight(x, length, bias, f);
}
