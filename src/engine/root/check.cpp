#include "engine/root/sqrt5.h"

#include <cassert>
#include <functional>

#include "engine/numbers/sharedpasses.h"
#include "engine/root/difference.h"
#include "engine/root/newton.h"
#include "engine/root/randomprimes.h"

namespace {

// Whether D = 5 B^(2k) - r^2, for r (len k + 1), lies in [0, b] for a bound b below
// 10^(19 (k + 2)) that within decides on D's k + 2 lowest limbs, and is r^2's difference at all.
// D comes from its residue modulo M > 10^(19 (k + 2)) (modulusfor): where D is in [0, b], the
// residue is D itself; where it is not, a residue that within takes is not D, and the identity
// modulo a random prime tells.
// within may change the limbs it is given: the identity is taken first.
bool checkdifference(const declimb* r, std::size_t k, const std::function<bool(declimb*)>& within) {
  const std::size_t n = k + 1;
  const squaremodulus modulus = modulusfor(k + 2);
  const std::size_t limbs = modulus.length + modulus.low;  // at least n + 1
  bigblock<declimb> difference = differencemod(modulus, r, n, 1, 5, 2 * k, roothalvesfor(k));
  for (std::size_t i = n + 1; i < limbs; ++i) {
    if (difference[i] != 0) return false;
  }
  // That the residue is r^2's difference at all: r^2 = 5 B^(2k) - D modulo random primes q.
  for (int i = 0; i < checkprimes(n); ++i) {
    const std::uint64_t q = randomprime(i);
    const std::uint64_t rmod = decmodshared(r, n, q);
    const std::uint64_t dmod = decmodshared(difference.data(), limbs, q);
    const divider modq = makedivider(q);
    const std::uint64_t xmod = mulmod(5, powmod(decbase % q, 2 * k, modq), modq);
    if (mulmod(rmod, rmod, modq) != (xmod + q - dmod) % q) return false;
  }
  return within(difference.data());
}

}  // namespace

bool checksqrt5(const declimb* r, std::size_t k) {
  // For the true root, 0 <= D <= 2r < 10^(19 (k + 1)).
  return checkdifference(r, k, [&](declimb* difference) { return deccmptwice(difference, r, k + 1) <= 0; });
}

bool checkphilimbs(const declimb* r, std::size_t k, int e) {
  assert(e >= 0 && e < decdigits);
  declimb power = 1;
  for (int i = 0; i < e; ++i) power *= 10;
  // r' = 2L - 10^n is even, and r its multiple by 10^e: no other r is a listing's.
  if (r[0] % (2 * power) != 0) return false;
  // 3 10^(2e), in two limbs.
  declimb three[2] = {0, 0};
  if (2 * e < decdigits) {
    three[0] = 3 * power * power;
  } else {
    declimb above = 3;
    for (int i = 0; i < 2 * e - decdigits; ++i) above *= 10;
    three[1] = above;
  }
  // D <= 4 10^e r + 3 10^(2e): D less 4 10^e r in D's own limbs, where no block beside them is
  // held; negative, or at most 3 10^(2e).
  return checkdifference(r, k, [&](declimb* difference) {
    const declimb borrow = decsubmul1shared(difference, r, k + 1, 4 * power);
    if (decsub1(difference + k + 1, difference + k + 1, 1, borrow) != 0) return true;
    for (std::size_t i = 2; i < k + 2; ++i) {
      if (difference[i] != 0) return false;
    }
    return deccmp(difference, three, 2) <= 0;
  });
}
