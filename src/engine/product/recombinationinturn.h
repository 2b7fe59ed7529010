// The recombination of a product's residues one prime at a time, each prime's in the same array in
// turn, so that one array of residues is held rather than all (their bias: biasinturn).
//
// With P the product of the k primes, C_i = P / p_i and r'_i = r_i C_i^-1 mod p_i (below p_i), a
// coefficient c in [0, P) is sum_i C_i r'_i - Q P, where S = sum_i r'_i / p_i = c / P + Q, so that
// Q = floor(S). Each prime adds C_i r'_i at its position into the limbs, and r'_i / p_i to b bits
// into a byte there (b = 5 for four primes, 6 for three); after the last, Q P is taken off each
// position. The bytes decide Q exactly while c < P (1 - 2k / 2^b), that is below 3P / 4 on four
// primes and 29P / 32 on three:
// each f_i = floor(r'_i floor(2^(50 + b) / p_i) / 2^50) lies in (2^b r'_i / p_i - 2, 2^b r'_i / p_i]
// (as r'_i < p_i < 2^50), so their sum F is in (2^b S - 2k, 2^b S], and F + 2k in
// (2^b Q, 2^b Q + 2^b c / P + 2k], within (2^b Q, 2^b (Q + 1)): Q = floor((F + 2k) / 2^b).
// F + 2k <= 4 31 + 8 or 3 63 + 6 fits the byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/numbers/decimal.h"
#include "engine/transform/primes.h"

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
