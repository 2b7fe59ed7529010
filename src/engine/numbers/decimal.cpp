#include "engine/numbers/decimal.h"

#include <cassert>
#include <cstring>

namespace {
using u128 = decwide;
}  // namespace

declimb decadd(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  assert(n >= m);
  declimb carry = 0;
  for (std::size_t i = 0; i < m; ++i) {
    // 2 10^19 passes 2^64: the sum is compared with the base by what it lacks of it, and taken
    // modulo 2^64, where less the base where it carries it is the limb, below 10^19. No branch: on
    // digits that carry at random one would be mispredicted every other limb (doc/tuning.md).
    const declimb take = v[i] + carry;
    carry = u[i] >= decbase - take;
    w[i] = u[i] + take - (decbase & (0 - carry));
  }
  return decadd1(w + m, u + m, n - m, carry);
}

declimb decadd1(declimb* w, const declimb* u, std::size_t n, declimb c) {
  std::size_t i = 0;
  for (; i < n && c != 0; ++i) {
    const declimb room = decbase - c;
    const bool carry = u[i] >= room;
    w[i] = carry ? u[i] - room : u[i] + c;
    c = carry;
  }
  if (w != u) {
    for (; i < n; ++i) w[i] = u[i];
  }
  return c;
}

declimb decsub(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  assert(n >= m);
  declimb borrow = 0;
  for (std::size_t i = 0; i < m; ++i) {
    // Modulo 2^64, with the base added back where it borrows, as decadd carries.
    const declimb take = v[i] + borrow;
    borrow = u[i] < take;
    w[i] = u[i] - take + (decbase & (0 - borrow));
  }
  return decsub1(w + m, u + m, n - m, borrow);
}

declimb decsub1(declimb* w, const declimb* u, std::size_t n, declimb c) {
  std::size_t i = 0;
  for (; i < n && c != 0; ++i) {
    const bool borrow = u[i] < c;
    w[i] = borrow ? u[i] + (decbase - c) : u[i] - c;
    c = borrow;
  }
  if (w != u) {
    for (; i < n; ++i) w[i] = u[i];
  }
  return c;
}

declimb decaddmul1(declimb* w, const declimb* u, std::size_t n, declimb f) {
  declimb carry = 0;  // at most f: u_i f + w_i + carry < 10^38, whose quotient is at most f
  for (std::size_t i = 0; i < n; ++i) carry = decsplit(u128{u[i]} * f + w[i] + carry, w[i]);
  return carry;
}

declimb decsubmul1(declimb* w, const declimb* u, std::size_t n, declimb f) {
  declimb borrow = 0;  // at most f
  for (std::size_t i = 0; i < n; ++i) {
    declimb digit = 0;
    const declimb quotient = decsplit(u128{u[i]} * f + borrow, digit);
    const declimb lends = w[i] < digit;
    borrow = quotient + lends;
    w[i] = w[i] - digit + (decbase & (0 - lends));  // modulo 2^64, as decsub
  }
  return borrow;
}

declimb decninemul1(declimb* w, const declimb* u, std::size_t n, declimb f) {
  const declimb carry = decmul1(w, u, n, f);
  for (std::size_t i = 0; i < n; ++i) w[i] = decbase - 1 - w[i];
  return carry;
}

declimb decmul1(declimb* w, const declimb* u, std::size_t n, declimb f) {
  // Each u_i f splits into q_i 10^19 + d_i on its own, and w_i = d_i + q_(i-1) + c_i carries 0 or
  // 1, so that only an addition passes from one limb to the next.
  declimb quotient = 0;
  declimb carry = 0;
  for (std::size_t i = 0; i < n; ++i) {
    declimb digit = 0;
    const declimb next = decsplit(u128{u[i]} * f, digit);
    const declimb take = quotient + carry;  // below f + 1 <= 2^63 < 10^19
    const declimb room = decbase - take;
    carry = digit >= room;
    w[i] = carry ? digit - room : digit + take;
    quotient = next;
  }
  return quotient + carry;
}

declimb decdiv1(declimb* w, const declimb* u, std::size_t n, declimb d) {
  assert(d > 0 && d >> 63 == 0);
  if (d == 2) {
    // Halving, the common case, without a division: 10^19 is even.
    declimb odd = 0;
    for (std::size_t i = n; i-- > 0;) {
      const declimb limb = u[i];
      w[i] = limb / 2 + odd * (decbase / 2);
      odd = limb & 1;
    }
    return odd;
  }
  u128 remainder = 0;
  for (std::size_t i = n; i-- > 0;) {
    const u128 value = remainder * decbase + u[i];
    w[i] = static_cast<declimb>(value / d);
    remainder = value % d;
  }
  return static_cast<declimb>(remainder);
}

