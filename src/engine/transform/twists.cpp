#include "engine/transform/twists.h"

#include "engine/traffic.h"
#include "engine/transform/pieces.h"

namespace {

// brev31(q): q's 31 low bits in reverse order.
u64 reversed31(u64 q) {
  u64 reversed = 0;
  for (int bit = 0; bit < 31; ++bit) reversed |= ((q >> bit) & 1) << (30 - bit);
  return reversed;
}

}  // namespace

twistpowers::twistpowers(std::size_t count, u64 rho, const field& f) : rows_(count / twistrow) {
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
  powers(low_, twistrow, 1, rho);
  const u64 step = mulmod(low_[twistrow - 1], rho, f.modulus);
  for (std::size_t j = 0; j < twistrow; ++j) low_[twistrow + j] = shoup(low_[j]);
  // A cache block's rows fit in the object; a third's take a big block, filled in pieces shared
  // between threads (each from its own first power), from memory used before rather than fresh.
  if (blockwords(count) != 0) longrows_ = bigblock<u64>(blockwords(count));
  u64* const high = this->high();
  sharepass(rows_, 1, [&](std::size_t a, std::size_t b) {
    powers(high + a, b - a, powmod(step, a, f.modulus), step);
    for (std::size_t r = a; r < b; ++r) high[rows_ + r] = shoup(high[r]);
  });
}

void twist(u64* x, std::size_t count, u64 rho, const field& f) {
  const twistpowers powers(count, rho, f);
  if (count > cacheblock) movebytes(traffic::split, 16 * count);
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  sharepass(count, twistrow, [&](std::size_t a, std::size_t b) { kernels.twist(x + a, b - a, view, powers.at(a)); });
}

void twistcacheblock(u64* x, std::size_t q, bool inverse, const field& f) {
  const int shift = __builtin_ctzll(cacheblock) - 1;
  u64 exponent = reversed31(q) >> shift;
  if (inverse) exponent = (u64{1} << 32) - exponent;
  twist(x, cacheblock, powmod(f.root31, exponent, f.modulus), f);
}

u64 thirdroot(std::size_t third, int t, bool inverse, const field& f) {
  u64 exponent = static_cast<u64>(t) * ((u64{1} << 32) / third);
  if (inverse) exponent = 3 * (u64{1} << 32) - exponent;
  return powmod(f.root96, exponent, f.modulus);
}

u64 negacyclicroot(std::size_t length, const field& f) {
  if (!threefold(length)) return powmod(f.root31, (u64{1} << 31) / length, f.modulus);
  return powmod(f.root96, (u64{1} << 31) / (length / 3), f.modulus);
}

u64 unweightroot(std::size_t length, const field& f) {
  return powmod(negacyclicroot(length, f), 2 * static_cast<u64>(length) - 1, f.modulus);
}
