#include "engine/product/recombinationinturn.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "engine/traffic.h"
#include "system/running/threads.h"

namespace {

// The constants of the recombination one prime at a time (see addprimeinturn) on primes primes.
struct inturnconstants {
  int primes = 0;
  int bits = 0;               // of each fraction: 5 for four primes, 6 for three
  u64 cofactor[4][3] = {};    // C_i = P / p_i in base 10^19, below 2^150
  u64 inverse[4] = {};        // C_i^-1 mod p_i
  u64 scale[4] = {};          // floor(2^(50 + bits) / p_i)
  u64 product[4] = {};        // P in base 10^19
  u128 quotienttimes[4][5];   // Q p_t for the limbs p_t of P and Q up to 3 (4, which the bound excludes)
  explicit inturnconstants(int count) : primes(count), bits(count == 4 ? 5 : 6) {
    std::copy(productofprimes(count), productofprimes(count) + 4, product);
    for (int t = 0; t < 4; ++t) {
      for (u64 q = 0; q < 5; ++q) quotienttimes[t][q] = u128{q} * product[t];
    }
    for (int i = 0; i < count; ++i) {
      const u64 p = primelist[i].p;
      declimb cofactor4[4] = {1, 0, 0, 0};
      u64 modp = 1;  // C_i mod p_i
      for (int j = 0; j < count; ++j) {
        if (j == i) continue;
        assertnocarry(decmul1(cofactor4, cofactor4, 4, primelist[j].p));
        modp = static_cast<u64>(u128{modp} * (primelist[j].p % p) % p);
      }
      assert(cofactor4[3] == 0);
      std::copy(cofactor4, cofactor4 + 3, cofactor[i]);
      inverse[i] = powmod(modp, p - 2, makedivider(p));
      scale[i] = (u64{1} << (50 + bits)) / p;
    }
  }
};

// The constants on primes primes, 3 or 4.
const inturnconstants& inturnfor(int primes) {
  assert(primes == 3 || primes == 4);
  static const inturnconstants three(3);
  static const inturnconstants four(4);
  return primes == 3 ? three : four;
}

// r'_i, below p_i, from r'_i below 4 p_i.
inline u64 primepart(u64 r, int i) { return canonical(r, primelist[i].p); }

// f_i of r'_i, k.bits bits of r'_i / p_i (see addprimeinturn).
inline u64 fractionof(u64 part, int i, const inturnconstants& k) { return (part * k.scale[i]) >> 50; }

// Q at a position, from the sum of the other primes' fractions there and the last prime's f.
inline u64 quotientof(u64 fractions, u64 last, const inturnconstants& k) {
  return (fractions + last + 2 * static_cast<u64>(k.primes)) >> k.bits;
}

// Which pass of the recombination in turn: the first takes primes 0 and 1 and writes afresh, the
// middle one prime 2 of four, and the last the last prime, taking off Q P as well.
enum class passkind { first, middle, last };

// The offset of each position in the last pass, D 10^19 with D = 16, less the D that the position
// below put there (see addrange).
constexpr u64 offsetcount = 16;

// What a pass over a piece of positions leaves above it: the carry into the next position, and,
// for the top piece, the limbs that pass beyond the last position (five for the last pass, whose
// fifth holds the offset D).
struct piecetail {
  u64 carry = 0;
  u64 beyond[5] = {};
};

// A prime's part at positions j, j - 1 and j - 2 as a pass runs, and what they put at position j:
// r'_j c_0 + r'_(j-1) c_1 + r'_(j-2) c_2, with c_t the limbs of C_i (c_2 < 2^24, and 0 on three
// primes, whose C_i < 2^100 takes two limbs), below 3 2^113.2.
template <int primes>
struct partsrunning {
  const u64* c;
  u64 before;     // r'_(j-1)
  u64 twobefore;  // r'_(j-2)
  u128 at(u64 part) const {
    const u128 two = u128{part} * c[0] + u128{before} * c[1];
    return primes == 4 ? two + u128{twobefore} * c[2] : two;
  }
  void next(u64 part) {
    twobefore = before;
    before = part;
  }
  // What positions N and N + 1 take from the last two.
  u128 spill(std::size_t t) const {
    if (t == 0) return u128{before} * c[1] + u128{twobefore} * c[2];
    return t == 1 ? u128{before} * c[2] : 0;
  }
};

// w[a, b) := w + sum_j C_i r'_i(j) 10^(19 j) over positions j < b for the pass's primes (the first
// pass: primes 0 and 1, prime 0's parts in w itself, zero), all that falls there but the carry from
// below a; fractions[a, b) (+)= f_i; the last pass leaves the fractions and takes off Q_j P at each
// position, Q_j from its fraction byte and the last prime's f. lower holds prime 0's parts at a - 1
// and a - 2 for the first pass, as w held them before any piece wrote there. Position j takes V_j,
// the limb there and the parts put there: below 2 3 2^113.2 < 2^116 in the first pass,
// 2^63.2 + 3 2^113.2 < 2^115 in the others. The last pass takes off Q_j p_0 + Q_(j-1) p_1 + Q_(j-2) p_2 + Q_(j-3) p_3, at most
// 12 10^19 as Q <= 3 and p_t < 10^19, and adds D 10^19 - D (only D 10^19 at position 0), which
// the positions telescope to nothing but D 10^(19 (N + 4)) at the top, so that V_j stays in
// [0, 2^116). V_j is split into q_j 10^19 + d_j independently of its neighbours (q_j < 2^53);
// then w_j = d_j + q_(j-1) + carry, below 10^19 + 2^53 + 1, so that the carry from one position
// to the next is 0 or 1, by comparison. The top piece of the last pass adds top[0 .. 4) at
// positions N to N + 3.
template <passkind kind, int primes>
piecetail addrange(declimb* w, std::size_t a, std::size_t b, std::size_t length, const u64* residues, int i,
                   const inturnconstants& k, std::uint8_t* fractions, const u64* top, const u64* lower) {
  const bool first = kind == passkind::first;
  const bool last = kind == passkind::last;
  const auto& quotienttimes = k.quotienttimes;
  const auto quotientat = [&](std::size_t t) {
    return quotientof(fractions[t], fractionof(primepart(residues[t], i), i, k), k);
  };
  partsrunning<primes> mine{k.cofactor[i], a >= 1 ? primepart(residues[a - 1], i) : 0,
                            a >= 2 ? primepart(residues[a - 2], i) : 0};
  partsrunning<primes> zeroth{k.cofactor[0], a >= 1 ? primepart(lower[0], 0) : 0, a >= 2 ? primepart(lower[1], 0) : 0};
  u64 q[4] = {};  // Q_j, Q_(j-1), ...
  if (last) {
    for (std::size_t t = 1; t <= 3 && t <= a; ++t) q[t] = quotientat(a - t);
  }
  constexpr u128 offset = u128{offsetcount} * decbase;
  u64 quotient = 0;  // q_(j-1)
  u64 carry = 0;
  // w_j from V_j.
  const auto put = [&](declimb& limb, u128 value, std::size_t j) {
    if (last) {
      value += offset - (j > 0 ? offsetcount : 0);
      // P has three limbs on three primes.
      value -= quotienttimes[0][q[0]] + quotienttimes[1][q[1]] + quotienttimes[2][q[2]] +
               (primes == 4 ? quotienttimes[3][q[3]] : 0);
      q[3] = q[2];
      q[2] = q[1];
      q[1] = q[0];
      q[0] = 0;
    }
    declimb digit = 0;
    const u64 next = decsplit(value, digit);
    const u64 sum = digit + quotient + carry;
    carry = sum >= decbase;
    limb = carry ? sum - decbase : sum;
    quotient = next;
  };
  for (std::size_t j = a; j < b; ++j) {
    const u64 part = primepart(residues[j], i);
    const u64 fraction = fractionof(part, i, k);
    u128 value = mine.at(part);
    mine.next(part);
    if (first) {
      const u64 zero = primepart(w[j], 0);
      fractions[j] = static_cast<std::uint8_t>(fractionof(zero, 0, k) + fraction);
      value += zeroth.at(zero);
      zeroth.next(zero);
    } else {
      value += w[j];
      if (!last) fractions[j] = static_cast<std::uint8_t>(fractions[j] + fraction);
      if (last) {
        q[0] = quotientof(fractions[j], fraction, k);
        assert(q[0] <= 3);
      }
    }
    put(w[j], value, j);
  }
  piecetail tail;
  if (b < length) {
    tail.carry = quotient + carry;
    return tail;
  }
  // Positions N and N + 1 take what the parts at N - 1 and N - 2 put there, and up to N + 3 what
  // the Q P of the last three positions put there; then what carries on.
  for (std::size_t t = 0; t < 4; ++t) {
    put(tail.beyond[t], mine.spill(t) + (first ? zeroth.spill(t) : 0) + (last ? top[t] : 0), length + t);
  }
  // The last pass's top position N + 3 took D 10^19 and passes it on: D more at N + 4, less what
  // the carry from the pieces below, not yet added, makes up.
  tail.beyond[4] = quotient + carry;
  return tail;
}

}  // namespace

