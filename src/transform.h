// Products of decimal numbers by number-theoretic transforms, exact by construction.
//
// Each limb is one coefficient. The convolution is taken modulo three primes just below 2^50 (four
// for long operands) and put together by the Chinese remainder theorem: a coefficient of the
// product of u (len n) and v (len m) is a sum of at most min(n, m) products of two limbs, so it is
// below min(n, m) (10^19 - 1)^2, and it is exact while that stays below the product of the primes.
#pragma once

#include <cstddef>
#include <functional>

#include "bigblocks.h"
#include "decimal.h"

// The longest shorter operand that three primes carry exactly: floor((p0 p1 p2 - 1) / (10^19 - 1)^2).
// Longer ones take a fourth prime, which carries far more than any length a transform reaches.
constexpr std::size_t threeprimelimit = 14267250;

// The number of primes a product whose shorter operand has shorter limbs takes: 3 or 4.
int primesfor(std::size_t shorter);

// The product of the primes a product of primes primes works modulo, as decimal digits (for tests).
const char* primeproduct(int primes);

// The smallest transform length at least atleast: a power of two, or three times one from 3 * 2^15.
std::size_t transformlength(std::size_t atleast);

// The longest transform: 2^32 coefficients would exceed the primes' roots of unity, and memory runs
// out long before.
constexpr std::size_t maxtransformlength = std::size_t{1} << 31;

// Runs the transforms on threads threads (1 or 2, the default) from now on, sharing those of at
// least sharedfrom coefficients (0: the measured default; tests share small ones too); a second
// thread that cannot start leaves a multiplication on one.
void usetransformthreads(int threads, std::size_t sharedfrom = 0);

// Runs the transform's levels above its cache blocks by columns in ranges of at least length residues
// from now on (0: the measured default, 2^24; tests take short ones down that path too).
void usecolumnsfrom(std::size_t length);

// Runs a here and b on the transform's second thread, when the transform runs on two threads and the
// second runs or can start, otherwise b after a; returns when both are done. Not from within a or
// b, nor during a multiplication on another thread.
void ontwothreads(const std::function<void()>& a, const std::function<void()>& b);

// Starts the transform's second thread running run, detached; throws std::system_error when it
// cannot. Tests replace it to see a second thread that cannot start.
extern void (*transformthreadstart)(const std::function<void()>& run);

// w := u (len n) * v (len m), into n + m limbs; n, m >= 1. w aliases neither; v may be u (a square,
// with one forward transform per prime).
void decmul(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m);

// The product of u (len n) and v (len m), n, m >= 1, as decmul computes it, in the first n + m
// limbs of the block returned, which may hold more: a long product is carried out in the memory of
// the transform's residues rather than in a block beside them. v may be u.
bigblock<declimb> decproduct(const declimb* u, std::size_t n, const declimb* v, std::size_t m);

// w := u (len n) * v (len m) mod (10^(19 length) - 1), into length limbs, fully reduced (below the
// modulus); length = transformlength(length), n, m >= 1 (operands longer than length are folded
// first). w aliases neither; v may be u.
void decmulwrapped(declimb* w, std::size_t length, const declimb* u, std::size_t n, const declimb* v, std::size_t m);

// w := u (len n) * v (len m) by the transform whatever the sizes, modulo primes primes (0: as many
// as the sizes take; more than they take is exact too), for tests of the transform alone.
void decmulbytransform(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m, int primes = 0);
