#include "engine/root/sqrt5.h"

#include <gmp.h>

#include <cassert>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <random>

#include "engine/numbers/sharedpasses.h"
#include "engine/root/difference.h"
#include "engine/root/newton.h"

namespace {

// 64 bits from the system's random source, or, where it cannot be had, from the clock.
std::uint64_t randombits() {
  try {
    std::random_device source;
    return std::uint64_t{source()} << 32 | source();
  } catch (const std::exception&) {
    return static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()) *
           0x9e3779b97f4a7c15ULL;
  }
}

// A prime drawn uniformly from those between 2^60 and 2^61, from the system's random source.
std::uint64_t drawprime() {
  std::mt19937_64 mix(randombits());
  mpz_t candidate;
  mpz_init(candidate);
  std::uint64_t prime = 0;
  while (prime == 0) {
    const std::uint64_t draw = mix() >> 4;  // 60 bits
    const std::uint64_t odd = (std::uint64_t{1} << 60) | draw | 1;
    mpz_set_ui(candidate, odd);
    if (mpz_probab_prime_p(candidate, 30) != 0) prime = odd;
  }
  mpz_clear(candidate);
  return prime;
}

// The most primes checkprimes asks for, at maxrootlimbs + 1 limbs.
constexpr int mostcheckprimes = 4;

// Prime i < mostcheckprimes of those drawn uniformly and on their own from those between 2^60 and
// 2^61, from the system's random source, once for the process: a fault cannot know them either
// way, and drawing one costs more than a small root.
std::uint64_t randomprime(int i) {
  static std::once_flag drawing[mostcheckprimes];
  static std::uint64_t drawn[mostcheckprimes];
  assert(i >= 0 && i < mostcheckprimes);
  std::call_once(drawing[i], [i] { drawn[i] = drawprime(); });
  return drawn[i];
}

// The random primes a root of n limbs is checked modulo, so that a false identity passes with a
// chance below 10^-8: a false identity leaves a non-zero difference of fewer than 2 64 n bits,
// which fewer than 2.2 n primes above 2^60 divide, out of more than 2.7 10^16 between 2^60 and 2^61
// (from Dusart's bounds on pi(x)); each prime misses it with a chance below 2.2 n / 2.7 10^16, one
// prime enough up to 1.2 10^8 limbs (2.3 10^9 places), two up to 1.2 10^12, four at maxrootlimbs.
int checkprimes(std::size_t n) {
  const double miss = 2.2 * static_cast<double>(n) / 2.7e16;
  int primes = 1;
  for (double chance = miss; chance >= 1e-8; chance *= miss) ++primes;
  assert(primes <= mostcheckprimes);
  return primes;
}

}  // namespace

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
