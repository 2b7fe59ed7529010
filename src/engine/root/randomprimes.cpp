#include "engine/root/randomprimes.h"

#include <gmp.h>

#include <cassert>
#include <chrono>
#include <exception>
#include <mutex>
#include <random>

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

}  // namespace

// A fault cannot know them either way, and drawing one costs more than a small root: each is drawn
// once.
std::uint64_t randomprime(int i) {
  static std::once_flag drawing[mostcheckprimes];
  static std::uint64_t drawn[mostcheckprimes];
  assert(i >= 0 && i < mostcheckprimes);
  std::call_once(drawing[i], [i] { drawn[i] = drawprime(); });
  return drawn[i];
}

// A false identity leaves a non-zero difference of fewer than 2 64 n bits,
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

