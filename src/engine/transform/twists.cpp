#include "engine/transform/twists.h"

#include "engine/transform/pieces.h"

namespace {

// brev31(q): q's 31 low bits in reverse order.
u64 reversed31(u64 q) {
  u64 reversed = 0;
  for (int bit = 0; bit < 31; ++bit) reversed |= ((q >> bit) & 1) << (30 - bit);
  return reversed;
}

}  // namespace

twistpowers::twistpowers(std::size_t count, u64 rho, const field& f) : rows_(count / 128) {
  if (count == 0) return;
  const int bits = currentkernels().multiplierbits;
  const auto shoup = [&](u64 w) {
    declimb rest = 0;
    return divide(f.modulus, u128{w} << bits, rest);
  };
  // w[j] := start c^j for j < n, in four interleaved chains, w_j = w_(j - 4) c^4, which do not
  // wait on each other.
  const auto powers = [&](u64* w, std::size_t n, u64 start, u64 c) {
    for (std::size_t j = 0; j < 4 && j < n; ++j) w[j] = j == 0 ? start : mulmod(w[j - 1], c, f.modulus);
    const u64 fourth = mulmod(mulmod(c, c, f.modulus), mulmod(c, c, f.modulus), f.modulus);
    for (std::size_t j = 4; j < n; ++j) w[j] = mulmod(w[j - 4], fourth, f.modulus);
  };
  powers(low_, 128, 1, rho);
  const u64 step = mulmod(low_[127], rho, f.modulus);
  for (int j = 0; j < 128; ++j) low_[128 + j] = shoup(low_[j]);
  // A cache block's rows fit in the object; a third's take a block, filled in pieces shared
  // between threads (each from its own first power), from memory used before rather than fresh.
  if (blockwords(count) != 0) longrows_ = bigblock<u64>(blockwords(count));
  u64* const high = this->high();
  inpieces(rows_, 1, [&](std::size_t a, std::size_t b) {
    powers(high + a, b - a, powmod(step, a, f.modulus), step);
    for (std::size_t r = a; r < b; ++r) high[rows_ + r] = shoup(high[r]);
  });
}

// x[0, count) := x_i rho^i mod p, values below 4p in, below 2p out; count is a multiple of 128.
void twist(u64* x, std::size_t count, u64 rho, const field& f) {
  const twistpowers powers(count, rho, f);
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  inpieces(count, 128, [&](std::size_t a, std::size_t b) { kernels.twist(x + a, b - a, view, powers.at(a)); });
}

// Cache block q (q > 0) of a transform of length N > cacheblock, after the levels above it, holds
// the residue modulo X^C - s_q^2 (C = cacheblock). With rho^C = s_q^2, y_i = x_i rho^i turns it
// into the residue of x(rho Y) modulo Y^C - 1, which the levels within the block transform with the
// roots s_k for k < C / 2, the same for every block; rho = W^(2 brev31(q) / C), an exact power as
// brev31(q) is a multiple of 2^(31 - log2(N / C)). The inverse untwists by rho^-1.
void twistblock(u64* block, std::size_t q, bool inverse, const field& f) {
  const int shift = __builtin_ctzll(cacheblock) - 1;
  u64 exponent = reversed31(q) >> shift;
  if (inverse) exponent = (u64{1} << 32) - exponent;
  twist(block, cacheblock, powmod(f.root31, exponent, f.modulus), f);
}

// rho for third t of a transform of 3M (see split.h: the thirds are twisted), or rho^-1 when
// inverse.
u64 thirdroot(std::size_t third, int t, bool inverse, const field& f) {
  u64 exponent = static_cast<u64>(t) * ((u64{1} << 32) / third);
  if (inverse) exponent = 3 * (u64{1} << 32) - exponent;
  return powmod(f.root96, exponent, f.modulus);
}

// psi, of order 2N modulo f's prime: W^(2^31 / N) for a power of two N, r^(2^31 / M) for N = 3M
// with r of order 3 2^32.
u64 negacyclicroot(std::size_t length, const field& f) {
  if (!threefold(length)) return powmod(f.root31, (u64{1} << 31) / length, f.modulus);
  return powmod(f.root96, (u64{1} << 31) / (length / 3), f.modulus);
}

// psi^-1 = psi^(2N - 1), by which a negacyclic residue is unweighted.
u64 unweightroot(std::size_t length, const field& f) {
  return powmod(negacyclicroot(length, f), 2 * static_cast<u64>(length) - 1, f.modulus);
}