int deccmp(const declimb* u, const declimb* v, std::size_t n) {
  for (std::size_t i = n; i-- > 0;) {
    if (u[i] != v[i]) return u[i] < v[i] ? -1 : 1;
  }
  return 0;
}

int deccmptwice(const declimb* u, const declimb* v, std::size_t n) {
  // Limb i of 2v is 2 v_i, less 10^19 when v_i >= 10^19 / 2, plus the one carried when
  // v_(i - 1) >= 10^19 / 2: known from the top down, with no carry from below.
  for (std::size_t i = n + 1; i-- > 0;) {
    const declimb own = i == n ? 0 : v[i] >= decbase / 2 ? v[i] - (decbase - v[i]) : 2 * v[i];
    const declimb twice = own + (i > 0 && v[i - 1] >= decbase / 2 ? 1 : 0);
    if (u[i] != twice) return u[i] < twice ? -1 : 1;
  }
  return 0;
}

std::uint64_t decmod(const declimb* u, std::size_t n, std::uint64_t q) {
  assert(q > 1 && q >> 62 == 0);
  const divider modq = makedivider(q);
  // Four limbs at a time: their value modulo q from products independent of each other, so that only
  // one product modulo q passes from one group to the next.
  std::uint64_t powers[5] = {1, remainderof(modq, decbase)};  // 10^(19 j) mod q
  for (int j = 2; j <= 4; ++j) powers[j] = mulmod(powers[j - 1], powers[1], modq);
  std::uint64_t remainder = 0;
  std::size_t i = n;
  for (; i >= 4; i -= 4) {
    const std::uint64_t group = mulmod(u[i - 1], powers[3], modq) + mulmod(u[i - 2], powers[2], modq) +
                                mulmod(u[i - 3], powers[1], modq) + remainderof(modq, u[i - 4]);  // below 4q
    remainder = remainderof(modq, u128{remainder} * powers[4] + group);
  }
  for (; i-- > 0;) remainder = remainderof(modq, u128{remainder} * powers[1] + u[i]);
  return remainder;
}

namespace {

// The two-digit texts of 0 .. 99.
struct digitpairs {
  char text[200];
  digitpairs() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
const digitpairs pairs;

// Writes value < 10^(2 count) as 2 count digits ending at end, two at a time.
inline void writepairs(char* end, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) {
    end -= 2;
    std::memcpy(end, pairs.text + 2 * (value % 100), 2);
    value /= 100;
  }
}

}  // namespace

void decwrite(char* text, const declimb* u, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const declimb limb = u[n - 1 - i];
    char* const start = text + decdigits * i;
    // 19 digits: the top one, then 18 as 9 + 9 in two words' worth of pairs.
    const declimb low = limb % 1000000000000000000ULL;
    start[0] = static_cast<char>('0' + limb / 1000000000000000000ULL);
    const std::uint64_t high9 = low / 1000000000;
    const std::uint64_t low9 = low % 1000000000;
    start[1] = static_cast<char>('0' + high9 / 100000000);
    writepairs(start + 10, high9 % 100000000, 4);
    start[10] = static_cast<char>('0' + low9 / 100000000);
    writepairs(start + 19, low9 % 100000000, 4);
  }
}

void decread(declimb* u, std::size_t n, const char* text) {
  for (std::size_t i = 0; i < n; ++i) {
    declimb limb = 0;
    for (int d = 0; d < decdigits; ++d) limb = limb * 10 + static_cast<declimb>(text[decdigits * i + d] - '0');
    u[n - 1 - i] = limb;
  }
}

void decmulbasecase(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  assert(!decoverlap(w, n + m, u, n) && !decoverlap(w, n + m, v, m));
  // Column by column: each column's products summed in three words, split by 10^19 once.
  u128 carry = 0;
  for (std::size_t c = 0; c + 1 < n + m; ++c) {
    u128 low = carry;  // the column's sum below 2^128, and how often it passed 2^128
    declimb top = 0;
    const std::size_t first = c < m ? 0 : c - m + 1;
    const std::size_t last = c < n ? c : n - 1;
    for (std::size_t i = first; i <= last; ++i) {
      const u128 product = u128{u[i]} * v[c - i];
      low += product;
      top += low < product;
    }
    // top 2^128 + low = 10^19 (q_high 2^64 + q_low) + w[c], by two divisions of two words.
    declimb rest = 0;
    const declimb quotienthigh = decsplit((u128{top} << 64) | static_cast<declimb>(low >> 64), rest);
    const declimb quotientlow = decsplit((u128{rest} << 64) | static_cast<declimb>(low), w[c]);
    carry = (u128{quotienthigh} << 64) | quotientlow;
  }
  assert(carry < decbase);
  w[n + m - 1] = static_cast<declimb>(carry);
}