u64 inturnfactor(int prime, int primes) {
  assert(prime >= 0 && prime < primes);
  return inturnfor(primes).inverse[prime];
}

void addprimeinturn(declimb* w, std::size_t length, const u64* residues, int prime, int primes,
                    std::uint8_t* fractions, u64* top, std::size_t pieces) {
  const inturnconstants& k = inturnfor(primes);
  assert(prime >= 0 && prime < primes && pieces >= 1 && (pieces == 1 || length / pieces >= 4));
  assert((prime == 0) == (residues == w));
  if (prime == 0) return;
  // The residues, the limbs read and written, and the fractions read and written (written only
  // after the first prime, read only before the last).
  movebytes(traffic::recombination, (8 + 16 + (prime == 1 || prime + 1 == primes ? 1 : 2)) * std::uint64_t{length});
  // Prime 0's parts below each piece, read before any piece writes.
  std::vector<u64> lower(2 * pieces, 0);
  if (prime == 1) {
    for (std::size_t i = 0; i < pieces; ++i) {
      const std::size_t a = pieceof(length, pieces, i).first;
      if (a >= 1) lower[2 * i] = w[a - 1];
      if (a >= 2) lower[2 * i + 1] = w[a - 2];
    }
  }
  std::vector<piecetail> tails(pieces);
  parallelfor(pieces, [&](std::size_t i) {
    const piecerange range = pieceof(length, pieces, i);
    const std::size_t a = range.first;
    const std::size_t b = a + range.size;
    const u64* const below = lower.data() + 2 * i;
    if (primes == 3) {
      tails[i] = prime == 1 ? addrange<passkind::first, 3>(w, a, b, length, residues, prime, k, fractions, top, below)
                            : addrange<passkind::last, 3>(w, a, b, length, residues, prime, k, fractions, top, below);
    } else if (prime == 1) {
      tails[i] = addrange<passkind::first, 4>(w, a, b, length, residues, prime, k, fractions, top, below);
    } else if (prime == 2) {
      tails[i] = addrange<passkind::middle, 4>(w, a, b, length, residues, prime, k, fractions, top, below);
    } else {
      tails[i] = addrange<passkind::last, 4>(w, a, b, length, residues, prime, k, fractions, top, below);
    }
  });
  // Each piece's carry into the one above; what runs out of the top piece joins the limbs beyond.
  u64* const beyond = tails[pieces - 1].beyond;
  for (std::size_t i = 0; i + 1 < pieces; ++i) {
    const piecerange above = pieceof(length, pieces, i + 1);
    const declimb out = decadd1(w + above.first, w + above.first, above.size, tails[i].carry);
    if (i + 2 < pieces) {
      tails[i + 1].carry += out;
    } else {
      assertnocarry(decadd1(beyond, beyond, 5, out));
    }
  }
  if (prime + 1 == primes) {
    // The offset's D 10^(19 (N + 4)) comes off; the rest, the top of a number below P 10^(19 N),
    // fits four limbs.
    assert(beyond[4] == offsetcount);
    std::copy(beyond, beyond + 4, top);
    return;
  }
  assert(beyond[4] == 0);
  if (prime == 1) {
    std::copy(beyond, beyond + 4, top);
  } else {
    assertnocarry(decadd(top, top, 4, beyond, 4));
  }
}
