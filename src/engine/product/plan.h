// How a product is taken: on how many primes, its limbs as they are or balanced, on which
// transform length, whole or by halves, shared between threads or not. The products and the
// footprint model ask the same functions here, so that the model follows every decision.
#pragma once

#include <cstddef>

#include "engine/kernels/transformkernels.h"
#include "engine/transform/split.h"

#include "tuning.h"

// The longest shorter operand that three primes carry exactly with the limbs as they are:
// floor((P - 1) / (10^19 - 1)^2).
constexpr std::size_t plainthreeprimelimit = 14267250;

// The longest shorter operand that three primes carry exactly in balanced form: floor(4 beta /
// 10^38) - 3. Longer ones take a fourth prime, which carries far more than any length a transform
// reaches.
constexpr std::size_t threeprimelimit = 28534498;

// The longest shorter operand that three primes taken in turn carry in balanced form: floor(4 beta /
// 10^38) - 3 as above, with the lower bias of biasinturn(3), under which each coefficient stays
// below 29P / 32, as the recombination in turn asks. The halves of products and squares take three
// primes in turn up to it, as the halves of the longest, 3 2^23, do, and four beyond.
constexpr std::size_t threeinturnlimit = 25859388;

// How a product is taken: on primes primes (0: as the sizes take it), its operands' limbs as they
// are or, on three primes only, in balanced form.
struct transformplan {
  int primes = 0;
  bool balanced = false;
};

// The plan for a product whose shorter operand has shorter limbs: three primes on the limbs as they
// are up to plainthreeprimelimit, in balanced form up to threeprimelimit, and four primes beyond.
// Balanced digits cost more to load, so shorter operands keep their limbs.
transformplan planfor(std::size_t shorter);

// The product of the primes a product of primes primes works modulo, as decimal digits (for tests).
const char* primeproduct(int primes);

// The smallest transform length at least atleast: a power of two, or three times one from 3 * 2^16
// (whose thirds are two cache blocks).
std::size_t transformlength(std::size_t atleast);

// The longest transform: 2^32 coefficients would exceed the primes' roots of unity, and memory runs
// out long before.
constexpr std::size_t maxtransformlength = std::size_t{1} << 31;

// The longest transform products run on now: maxtransformlength, or what a test set with
// uselongesttransform. Longer products are taken in pieces that each fit it (see longproducts.h).
std::size_t longesttransform();

// Whether u (len n) * v (len m) is taken whole: by the schoolbook method, or on one transform of
// at most longesttransform coefficients.
bool fitsonetransform(std::size_t n, std::size_t m);

// The transform length from which products and wrapped squares go by halves where their caller names
// none: halveslengthfrom, or what a test set with usehalvesfrom.
std::size_t halvesfromnow();

// Whether a transform of length shares its work between threads.
bool sharestransform(std::size_t length);

// The pieces the carries of count positions run in when shared (see sharedpieces), of 8 positions
// at the least.
std::size_t carrypieces(std::size_t count);

// The primes that a product or square by halves takes in turn where the shorter operand, or the
// half's length where that is less, has shorter limbs: three up to threeinturnlimit, four beyond
// (and from fourprimesfrom on, which tests lower).
int inturnprimes(std::size_t shorter);

// Whether a product on a transform of length is taken as two of half the length, taking products
// by halves from transforms of halvesfrom on.
bool byhalves(std::size_t length, std::size_t halvesfrom);

// Whether decsquarewrapped takes u (len n) squared modulo 10^(19 L) - 1 in turn into one block (see
// squareinturn): by halves where byhalves(L, halvesfrom), and whole where the sizes take four
// primes; the operand up to mostfolded times the length of the part (L or its half).
bool squaresinturn(std::size_t length, std::size_t n, std::size_t halvesfrom);

// Whether decproduct takes u (len n) * v (len m) as two products of half the length (see
// productbyhalves), taking products by halves from transforms of halvesfrom on.
bool productbyhalvesfits(std::size_t n, std::size_t m, std::size_t halvesfrom);

// The shortest transform a wrapped or negacyclic product runs on: a negacyclic transform's weighting
// takes whole rows of a twist's powers. The halves of products, and the squares in turn, take parts
// of at least this length.
constexpr std::size_t leastwrappedlength = twistrow;

// Whether a wrapped or negacyclic product of operands of n and m limbs on a transform of length L
// is the schoolbook product of the operands (folded first where longer), folded: where the shorter
// of n, m and L has fewer than basecaseproduct limbs, or L is below leastwrappedlength.
bool wrappedbyschoolbook(std::size_t length, std::size_t n, std::size_t m);

// Whether a wrapped square of u (len n, n > L) modulo 10^(19 L) - 1 on primes primes takes its
// operand in turn on four primes, folded as it is loaded, rather than folded first.
bool foldsasloaded(std::size_t length, std::size_t n, int primes);

// Whether halvesinturn takes the first half of a product on a transform of length h by halves again:
// where half of h is a transform length. They cost little: their transforms come to those of the
// one they replace, and their recombination too; only the join and the folds are more.
bool quartersinturn(std::size_t half);
