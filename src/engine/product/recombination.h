// The recombination of a product's residues into its limbs: Garner's digits of each coefficient,
// the carries from position to position, and the bias of balanced digits taken off again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/numbers/decimal.h"
#include "engine/transform/primes.h"

// The bias of products whose coefficients may be negative, on primes primes: gamma =
// floor(floor((P - 1) / 2) / 10^19) in limbs for the product P of the primes (two limbs for three
// primes, three for four), and beta = gamma (10^19 - 1) modulo each prime. A coefficient of
// magnitude at most beta, raised by it, lies in [0, 2 beta], below P.
struct balancing {
  declimb gamma[3] = {};
  u64 beta[4] = {};
};

// The bias on primes primes, 3 or 4.
const balancing& biasfor(int primes);

// Carries the coefficients of residues (length N, primes primes, each below four times its prime)
// into w[0, count) (those from N on taken as zero), in pieces pieces (1, or at
// least 4 positions each) on the threads, each piece's top then added in turn into the piece above
// it; what passes count goes to top[0 .. 4) as base-10^19 limbs weighing 10^(19 (count + i)). w may
// be the first prime's residues themselves when count <= N.
void carryinto(declimb* w, std::size_t count, const u64* residues, std::size_t length, int primes, u64* top,
               std::size_t pieces);

// w (len K) and top (len 4) above it, as one number the product X of balanced operands on three
// primes and gamma (10^(19 K) - 1), the biases of its positions below K, := X's lowest K limbs and X's
// limbs from K on.
void unbias(declimb* w, std::size_t count, u64* top);

// The bias of products on primes primes in turn: on four, that of biasfor(4); on three, gamma =
// floor(floor(29 (P - 1) / 64) / 10^19) and beta = gamma (10^19 - 1) modulo each prime, so that a
// coefficient of magnitude at most beta, raised by it, lies below 29P / 32 (see threeinturnlimit).
const balancing& biasinturn(int primes);
