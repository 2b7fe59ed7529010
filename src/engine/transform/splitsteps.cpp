/*
 * Turns an operand's limbs into residues and runs the whole-array steps at either end of a
 * transform, a chunk at a time. A splitsteps carries the shape, twists and kernels that the chunks
 * share. For the forward direction prepareforward must run first, as it sets how the operand is
 * loaded and does whatever cannot be done by chunks; then forwardchunk may take the chunks in any
 * order, since each touches its own positions in every half and third. The inverse needs a
 * splitsteps built with inverse set, whose chunks undo the same steps in reverse.
 */
#include "engine/transform/splitsteps.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "engine/traffic.h"
#include "engine/transform/pieces.h"
#include "engine/transform/split.h"

namespace {

// c_a of the balanced digits of l's u: to be read before x is written where x is u.
u64 carryat(const loading& l, std::size_t a) { return a != 0 && a <= l.n && l.u[a - 1] >= decbase / 2; }

// y[0, b - a) := the residues [a, b) of l, given carry = carryat(l, a) read before.
void loadpart(u64* y, std::size_t a, std::size_t b, const loading& l, u64 carry, const field& f,
              const transformkernels& kernels, const kernelfield& view) {
  const std::size_t limbs = std::min(b, l.n);
  movebytes(traffic::load, 8 * (limbs > a ? limbs - a : 0));
  if (a < limbs) kernels.load(y, l.u + a, limbs - a, l.balanced, carry, limbs == l.n, view);
  // Positions past the operand are zeroed first, so that the folding below can add to them.
  for (std::size_t i = std::max(a, l.n); i < b; ++i) y[i - a] = 0;
  const u64 p = f.p;
  const u64 twop = 2 * p;
  // Limb i + kN folds onto coefficient i, negated for odd k when X^N = -1. With N = 4 and n = 10,
  // k = 1 adds limbs 4 to 7 and k = 2 adds limbs 8 and 9, to coefficients 0 and 1 only.
  for (std::size_t k = 1; k * l.length < l.n; ++k) {
    const declimb* const part = l.u + k * l.length;
    const std::size_t end = std::min(b, l.n - k * l.length);
    const bool minus = l.negacyclic && k % 2 == 1;
    movebytes(traffic::load, 8 * (end > a ? end - a : 0));
    for (std::size_t i = a; i < end; ++i) {
      const u64 z = shoupmul(part[i], 1, f.unitshoup, p);
      // Adding 2p before subtracting z keeps the unsigned value from wrapping; the sum is below
      // 4p, so one subtraction brings it back below 2p for the next part.
      const u64 sum = minus ? y[i - a] + twop - z : y[i - a] + z;
      y[i - a] = sum >= twop ? sum - twop : sum;
    }
  }
}

// x less m where x >= m, for x < 2m < 2^63: without a branch, so that the loops below run in
// vectors.
inline u64 lessonce(u64 x, u64 m) {
  // Where x < m the difference wraps and its top bit is set, which makes the mask add m back: for
  // m = 10, 13 gives 3 and 7 stays 7.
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
    // Both terms are below 2p, so adding 2p keeps the difference positive and below 4p.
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

// The second and last thirds of the chunk at position place (y there) twisted by s's powers.
void twistthirds(const splitsteps& s, u64* y, std::size_t place, std::size_t count) {
  // The first third needs no twist, as its root is w^0 = 1.
  s.kernels.twist(y + s.shape.third, count, s.view, s.twists.second.at(place));
  s.kernels.twist(y + 2 * s.shape.third, count, s.view, s.twists.last.at(place));
}

}  // namespace

// Folding reads limbs from beyond N after the first residues are written, so a folded operand must
// not overlap x; nor may it be balanced.
bool loadable(const u64* x, const loading& l) {
  return l.n >= 1 && (l.n <= l.length || (!l.balanced && l.n <= mostfolded * l.length && !decoverlap(x, l.length, l.u, l.n)));
}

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
    loadpart(x + a, a, b, l, carries[piece], f, kernels, view);
  });
}

splitshape splitshapeof(std::size_t length, bool negacyclic) {
  const bool three = threefold(length);
  const std::size_t third = three ? length / 3 : length;
  const std::size_t distance = third / 2;
  // The upper half's chunks start at distance, so the weighting joins the chunks only where
  // distance is a multiple of twistrow; otherwise it is a pass of its own.
  const bool apart = negacyclic && distance % twistrow != 0;
  return {three, three ? std::size_t{3} : std::size_t{1}, third, distance, negacyclic && !apart, apart};
}

// A twist the shape does not use gets length 0, and its root is not computed.
splittwists::splittwists(const splitshape& shape, std::size_t length, const field& f, bool inverse)
    : weight(shape.weighted ? length : 0,
             !shape.weighted ? 0 : inverse ? unweightroot(length, f) : negacyclicroot(length, f), f),
      second(shape.three ? shape.third : 0, shape.three ? thirdroot(shape.third, 1, inverse, f) : 0, f),
      last(shape.three ? shape.third : 0, shape.three ? thirdroot(shape.third, 2, inverse, f) : 0, f) {}

