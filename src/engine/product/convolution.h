// The convolutions of two operands' residues, one prime at a time or on several: the load, the
// transforms shared out between threads, the pointwise product and the inverse.
#pragma once

#include <cstddef>

#include "engine/numbers/decimal.h"
#include "engine/product/plan.h"
#include "engine/transform/primes.h"

// x (len N) := the convolution of u (len n) and v (len m), cyclic or, when negacyclic, modulo X^N +
// 1, of their balanced digits when balanced with each coefficient raised by bias, times factor,
// modulo f, each residue below 4p, with other (len N) as scratch; v == u squares, without other.
// The steps over the whole array (see loadsplit) run first, then the ranges (each third's two
// parts), as independent pieces shared out between threads where the pieces are whole cache blocks
// at the least (see forwardrange: N >= 2 cacheblock, and M >= 2 cacheblock for 3M), then the steps
// undone.
void convolveprime(u64* x, u64* other, std::size_t length, const declimb* u, std::size_t n, const declimb* v,
                   std::size_t m, bool balanced, u64 bias, const field& f, bool negacyclic, u64 factor = 1);

// The residues of the cyclic convolution of u (len n) and v (len m), v possibly u, of length N, as
// plan takes it (balanced on three primes, each coefficient raised by their bias), modulo each of
// its primes, each below four times its prime: residues[i * N + j]. A square's operand may lie in
// the last prime's slot: the others read it before the last prime, and that one reads each position
// before it writes there. Shared between threads: where the transform's pieces are whole cache
// blocks, the primes one after another, each shared in pieces; on shorter ones, the first two
// primes side by side, the first taking the third's slot as scratch (doc/tuning.md).
void convolve(u64* residues, std::size_t length, transformplan plan, const declimb* u, std::size_t n,
              const declimb* v, std::size_t m);

// w (len L) and top (len 4) := the coefficients of the convolution of u (len n) and v (len m), n, m
// <= mostfolded N, of length N, cyclic or, when negacyclic, modulo X^N + 1, each raised by the four
// primes' bias when negacyclic, carried as carryinto leaves them, the four primes taken one after
// another in one array of residues (see addprimeinturn), other (len N) the scratch of v's transform
// (none for a square, v == u). Operands are folded as they are loaded. Exact: a folded limb is a
// sum of at most 64 limbs, so a coefficient is at most N 2^12 10^38 < 2^170 in magnitude (N at most
// 2^31), far below the product P > 2^199 of the primes; raised by beta <= (P - 1) / 2 when
// negacyclic, it lies in [0, 3P / 4), as the recombination in turn asks.
void convolveinturn(declimb* w, u64* top, std::size_t length, const declimb* u, std::size_t n, const declimb* v,
                    std::size_t m, bool negacyclic, u64* other);

// The operands of a convolution on three primes in turn (see convolvethree): each as its limbs, of
// at most N, or as its fold, made for each prime as it comes.
struct threeoperands {
  const declimb* u = nullptr;
  std::size_t n = 0;           // u's limbs, folded where more than N
  declimb* ufold = nullptr;    // where u's fold is: kept (made once), or the residues
  bool kept = false;           // whether ufold holds it for every prime
  const declimb* v = nullptr;  // u for a square
  std::size_t m = 0;           // v's limbs, folded into other where more than N
};

// w (len L) and top (len 4) := the coefficients of the convolution of the operands (see
// threeoperands) of length N, cyclic or, when negacyclic, modulo X^N + 1, on three primes taken one
// after another (see addprimeinturn), on balanced digits, every coefficient raised by
// biasinturn(3); residues (len N + 1) the array of each prime's residues after the first's, which
// are w's, and other (len N + 1) v's transform. A folded operand is loaded by each prime from its
// fold: u's kept one; or u's in the residues, which the first prime reads there and the second
// loads in place, and which the last makes again; v's in other, loaded in place, and made again for
// each prime but the first, whose folds are made already. Exact while the shorter operand, N limbs
// where folded, has at most threeinturnlimit limbs: a coefficient is then at most beta in
// magnitude, and raised by it, below 29P / 32, as the recombination in turn asks.
void convolvethree(declimb* w, u64* top, std::size_t length, const threeoperands& ops, bool negacyclic, u64* residues,
                   u64* other);
