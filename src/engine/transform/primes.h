// The transform's primes and their fields: each prime's arithmetic, its tables of roots of unity
// and the view of them the kernels take, and the products of the primes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/kernels/transformkernels.h"
#include "engine/numbers/decimal.h"
#include "system/memory/bigblocks.h"

using u64 = std::uint64_t;
using u128 = decwide;

// The primes c 2^32 + 1 just below 2^50 with 3 dividing c (for lengths of 3 * 2^k), the largest
// four, found by trying c downwards from 2^18; and a generator of each one's multiplicative group.
// Their residues stay below 2^52 with lazy reduction, and a product of two below 2^104.
struct primeinfo {
  u64 p;
  u64 generator;
};
constexpr primeinfo primelist[4] = {
    {1125844072267777, 5}, {1125818302464001, 7}, {1125625028935681, 11}, {1125122517762049, 29}};

// Whether length is three times a power of two: a transform of such a length takes the roots of
// order 3 2^32.
inline bool threefold(std::size_t length) { return (length & (length - 1)) != 0; }

// floor(w 2^64 / p) for w < p.
u64 shoupof(u64 w, u64 p);

// The constant w < p with its multipliers for Shoup's multiplication, 64-bit and 52-bit.
kernelconstant constantof(u64 w, u64 p);

// A table that may grow large, in big blocks.
using table = std::vector<u64, bigallocator<u64>>;

// One prime's arithmetic and its table of roots of unity.
struct field {
  u64 p = 0;
  divider modulus{};  // for products of two residues
  u64 barrett52 = 0;  // floor(2^101 / p), for products of two residues in the 52-bit kernels
  u64 unitshoup = 0;  // floor(2^64 / p): reduces a limb to [0, 2p)
  u64 root31 = 0;     // W, of order 2^32
  // s_k = W^brev31(k), the k-th bit-reversed power: the root a segment of the transform splits by.
  // The prefix of length N / 2 serves every transform of length N; extended as needed.
  table roots;
  table rootshoups;
  table rootshoups52;             // floor(s_k 2^52 / p), for the 52-bit kernels
  u64 halfpowers[32] = {};        // 2^-j mod p: the inverse transform's scale for length 2^j
  u64 third = 0;                  // 3^-1 mod p, for lengths 3 2^j
  u64 root96 = 0;                 // a root of order 3 2^32
  kernelconstant omega{};         // a cube root of unity, w = root96^(2^32)
  kernelconstant omegasquared{};  // w^2
};

// The field of prime i with its roots extended to at least count entries, and the multipliers the
// kernels in use take: floor(s_k 2^52 / p) for the 52-bit kernels, floor(s_k 2^64 / p) for the
// portable ones and for the first 16 roots, which the 52-bit kernels leave to the portable passes.
// One companion table, not two, saves a third of the tables: 1 GB at 10^9 places. Safe from any
// thread, while no multiplication runs on another.
const field& fieldfor(int i, std::size_t count);

// The view of f that the kernels take.
kernelfield viewof(const field& f);

// P_k, the product of the first k primes (k from 1 to 4), in base 10^19: four limbs, those above
// its length zero. P_4 < 2^200 < 10^(19 4).
const declimb* productofprimes(int k);
