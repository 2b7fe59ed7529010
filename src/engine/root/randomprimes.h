// The random primes the checks of a root take their identities modulo.
#pragma once

#include <cstddef>
#include <cstdint>

// Prime i of those drawn uniformly and on their own from those between 2^60 and 2^61, from the
// system's random source, once for the process; i below checkprimes(n) of the longest root.
std::uint64_t randomprime(int i);

// How many of those primes a root of n limbs is checked modulo: a false identity passes with a
// chance below 10^-8.
int checkprimes(std::size_t n);
