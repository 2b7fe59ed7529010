#include "engine/root/newton.h"

#include <gmp.h>

#include <algorithm>
#include <cassert>
#include <vector>

#include "engine/numbers/sharedpasses.h"
#include "engine/product/products.h"
#include "engine/root/difference.h"
#include "engine/root/sqrt5.h"
#include "tuning.h"

namespace {

// y := floor(10^(19 k) / sqrt(5)) as k limbs, by GMP; for the first few limbs.
void startinverse(bigblock<declimb>& y, std::size_t k) {
  mpz_t value;
  mpz_init(value);
  mpz_ui_pow_ui(value, 10, 38 * k);
  mpz_fdiv_q_ui(value, value, 5);
  mpz_sqrt(value, value);
  y = bigblock<declimb>(k);
  for (std::size_t i = 0; i < k; ++i) y[i] = mpz_fdiv_q_ui(value, value, decbase);
  assert(mpz_sgn(value) == 0);
  mpz_clear(value);
}

// E = B^(2k) - 5 Y^2 for Newton's y (len k): |E| (len k + 1) and whether E is negative, as a word.
struct newtonerror {
  bigblock<declimb> e;
  declimb negative = 0;
};

// One step of Newton's iteration for a = 1/sqrt(5), from y (len k) to the y' (len next) that follows
// it, k < next <= 2k - 1, its square and product by halves on transforms of halvesfrom on: the error
// E of y from the square (errorof), then y' from E's product with y (grownby).
//
// With y = Y / B^k (B = 10^19) and e = 1 - 5 y^2, the step is y' = y + y e / 2. Writing
// y = a (1 + d), e = -2d - d^2 and y' = a (1 - 3 d^2 / 2 - d^3 / 2): the exact step leaves a
// relative error of about 3 d^2 / 2. If |Y - a B^k| <= 2, then |d| <= 2 / (a B^k) and that error
// is below 1.5 (4 / a) B^(-2k) <= 13.5 B^(next - 2k) <= 13.5 / B units of B^(-next); the step's
// one truncation adds less than one unit, so |Y' - a B^next| < 2 again.
//
// E = B^(2k) - 5 Y^2 is below 10 B^k in magnitude (|e| <= 2|d| + d^2 <= 9 B^-k), so it is known
// from 5 Y^2 modulo any M above 20 B^k alone: that of modulusfor(k + 2), above B^(k + 1), which
// takes the wrapped square, of half the length, with at most a small low part.
// Y' = Y B^(next - k) + Y E / (2 B^(3k - next)), the quotient truncated towards zero, where the
// product leaves out the lowest d = min(2k - 1 - next, its length - 1) limbs of Y and of |E|: with
// Y_h = floor(Y / B^d) and E_h = floor(|E| / B^d), Y |E| - Y_h E_h B^(2d) lies in [0, B^d (|E| + Y)),
// below 10.5 B^(k + d), which moves the quotient by less than 5.3 B^(next + d - 2k) <= 5.3 / B, so
// that |Y' - a B^next| < 2 still.
// The error of y (len k), a step's first half.
newtonerror errorof(const bigblock<declimb>& y, std::size_t k, std::size_t halvesfrom) {
  const squaremodulus modulus = modulusfor(k + 2);
  const std::size_t elimbs = modulus.length + modulus.low;  // at least k + 2
  // |E| < 10 B^k: its k + 1 limbs, out of the square's residues, which would otherwise stay beside
  // the product's.
  newtonerror error{bigblock<declimb>(k + 1), 0};
  bigblock<declimb> residues = differencemod(modulus, y.data(), k, 5, 1, 2 * k, halvesfrom);
  // A negative E stands as M less its magnitude, with its top limb nonzero.
  error.negative = residues[elimbs - 1] != 0 ? 1 : 0;
  if (error.negative != 0) negatebelow(residues.data(), modulus);
  assert(std::all_of(residues.data() + k + 1, residues.data() + elimbs, [](declimb limb) { return limb == 0; }));
  deccopyshared(error.e.data(), residues.data(), k + 1);
  return error;
}

// The y' (len next) that y (len k) and its error give, a step's second half; the error's limbs go
// once the product has them, and once keeper, when given, has settled.
bigblock<declimb> grownby(const bigblock<declimb>& y, std::size_t k, std::size_t next, newtonerror& error,
                          std::size_t halvesfrom, rootkeeper* keeper) {
  assert(y.size() == k && k < next && next <= 2 * k - 1 && error.e.size() == k + 1);
  const bigblock<declimb>& e = error.e;
  std::size_t elength = k + 1;
  while (elength > 1 && e[elength - 1] == 0) --elength;
  const std::size_t dropped = std::min(2 * k - 1 - next, elength - 1);
  const std::size_t plength = k + elength - 2 * dropped;
  bigblock<declimb> product = decproduct(y.data() + dropped, k - dropped, e.data() + dropped, elength - dropped, halvesfrom);
  // E goes once it is kept.
  if (keeper != nullptr) keeper->settle();
  error.e = bigblock<declimb>();
  const std::size_t shift = 3 * k - next - 2 * dropped;
  const std::size_t clength = plength > shift ? std::min(plength - shift, next) : 0;
  declimb* correction = product.data() + shift;
  if (clength > 0) dechalveshared(correction, correction, plength - shift);
  bigblock<declimb> grown(next);
  deczeroshared(grown.data(), next - k);
  deccopyshared(grown.data() + (next - k), y.data(), k);
  if (clength > 0) {
    assertnocarry(error.negative != 0 ? decsubshared(grown.data(), grown.data(), next, correction, clength)
                                      : decaddshared(grown.data(), grown.data(), next, correction, clength));
  }
  return grown;
}

// The coefficients a Newton step from k to next transforms: two transforms for the square (and two
// for its low part), three for the product, whose length is at most 2 (next + 1 - k) as the step
// leaves out 2k - 1 - next limbs of each of its operands.
std::size_t stepcost(std::size_t k, std::size_t next) {
  const squaremodulus modulus = modulusfor(k + 2);
  const std::size_t low = modulus.low == 0 ? 0 : transformlength(2 * modulus.low);
  return 2 * (modulus.length + low) + 3 * transformlength(2 * (next + 1 - k));
}

}  // namespace

