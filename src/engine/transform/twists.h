// The twists of a transform: each residue times a power of a root, which turns a part of a
// transform (a third, a cache block, a negacyclic whole) into a transform of its own.
#pragma once

#include <cassert>
#include <cstddef>

#include "engine/kernels/transformkernels.h"
#include "engine/transform/primes.h"
#include "system/memory/bigblocks.h"
#include "tuning.h"

// The powers of a twist's root rho for positions [0, count), count a multiple of R = twistrow,
// as the kernels take them (see twisttable): rho^i = rho^(i mod R) rho^(R (i / R)), from two short
// tables, with the multipliers the kernels take, each by the divider of p (w 2^64 < p 2^64).
class twistpowers {
 public:
  twistpowers() = default;
  twistpowers(std::size_t count, u64 rho, const field& f);
  twistpowers(const twistpowers&) = delete;
  twistpowers& operator=(const twistpowers&) = delete;

  // The words of the block the powers for count positions take: two a row of twistrow, past a cache
  // block's rows, which the object holds itself.
  static std::size_t blockwords(std::size_t count) { return count / twistrow > cacheblock / twistrow ? 2 * (count / twistrow) : 0; }

  // The table for residues from position at, a multiple of twistrow below count.
  twisttable at(std::size_t position) const {
    assert(position % twistrow == 0 && position / twistrow < rows_);
    const u64* const high = this->high();
    return twisttable{low_, low_ + twistrow, high + position / twistrow, high + rows_ + position / twistrow};
  }

 private:
  u64* high() { return longrows_.size() == 0 ? cacheblockrows_ : longrows_.data(); }
  const u64* high() const { return longrows_.size() == 0 ? cacheblockrows_ : longrows_.data(); }

  std::size_t rows_ = 0;
  u64 low_[2 * twistrow] = {};
  u64 cacheblockrows_[2 * (cacheblock / twistrow)] = {};
  bigblock<u64> longrows_;
};

// x[0, count) := x_i rho^i mod p, values below 4p in, below 2p out; count is a multiple of twistrow.
void twist(u64* x, std::size_t count, u64 rho, const field& f);

// Cache block q (q > 0) of a transform of length N > cacheblock, after the levels above it, holds
// the residue modulo X^C - s_q^2 (C = cacheblock). With rho^C = s_q^2, y_i = x_i rho^i turns it
// into the residue of x(rho Y) modulo Y^C - 1, which the levels within the cache block transform with the
// roots s_k for k < C / 2, the same for every cache block; rho = W^(2 brev31(q) / C), an exact power as
// brev31(q) is a multiple of 2^(31 - log2(N / C)). The inverse untwists by rho^-1.
void twistcacheblock(u64* x, std::size_t q, bool inverse, const field& f);

// rho for third t of a transform of 3M (see split.h: the thirds are twisted), or rho^-1 when
// inverse.
u64 thirdroot(std::size_t third, int t, bool inverse, const field& f);

// psi, of order 2N modulo f's prime: W^(2^31 / N) for a power of two N, r^(2^31 / M) for N = 3M
// with r of order 3 2^32.
u64 negacyclicroot(std::size_t length, const field& f);

// psi^-1 = psi^(2N - 1), by which a negacyclic residue is unweighted.
u64 unweightroot(std::size_t length, const field& f);
