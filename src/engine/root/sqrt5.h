// The square root of five in base 10^19 by Newton's iteration on the decimal transform, proven
// before any digit is used.
//
// The root r = floor(sqrt(5) 10^(19 k)) is accepted only when 0 <= 5 10^(38 k) - r^2 <= 2 r, which
// holds for the floor and for nothing else. The difference comes from a wrapped square of r, and
// that it is r^2's difference at all is checked modulo random primes of 61 bits (one, or more for
// long roots), in linear time, so that no fault in the transform, the carries or the machine can
// pass unnoticed except with a chance below 10^-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/numbers/decimal.h"
#include "engine/root/rootkeeper.h"
#include "system/memory/bigblocks.h"
#include "system/running/progress.h"
#include "tuning.h"

// How a root came out: proven, or not, and why not.
enum class rootoutcome {
  proven,    // the check passed
  boundary,  // the last limb could not be told from the guard: the digits decide nothing
  failed,    // the check failed: a fault somewhere in the computation
};

// Faults to force, for tests of the fallbacks.
struct rootfaults {
  bool boundary = false;  // take every last limb as too close to call
  bool corrupt = false;   // change the root's lowest limb before the check
};

// r := floor(sqrt(5) 10^(19 k)) as k + 1 limbs, least significant first (the top one is 2), when the
// outcome is proven; k >= 1. Reports the root and then the check to progress when given.
rootoutcome sqrt5limbs(bigblock<declimb>& r, std::size_t k, const rootfaults& faults = {},
                       rootprogress* progress = nullptr, rootkeeper* keeper = nullptr);

// The lengths of the parts of the state of stage that sqrt5limbs(r, k, ...) hands its keeper (the
// root before its check, Newton's approximation after one of its long steps or within the
// longest); none where it keeps no such stage. The state a keeper gives back must be one, its
// parts of these lengths.
std::vector<std::size_t> stageparts(std::size_t k, std::size_t stage);

// The most limbs of any state sqrt5limbs(r, k, ...) hands its keeper, its parts together.
std::size_t largeststate(std::size_t k);

// Whether r (len k + 1) is 10^e (2L - 10^n) for L = floor(phi 10^n), n = 19 k - e, 0 <= e < 19:
// L is floor(phi 10^n) exactly when r' = 2L - 10^n satisfies r' <= sqrt(5) 10^n < r' + 2, that is
// 0 <= 5 10^(2n) - r'^2 <= 4 r' + 3, and scaled by 10^(2e), 0 <= 5 10^(38 k) - r^2 <= 4 10^e r +
// 3 10^(2e), with r a multiple of 2 10^e as r' is even; proven as checksqrt5 proves a root.
bool checkphilimbs(const declimb* r, std::size_t k, int e);

// Whether r (len k + 1) is floor(sqrt(5) 10^(19 k)): 0 <= 5 10^(38 k) - r^2 <= 2 r, with r^2's low
// half from a wrapped square by the transform and the whole identity checked modulo random primes.
bool checksqrt5(const declimb* r, std::size_t k);

// The most limbs sqrt5limbs takes, ceil(10^15 / 19): past the longest transform its products and
// squares go in pieces (longproducts.h), so that memory and time bound it long before. What this
// bound keeps: every size the program counts (the model's words, at most a few dozen a limb, in
// bytes; the listing's places) stays far within 64 bits, and the check takes at most four random
// primes.
constexpr std::size_t maxrootlimbs = 52631578947369;

// What sqrt5limbs(r, k) takes: the most bytes of big blocks it holds at once, r among them, from a
// model of its blocks step by step.
struct rootfootprint {
  std::uint64_t peakbytes = 0;
};
rootfootprint sqrt5footprint(std::size_t k);

// The most bytes of big blocks newtoninverse(y, k, halvesfrom, ...) holds at once, y among them.
std::uint64_t inversepeakbytes(std::size_t k, std::size_t halvesfrom);

// y := an approximation of 10^(19 k) / sqrt(5) as k limbs, within 2 of it; k >= 1. Reports each
// step's precision in limbs to progress when given.
void inversesqrt5(bigblock<declimb>& y, std::size_t k, rootprogress* progress = nullptr);
