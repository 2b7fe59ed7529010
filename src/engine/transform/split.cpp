#include "engine/transform/split.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "engine/traffic.h"
#include "engine/transform/levels.h"
#include "engine/transform/pieces.h"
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

// A load, x (len N) := u (len n) mod p, its limbs as they are or, when balanced, its balanced
// digits, zero beyond n; values below 2p. With c_i = [u_(i - 1) >= 10^19 / 2] (c_0 = 0), balanced
// digit i < n - 1 is u_i + c_i - 10^19 c_(i + 1), in [-10^19 / 2, 10^19 / 2], and the top one
// u_(n - 1) + c_(n - 1), in [0, 10^19]: no carry runs further than one limb, so that the digits
// come independently.
// Limbs as they are may run past N (n <= mostfolded N, x apart from u): limb i + kN is then added
// to x_i, negated for odd k when negacyclic, as X^N is -1 there and 1 otherwise.
struct loading {
  std::size_t length;
  const declimb* u;
  std::size_t n;
  bool balanced;
  bool negacyclic;
};

// c_a of the balanced digits of l's u: to be read before x is written where x is u.
u64 carryat(const loading& l, std::size_t a) { return a != 0 && a <= l.n && l.u[a - 1] >= decbase / 2; }

// x[a, b) := the residues [a, b) of l, given carry = carryat(l, a) read before.
void loadpart(u64* x, std::size_t a, std::size_t b, const loading& l, u64 carry, const field& f,
              const transformkernels& kernels, const kernelfield& view) {
  const std::size_t limbs = std::min(b, l.n);
  movebytes(traffic::load, 8 * (limbs > a ? limbs - a : 0));
  if (a < limbs) kernels.load(x + a, l.u + a, limbs - a, l.balanced, carry, limbs == l.n, view);
  for (std::size_t i = std::max(a, l.n); i < b; ++i) x[i] = 0;
  const u64 p = f.p;
  const u64 twop = 2 * p;
  for (std::size_t k = 1; k * l.length < l.n; ++k) {
    const declimb* const part = l.u + k * l.length;
    const std::size_t end = std::min(b, l.n - k * l.length);
    const bool minus = l.negacyclic && k % 2 == 1;
    movebytes(traffic::load, 8 * (end > a ? end - a : 0));
    for (std::size_t i = a; i < end; ++i) {
      const u64 y = shoupmul(part[i], 1, f.unitshoup, p);
      const u64 sum = minus ? x[i] + twop - y : x[i] + y;
      x[i] = sum >= twop ? sum - twop : sum;
    }
  }
}

// Whether l may be loaded into x (len l.length), which asserts check.
[[maybe_unused]] bool loadable(const u64* x, const loading& l) {
  return l.n >= 1 && (l.n <= l.length || (!l.balanced && l.n <= mostfolded * l.length && !decoverlap(x, l.length, l.u, l.n)));
}

// x := the residues of l, in pieces on the threads.
void load(u64* x, const loading& l, const field& f) {
  assert(loadable(x, l));
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  // Each piece's first c_i, read before any piece writes: x may be u itself.
  const std::vector<std::size_t> starts = piecestarts(l.length, 1);
  std::vector<u64> carries(starts.size(), 0);
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) carries[i] = carryat(l, starts[i]);
  movebytes(traffic::load, 8 * l.length);
  sharepieces(starts, [&](std::size_t piece, std::size_t a, std::size_t b) {
    loadpart(x, a, b, l, carries[piece], f, kernels, view);
  });
}

// x less m where x >= m, for x < 2m < 2^63: without a branch, so that the loops below run in
// vectors.
inline u64 lessonce(u64 x, u64 m) {
  const u64 less = x - m;
  return less + (m & (0 - (less >> 63)));
}

// (x_i, x_(i + distance)) := (x_i + x_(i + distance), x_i - x_(i + distance)) for i < n, a level of
// root 1; values below 4p in and out.
void unitlevel(u64* x, std::size_t distance, std::size_t n, u64 twop) {
  for (std::size_t i = 0; i < n; ++i) {
    const u64 u = lessonce(x[i], twop);
    const u64 v = lessonce(x[i + distance], twop);
    x[i] = u + v;
    x[i + distance] = u - v + twop;
  }
}

// That level undone, twice: values below 2p in and out.
void inverseunitlevel(u64* x, std::size_t distance, std::size_t n, u64 twop) {
  for (std::size_t i = 0; i < n; ++i) {
    const u64 u = x[i];
    const u64 v = x[i + distance];
    x[i] = lessonce(u + v, twop);
    x[i + distance] = lessonce(u - v + twop, twop);
  }
}

// What loadsplit and unsplit take of a transform of length N: its thirds (3 for 3M, else 1, the
// whole), each third's length and its top level's distance, and whether the weighting runs chunk by
// chunk or, where the chunks would not start at whole rows of its powers, as a pass of its own
// (short negacyclic transforms, where it stays in the cache).
struct splitshape {
  bool three;
  std::size_t thirds;
  std::size_t third;
  std::size_t distance;
  bool weighted;     // chunk by chunk
  bool weightapart;  // as a pass of its own
};

