#include "engine/product/recombination.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "engine/traffic.h"
#include "system/running/threads.h"

namespace {

// The bias on count primes: gamma = floor(floor((P - 1) share / 128) / 10^19), beta as biasfor has it.
balancing biasbelow(int count, declimb share) {
  declimb product[5] = {};
  std::copy(productofprimes(count), productofprimes(count) + 4, product);
  assertnocarry(decsub1(product, product, 4, 1));
  product[4] = decmul1(product, product, 4, share);
  static_cast<void>(decdiv1(product, product, 5, 128));
  assert(product[4] == 0);
  balancing b;
  std::copy(product + 1, product + 4, b.gamma);
  for (int i = 0; i < count; ++i) {
    const u64 p = primelist[i].p;
    b.beta[i] = mulmod(decmod(b.gamma, 3, p), (decbase - 1) % p, makedivider(p));
  }
  return b;
}

}  // namespace

const balancing& biasfor(int primes) {
  assert(primes == 3 || primes == 4);
  static const balancing three = biasbelow(3, 64);
  static const balancing four = biasbelow(4, 64);
  return primes == 3 ? three : four;
}

const balancing& biasinturn(int primes) {
  assert(primes == 3 || primes == 4);
  static const balancing three = biasbelow(3, 58);
  return primes == 3 ? three : biasfor(4);
}

namespace {

// The constants of the recombination: Garner's, for the kernels, and P_2, P_3 in base 10^19, so
// that r0 + P_1 t1 + P_2 t2 (+ P_3 t3) comes out in limbs with few divisions.
struct recombination {
  garnerconstants garner;
  u64 product2[2];  // P_2 = p0 p1 in base 10^19, below 2^100
  u64 product3[3];  // P_3 = p0 p1 p2 in base 10^19, below 2^150
  recombination() : garner{} {
    u64* const p = garner.p;
    for (int i = 0; i < 4; ++i) p[i] = primelist[i].p;
    for (int i = 1; i < 4; ++i) {
      u64 product = 1;  // P_j mod p_i
      for (int j = 0; j < i; ++j) {
        product = static_cast<u64>(u128{product} * (p[j] % p[i]) % p[i]);
        if (j + 1 < i) garner.partial[i][j + 1] = constantof(product, p[i]);
      }
      garner.inverse[i] = constantof(powmod(product, p[i] - 2, makedivider(p[i])), p[i]);
    }
    std::copy(productofprimes(2), productofprimes(2) + 2, product2);
    std::copy(productofprimes(3), productofprimes(3) + 3, product3);
  }
};
const recombination recombining;

// A coefficient of the product in three parts, weighing 1, 10^19 and 10^38.
struct coefficientparts {
  u128 low;   // below 2^115
  u128 high;  // below 2^114
  u128 top;   // below 2^74, 0 for three primes
};

// The coefficient whose Garner digits t_0, t_1, ... (each below p_i < 2^50) stand at t[0], t[step], ....
template <int primes>
inline coefficientparts recombine(const u64* t, std::size_t step) {
  const u64 t2 = t[2 * step];
  // r0 + P_1 t1 + P_2 t2: below 2^50 + 2^100 + 2^113.2, and 2^37 2^50 above it.
  coefficientparts parts{u128{recombining.garner.p[0]} * t[step] + t[0] + u128{recombining.product2[0]} * t2,
                         u128{recombining.product2[1]} * t2, 0};
  if (primes == 4) {
    // P_3 t3 adds below 2^113.2 to each of the first two parts, and 2^74 above them.
    const u64 t3 = t[3 * step];
    parts.low += u128{recombining.product3[0]} * t3;
    parts.high += u128{recombining.product3[1]} * t3;
    parts.top = u128{recombining.product3[2]} * t3;
  }
  return parts;
}

// Carries the coefficients of residues (length N, primes primes) at positions from .. to into
// w[from, to), as if nothing came from below from; the coefficients from N on are taken as zero.
// Returns what passes to as base-10^19 limbs in top[0 .. 4), weighing 10^(19 (to + i)). w may be
// the first prime's residues, to <= N: each piece of positions is read before it is written.
//
// Position t takes S_t = low_t + high_(t-1) + top_(t-2), below 2^116, split once by 10^19 into
// q_t 10^19 + d_t, independently of its neighbours; then w_t = d_t + q_(t-1) + c_t, below
// 10^19 + 2^53 + 1, so that the carry c from one position to the next is 0 or 1, by comparison.
template <int primes>
void carryrange(declimb* w, std::size_t from, std::size_t to, const u64* residues, std::size_t length, u64* top) {
  const transformkernels& kernels = currentkernels();
  u128 pending = 0;  // high_(t-1) + top_(t-2)
  u128 toplast = 0;  // top_(t-1)
  u64 quotient = 0;  // q_(t-1)
  u64 carry = 0;
  // w_t from S_t = low + pending.
  const auto put = [&](std::size_t t, u128 low) {
    u64 digit = 0;
    const u64 nextquotient = decsplit(low + pending, digit);
    const u64 sum = digit + quotient + carry;
    carry = sum >= decbase;
    w[t] = carry ? sum - decbase : sum;
    quotient = nextquotient;
  };
  // The Garner digits of a piece of positions at a time, by the kernels.
  constexpr std::size_t piece = 256;
  u64 digits[4 * piece];
  for (std::size_t at = from; at < to; at += piece) {
    const std::size_t count = std::min(piece, to - at);
    const std::size_t known = at < length ? std::min(count, length - at) : 0;
    if (known > 0) kernels.garner(residues + at, length, known, primes, recombining.garner, digits, piece);
    for (std::size_t i = 0; i < known; ++i) {
      const coefficientparts parts = recombine<primes>(digits + i, piece);
      put(at + i, parts.low);
      pending = parts.high + toplast;
      toplast = parts.top;
    }
    for (std::size_t i = known; i < count; ++i) {
      put(at + i, 0);
      pending = toplast;
      toplast = 0;
    }
  }
  // What passes to: high_(to-1) + top_(to-2) + q_(to-1) + c there, and top_(to-1) above it.
  const u64 over = decsplit(pending + quotient + carry, top[0]);
  top[2] = decsplit(toplast + over, top[1]);
  top[3] = 0;
}

}  // namespace

