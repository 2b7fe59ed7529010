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

// A product's residues can also be recombined one prime at a time, each prime's in the same array
// in turn, so that one array of residues is held rather than all. With P the product of the k
// primes, C_i = P / p_i and r'_i = r_i C_i^-1 mod p_i (below p_i), a coefficient c in [0, P) is
// sum_i C_i r'_i - Q P, where S = sum_i r'_i / p_i = c / P + Q, so that Q = floor(S). Each prime
// adds C_i r'_i at its position into the limbs, and r'_i / p_i to b bits into a byte there (b = 5
// for four primes, 6 for three); after the last, Q P is taken off each position. The bytes decide Q
// exactly while c < P (1 - 2k / 2^b), that is below 3P / 4 on four primes and 29P / 32 on three:
// each f_i = floor(r'_i floor(2^(50 + b) / p_i) / 2^50) lies in (2^b r'_i / p_i - 2, 2^b r'_i / p_i]
// (as r'_i < p_i < 2^50), so their sum F is in (2^b S - 2k, 2^b S], and F + 2k in
// (2^b Q, 2^b Q + 2^b c / P + 2k], within (2^b Q, 2^b (Q + 1)): Q = floor((F + 2k) / 2^b).
// F + 2k <= 4 31 + 8 or 3 63 + 6 fits the byte.

// The bias of products on primes primes in turn: on four, that of biasfor(4); on three, gamma =
// floor(floor(29 (P - 1) / 64) / 10^19) and beta = gamma (10^19 - 1) modulo each prime, so that a
// coefficient of magnitude at most beta, raised by it, lies below 29P / 32 (see threeinturnlimit).
const balancing& biasinturn(int primes);

// C_i^-1 mod p_i on primes primes (3 or 4), by which prime i's residues come to addprimeinturn.
u64 inturnfactor(int prime, int primes);

// Adds prime i's part of the coefficients whose r'_i = r_i C_i^-1 mod p_i (each below 4 p_i)
// residues holds (len N) into w[0, N) and top[0 .. 4) above it (base-10^19 limbs weighing
// 10^(19 (N + j))), and its fraction into fractions[0, N), on primes primes (3 or 4). Prime 0's
// residues are w itself, taken with prime 1's, which writes w, top and the fractions afresh. After
// the last prime, w and top hold what carryinto would leave from the residues r_i of all the primes
// at once, provided every coefficient is below P (1 - 2k / 2^b) as above. In pieces pieces on the
// threads (1, or at least 4 positions each).
void addprimeinturn(declimb* w, std::size_t length, const u64* residues, int prime, int primes,
                    std::uint8_t* fractions, u64* top, std::size_t pieces);