std::size_t startfor(std::size_t next) {
  const std::size_t least = (next + 2) / 2;
  const std::size_t shorter = shorterlength(transformlength(2 * (next + 1 - least)));
  if (shorter / 2 >= next + 1 - least) return least;
  const std::size_t start = next + 1 - shorter / 2;
  const bool worth =
      start - least <= next / 16 && start < next && 16 * stepcost(start, next) <= 15 * stepcost(least, next);
  return worth ? start : least;
}

std::vector<std::size_t> scheduleof(std::size_t k) {
  std::vector<std::size_t> schedule{k};
  while (schedule.back() > 2) schedule.push_back(startfor(schedule.back()));
  return schedule;
}

namespace {

// Whether the step to schedule[i] of a root of k limbs is kept when it ends: the steps from a
// sixteenth of the root on but the last, whose root is kept instead; those below take less than a
// tenth of its time.
bool keptafter(std::size_t k, const std::vector<std::size_t>& schedule, std::size_t i) {
  return 16 * schedule[i] >= k && i > 0 && i + 1 < schedule.size();
}

// Whether the step to schedule[i] is kept within, once its square is taken: the steps from a
// quarter of the root on, each half of which takes a tenth of its time or more.
bool keptwithin(std::size_t k, const std::vector<std::size_t>& schedule, std::size_t i) {
  return 4 * schedule[i] >= k && i + 1 < schedule.size();
}

}  // namespace

std::vector<std::size_t> stepparts(std::size_t k, std::size_t stage) {
  const std::vector<std::size_t> schedule = scheduleof(k);
  const std::size_t precision = ismidstep(stage) ? midstepto(stage) : stage;
  const auto at = std::find(schedule.begin(), schedule.end(), precision);
  if (at == schedule.end()) return {};
  const auto i = static_cast<std::size_t>(at - schedule.begin());
  if (ismidstep(stage)) {
    if (!keptwithin(k, schedule, i)) return {};
    return {schedule[i + 1], schedule[i + 1] + 1, 1};
  }
  if (!keptafter(k, schedule, i)) return {};
  return {precision};
}

void newtoninverse(bigblock<declimb>& y, std::size_t k, std::size_t halvesfrom, rootprogress* progress,
                   rootkeeper* keeper) {
  assert(k >= 1);
  const std::vector<std::size_t> schedule = scheduleof(k);
  std::size_t from = schedule.size() - 1;
  // A kept state: y after a step, or y and its error within the step that follows it.
  newtonerror kepterror;
  const std::size_t stage = keeper == nullptr ? 0 : keeper->state.stage;
  std::vector<bigblock<declimb>>* const parts = keeper == nullptr ? nullptr : &keeper->state.parts;
  // The root's own stages are sqrt5limbs's; a state of Newton's has the parts stepparts gives it.
  if (stage != 0 && stage != rootstage) {
    const std::size_t precision = ismidstep(stage) ? midstepto(stage) : stage;
    from = static_cast<std::size_t>(std::find(schedule.begin(), schedule.end(), precision) - schedule.begin());
    assert(from < schedule.size() && parts->size() == stepparts(k, stage).size());
    assert((*parts)[0].size() == schedule[from + (ismidstep(stage) ? 1 : 0)]);
    y = std::move((*parts)[0]);
    if (ismidstep(stage)) {
      kepterror.e = std::move((*parts)[1]);
      kepterror.negative = (*parts)[2][0];
      ++from;
    }
  } else {
    startinverse(y, schedule.back());
  }
  if (keeper != nullptr) keeper->state = rootstate();
  if (progress != nullptr) progress->done = schedule[from];
  for (std::size_t i = from; i-- > 0;) {
    const std::size_t before = schedule[i + 1];
    newtonerror error = kepterror.e.size() != 0 ? std::move(kepterror) : errorof(y, before, halvesfrom);
    if (keeper != nullptr && keptwithin(k, schedule, i)) {
      keeper->keep(midstep(schedule[i]), {{y.data(), before}, {error.e.data(), before + 1}, {&error.negative, 1}});
    }
    bigblock<declimb> grown = grownby(y, before, schedule[i], error, halvesfrom, keeper);
    // y is kept while the step runs, and goes once it is kept.
    if (keeper != nullptr) keeper->settle();
    y = std::move(grown);
    if (progress != nullptr) progress->done = schedule[i];
    if (keeper != nullptr && keptafter(k, schedule, i)) keeper->keep(schedule[i], {{y.data(), y.size()}});
  }
}

void inversesqrt5(bigblock<declimb>& y, std::size_t k, rootprogress* progress) {
  newtoninverse(y, k, halvesfromnow(), progress);
}

std::size_t roothalvesfor(std::size_t k) {
  const std::size_t lastproduct = transformlength(2 * (k + 2 - startfor(k + 1)));
  return std::min(halvesfromnow(), std::max(roothalvesfrom, std::min(modulusfor(k + 2).length, lastproduct)));
}