// The view points into the field's tables, so they must not be extended while this object is in
// use.
splitsteps::splitsteps(std::size_t length, const field& field, bool negacyclic, bool inverse)
    : shape(splitshapeof(length, negacyclic)),
      twists(shape, length, field, inverse),
      f(field),
      kernels(currentkernels()),
      view(viewof(field)),
      negacyclic(negacyclic) {}

void prepareforward(splitsteps& s, u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced) {
  const bool negacyclic = s.negacyclic;
  // An operand within the first third, or the lower half for a power of two, leaves the other
  // inputs of the first step zero, so that step is just a copy. For N = 12, n = 3 fits the third
  // of 4 and copies; n = 5 does not.
  s.copies = !negacyclic && n <= (s.shape.three ? s.shape.third : s.shape.distance);
  s.l = loading{s.copies ? (s.shape.three ? s.shape.third : s.shape.distance) : length, u, n, balanced, negacyclic};
  // A chunk writes positions a half and a third apart, which would destroy limbs that later chunks
  // still have to read if x overlapped u. At distance 0 no chunk would run to load anything.
  s.chunkwise = s.shape.distance > 0 && !s.shape.weightapart && !decoverlap(x, length, u, n);
  assert(loadable(x, s.l));
  // When copying, this fills only the first part; forwardchunk writes the rest.
  if (!s.chunkwise) load(x, s.l, s.f);
  if (s.shape.weightapart) twist(x, length, negacyclicroot(length, s.f), s.f);
}

void forwardchunk(const splitsteps& s, u64* x, std::size_t at, std::size_t count) {
  const splitshape& shape = s.shape;
  const std::size_t third = shape.third;
  const std::size_t distance = shape.distance;
  u64* const y = x + at;
  // The radix-3 step joins positions a third apart within one half, while the top level joins the
  // two halves, so both must be finished before it runs. For N = 12, the chunk at 0 takes 0, 4, 8,
  // then 2, 6, 10.
  for (const bool upper : {false, true}) {
    const std::size_t place = upper ? at + shape.distance : at;
    u64* const z = upper ? y + distance : y;
    for (std::size_t t = 0; s.chunkwise && t < shape.thirds; ++t) {
      const std::size_t start = t * shape.third + place;
      // Parts past the loading's length are left for the copies to fill. Reading the carry this
      // late is sound because chunkwise loading rules out overlap.
      if (start < s.l.length) loadpart(z + t * third, start, start + count, s.l, carryat(s.l, start), s.f, s.kernels, s.view);
    }
    if (shape.weighted) {
      for (std::size_t t = 0; t < shape.thirds; ++t) {
        s.kernels.twist(z + t * third, count, s.view, s.twists.weight.at(t * shape.third + place));
      }
    }
    if (s.copies) {
      // Radix-3 of (a, 0, 0) is a in each third; the thirds' twists still have to follow.
      for (std::size_t t = 1; t < shape.thirds; ++t) std::copy_n(z, count, z + t * third);
    } else if (shape.three) {
      s.kernels.radix3(z, count, third, s.view, s.f.omega, s.f.omegasquared);
    }
    if (shape.three) twistthirds(s, z, place, count);
  }
  if (s.copies && !shape.three) {
    // With a zero upper half, a + 0 and a - 0 are both a.
    std::copy_n(y, count, y + distance);
  } else {
    for (std::size_t t = 0; t < shape.thirds; ++t) unitlevel(y + t * third, distance, count, 2 * s.f.p);
  }
}

// The forward steps run backwards: the top level joins the halves first, then each half is
// untwisted, passed through radix-3 and unweighted. Nothing is divided out here, so the factors 2
// and 3 stay in the result.
void inversechunk(const splitsteps& s, u64* x, std::size_t at, std::size_t count) {
  const splitshape& shape = s.shape;
  const std::size_t third = shape.third;
  const std::size_t distance = shape.distance;
  u64* const y = x + at;
  for (std::size_t t = 0; t < shape.thirds; ++t) inverseunitlevel(y + t * third, distance, count, 2 * s.f.p);
  for (const bool upper : {false, true}) {
    const std::size_t place = upper ? at + shape.distance : at;
    u64* const z = upper ? y + distance : y;
    if (shape.three) {
      twistthirds(s, z, place, count);
      // The cube roots are swapped against forwardchunk, since the inverse of w is w^2.
      s.kernels.radix3(z, count, third, s.view, s.f.omegasquared, s.f.omega);
    }
    if (shape.weighted) {
      for (std::size_t t = 0; t < shape.thirds; ++t) {
        u64* const w = z + t * third;
        s.kernels.twist(w, count, s.view, s.twists.weight.at(t * shape.third + place));
        // The bias is added after the unweighting, or it would be multiplied by the powers as
        // well. Where the weighting runs apart, unsplit adds it instead.
        for (std::size_t i = 0; i < count; ++i) w[i] += s.bias;
      }
    }
  }
}