void carryinto(declimb* w, std::size_t count, const u64* residues, std::size_t length, int primes, u64* top,
               std::size_t pieces) {
  const auto range = [&](std::size_t from, std::size_t to, u64* above) {
    if (primes == 3) {
      carryrange<3>(w, from, to, residues, length, above);
    } else {
      carryrange<4>(w, from, to, residues, length, above);
    }
  };
  assert(pieces >= 1 && (pieces == 1 || count / pieces >= 4));
  movebytes(traffic::recombination, 8 * (static_cast<std::uint64_t>(primes) * std::min(count, length) + count));
  if (pieces <= 1) {
    range(0, count, top);
    return;
  }
  std::vector<u64> tops(4 * pieces);
  parallelfor(pieces, [&](std::size_t i) {
    const piecerange piece = pieceof(count, pieces, i);
    range(piece.first, piece.first + piece.size, tops.data() + 4 * i);
  });
  // Each top, below 10^(19 * 4), is added at the start of the piece above; what that carries out of
  // its piece joins its own top.
  for (std::size_t i = 0; i + 1 < pieces; ++i) {
    const piecerange above = pieceof(count, pieces, i + 1);
    u64* const abovetop = tops.data() + 4 * (i + 1);
    const declimb carry = decadd(w + above.first, w + above.first, above.size, tops.data() + 4 * i, 4);
    assertnocarry(decadd1(abovetop, abovetop, 4, carry));
  }
  std::copy(tops.end() - 4, tops.end(), top);
}

void unbias(declimb* w, std::size_t count, u64* top) {
  const declimb* const gamma = biasfor(3).gamma;
  assert(gamma[2] == 0);
  const std::size_t inw = std::min<std::size_t>(count, 2);
  const declimb carry = decadd(w, w, count, gamma, inw);
  declimb out = decadd1(top, top, 4, carry);
  if (inw < 2) out += decadd(top, top, 4, gamma + inw, 2 - inw);
  out += decsub(top, top, 4, gamma, 2);
  assertnocarry(out);
}