splitshape splitshapeof(std::size_t length, bool negacyclic) {
  const bool three = threefold(length);
  const std::size_t third = three ? length / 3 : length;
  const std::size_t distance = third / 2;
  const bool apart = negacyclic && distance % twistrow != 0;
  return {three, three ? std::size_t{3} : std::size_t{1}, third, distance, negacyclic && !apart, apart};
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

// The powers of the twists of the steps over the whole array: the weighting's, where it runs chunk
// by chunk, and the thirds' of 3M; those that undo them when inverse.
struct splittwists {
  twistpowers weight;
  twistpowers second;
  twistpowers last;

  splittwists(const splitshape& shape, std::size_t length, const field& f, bool inverse)
      : weight(shape.weighted ? length : 0,
               !shape.weighted ? 0 : inverse ? unweightroot(length, f) : negacyclicroot(length, f), f),
        second(shape.three ? shape.third : 0, shape.three ? thirdroot(shape.third, 1, inverse, f) : 0, f),
        last(shape.three ? shape.third : 0, shape.three ? thirdroot(shape.third, 2, inverse, f) : 0, f) {}
};

// The second and last thirds of x (len 3 third) twisted at [place, place + count) by t's powers.
void twistthirds(u64* x, std::size_t place, std::size_t count, std::size_t third, const splittwists& t,
                 const transformkernels& kernels, const kernelfield& view) {
  kernels.twist(x + third + place, count, view, t.second.at(place));
  kernels.twist(x + 2 * third + place, count, view, t.last.at(place));
}

}  // namespace

void loadsplit(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f,
               bool negacyclic) {
  assert(!negacyclic || (length >= twistrow && length % twistrow == 0));
  const splitshape shape = splitshapeof(length, negacyclic);
  const std::size_t third = shape.third;
  const std::size_t distance = shape.distance;
  // Where u lies in the first third (or, for a power of two, the first part of the top level),
  // whose partners are zero, the first level copies it.
  const std::size_t part = shape.three ? third : distance;
  const bool copies = !negacyclic && n <= part;
  const loading l{copies ? part : length, u, n, balanced, negacyclic};
  // Each chunk is loaded as the pass reaches it, rather than the whole array in a pass of its own
  // before, where x is apart from u (whose limbs it would otherwise overwrite before the carries
  // into the next chunks are read), no weighting runs over the whole array first, and there is a
  // pass (N > 1).
  const bool chunkwise = distance > 0 && !shape.weightapart && !decoverlap(x, length, u, n);
  assert(loadable(x, l));
  if (!chunkwise) load(x, l, f);
  movebytes(traffic::split, (chunkwise ? 8 : 16) * length);
  if (shape.weightapart) twist(x, length, negacyclicroot(length, f), f);
  const splittwists twists(shape, length, f, false);
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  const u64 twop = 2 * f.p;
  sharepass(distance, splitchunk, [&](std::size_t a, std::size_t b) {
    for (std::size_t at = a; at < b; at += splitchunk) {
      const std::size_t count = std::min(splitchunk, b - at);
      for (const std::size_t place : {at, at + distance}) {
        for (std::size_t t = 0; chunkwise && t < shape.thirds; ++t) {
          const std::size_t start = t * third + place;
          if (start < l.length) loadpart(x, start, start + count, l, carryat(l, start), f, kernels, view);
        }
        if (shape.weighted) {
          for (std::size_t t = 0; t < shape.thirds; ++t) {
            kernels.twist(x + t * third + place, count, view, twists.weight.at(t * third + place));
          }
        }
        if (copies) {
          for (std::size_t t = 1; t < shape.thirds; ++t) std::copy_n(x + place, count, x + t * third + place);
        } else if (shape.three) {
          kernels.radix3(x + place, count, third, view, f.omega, f.omegasquared);
        }
        if (shape.three) twistthirds(x, place, count, third, twists, kernels, view);
      }
      if (copies && !shape.three) {
        std::copy_n(x + at, count, x + distance + at);
      } else {
        for (std::size_t t = 0; t < shape.thirds; ++t) unitlevel(x + t * third + at, distance, count, twop);
      }
    }
  });
}

void unsplit(u64* x, std::size_t length, u64 bias, const field& f, bool negacyclic) {
  assert(!negacyclic || (length >= twistrow && length % twistrow == 0 && bias < f.p));
  const splitshape shape = splitshapeof(length, negacyclic);
  const std::size_t third = shape.third;
  const std::size_t distance = shape.distance;
  const splittwists twists(shape, length, f, true);
  movebytes(traffic::split, 16 * length);
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  const u64 twop = 2 * f.p;
  sharepass(distance, splitchunk, [&](std::size_t a, std::size_t b) {
    for (std::size_t at = a; at < b; at += splitchunk) {
      const std::size_t count = std::min(splitchunk, b - at);
      for (std::size_t t = 0; t < shape.thirds; ++t) inverseunitlevel(x + t * third + at, distance, count, twop);
      for (const std::size_t place : {at, at + distance}) {
        if (shape.three) {
          twistthirds(x, place, count, third, twists, kernels, view);
          kernels.radix3(x + place, count, third, view, f.omegasquared, f.omega);
        }
        if (shape.weighted) {
          for (std::size_t t = 0; t < shape.thirds; ++t) {
            u64* const y = x + t * third + place;
            kernels.twist(y, count, view, twists.weight.at(t * third + place));
            for (std::size_t i = 0; i < count; ++i) y[i] += bias;
          }
        }
      }
    }
  });
  if (shape.weightapart) unweight(x, length, bias, f);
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
