#include "engine/stored/storedwrapped.h"

#include <algorithm>
#include <cassert>

#include "engine/stored/storedproducts.h"

namespace {

// Whether storedsquarewrapped takes w (len N) := u (len n) ^ 2 by halves: where N is even, u^2 may
// pass 10^(19 N) and its whole square does not fit memory.
bool byhalves(std::uint64_t length, std::uint64_t n, std::uint64_t memorybytes) {
  return length % 2 == 0 && 2 * n > length && !storedmulwhole(n, n, true, memorybytes);
}

// w (len N) := u (len n) ^ 2 mod (10^(19 N) - 1) from its whole square by storedmul: its limbs from
// N on added at the bottom, as 10^(19 N) is 1 modulo it.
void foldedsquare(storedspan w, storedspan u, const storedwork& work) {
  const std::uint64_t length = w.length;
  const std::uint64_t n = u.length;
  if (2 * n <= length) {
    storedmul(partof(w, 0, 2 * n), u, u, work);
    storedzero(partof(w, 2 * n, length - 2 * n), work);
    return;
  }
  storednumber square = makestored(work, 2 * n);
  storedmul(spanof(square), u, u, work);
  const declimb carry =
      storedadd(w, partof(spanof(square), 0, length), partof(spanof(square), length, 2 * n - length), work);
  // The sum less 10^(19 N) is below the upper part: the carry, added at the bottom, ends within.
  assertnocarry(storedaddlimb(w, carry, work));
}

// s (len h + 1) := u (len n, h < n <= 2h) ^ 2 mod (10^(19 h) + 1), at most 10^(19 h): b = u0 - u1
// modulo it (at most 10^(19 h)) squared whole, and b^2 = Q0 + Q1 10^(19 h) + Q2 10^(38 h), its
// parts of h limbs, folded as Q0 - Q1 + Q2, as 10^(19 h) is -1 there; Q2 <= 1 as b^2 <=
// 10^(38 h), and 1 only where Q0 and Q1 are 0.
storednumber negasquare(storedspan u, std::uint64_t h, const storedwork& work) {
  const declimb zero = 0;
  storednumber square = makestored(work, 2 * h + 2);
  {
    storednumber b = makestored(work, h + 1);
    const declimb borrow = storedsub(partof(spanof(b), 0, h), partof(u, 0, h), partof(u, h, u.length - h), work);
    storedwrite(partof(spanof(b), h, 1), &zero);
    // A borrow added 10^(19 h), -1 here: one more on makes it u0 - u1 + 10^(19 h) + 1 <= 10^(19 h).
    assertnocarry(storedaddlimb(spanof(b), borrow, work));
    storedmul(spanof(square), spanof(b), spanof(b), work);
  }
  storednumber s = makestored(work, h + 1);
  const declimb borrow =
      storedsub(partof(spanof(s), 0, h), partof(spanof(square), 0, h), partof(spanof(square), h, h), work);
  const declimb above = storedlimb(spanof(square), 2 * h);
  assert(above <= 1 && storedlimb(spanof(square), 2 * h + 1) == 0 && (above == 0 || borrow == 0));
  storedwrite(partof(spanof(s), h, 1), &zero);
  // As for b: a borrow is one more on; the sum is at most 10^(19 h) either way.
  assertnocarry(storedaddlimb(spanof(s), borrow + above, work));
  return s;
}

// w (len h) := (w - c) mod (10^(19 h) - 1), below 10^(19 h), for w below 10^(19 h): a borrow out
// of the top added 10^(19 h), 1 there, so one more is taken off, which borrows no further.
void wrapsublimb(storedspan w, declimb c, const storedwork& work) {
  assertnocarry(storedsublimb(w, storedsublimb(w, c, work), work));
}

// w (len h) := w / 2 mod (10^(19 h) - 1), an odd modulus, for w below 10^(19 h): w, or w plus the
// modulus when w is odd, halved; the second is floor(w / 2) + 10^(19 h) / 2, whose top limb
// floor(w / 2) leaves below 10^19 / 2.
void wraphalve(storedspan w, const storedwork& work) {
  const bool odd = (storedlimb(w, 0) & 1) != 0;
  storedhalve(w, work);
  if (!odd) return;
  const declimb top = storedlimb(w, w.length - 1) + decbase / 2;
  storedwrite(partof(w, w.length - 1, 1), &top);
}

// w (len 2h) := u (len n, h < n <= 2h) ^ 2 mod (10^(38 h) - 1), by halves: s2 := u^2 modulo
// 10^(19 h) + 1 (negasquare), s1 := u^2 modulo 10^(19 h) - 1 in w's upper half, of u0 + u1 there;
// then X = s2 + (10^(19 h) + 1) t for t = (s1 - s2) / 2 mod (10^(19 h) - 1), which is s2 modulo the
// first and s1 modulo the second, as 10^(19 h) + 1 is 2 there (the two are coprime, the second
// odd). X = (s2 + t) + t 10^(19 h) is at most 10^(38 h) + 10^(19 h) - 1: past the top once.
void squarebyhalves(storedspan w, storedspan u, const storedwork& work) {
  const std::uint64_t h = w.length / 2;
  const storedspan u0 = partof(u, 0, h);
  const storedspan u1 = partof(u, h, u.length - h);
  const storednumber s2 = negasquare(u, h, work);
  const storedspan t = partof(w, h, h);
  {
    storednumber a = makestored(work, h);
    // u0 + u1 less 10^(19 h) is below u1: its carry, added at the bottom, ends within.
    assertnocarry(storedaddlimb(spanof(a), storedadd(spanof(a), u0, u1, work), work));
    storedsquarewrapped(t, spanof(a), work);
  }
  // s2 = low + top 10^(19 h), top 1 only where low is 0.
  const storedspan low = partof(spanof(s2), 0, h);
  const declimb top = storedlimb(spanof(s2), h);
  wrapsublimb(t, storedsubfrom(t, low, work), work);
  wrapsublimb(t, top, work);
  wraphalve(t, work);
  const declimb carry = storedadd(partof(w, 0, h), t, low, work);
  assertnocarry(storedaddlimb(w, storedaddlimb(t, top + carry, work), work));
}

}  // namespace

std::uint64_t wrappedlength(std::uint64_t limbs, std::uint64_t memorybytes) {
  assert(limbs >= 1);
  std::uint64_t halvings = 0;
  const auto part = [&] { return (limbs + (std::uint64_t{1} << halvings) - 1) >> halvings; };
  while (!storedmulwhole(part(), part(), true, memorybytes)) ++halvings;
  return part() << halvings;
}

void storedsquarewrapped(storedspan w, storedspan u, const storedwork& work) {
  assert(u.length >= 1 && u.length <= w.length);
  if (byhalves(w.length, u.length, work.memorybytes)) {
    squarebyhalves(w, u, work);
  } else {
    foldedsquare(w, u, work);
  }
}

std::uint64_t storedsquarewrappedscratch(std::uint64_t length, std::uint64_t n, std::uint64_t memorybytes) {
  const auto mulscratch = [memorybytes](std::uint64_t m) { return storedmulscratch(m, m, true, memorybytes); };
  if (!byhalves(length, n, memorybytes)) return (2 * n <= length ? 0 : 2 * n) + mulscratch(n);
  // b and its square, then s2 beside the square; then s2, u0 + u1 and its wrapped square's.
  const std::uint64_t h = length / 2;
  const std::uint64_t nega = (h + 1) + (2 * h + 2) + mulscratch(h + 1);
  return std::max(nega, (h + 1) + h + storedsquarewrappedscratch(h, h, memorybytes));
}

void storedwrapnegate(storedspan w, const storedwork& work) { storednines(w, work); }

void storedwrapmul1(storedspan w, declimb f, const storedwork& work) {
  // f w = c 10^(19 N) + low, c below f: low + c, and where that passes the top, its excess plus one,
  // which is at most c and carries no further.
  const declimb carry = storedmul1(w, w, f, work);
  assertnocarry(storedaddlimb(w, storedaddlimb(w, carry, work), work));
}

void storedwrapaddlimb(storedspan w, std::uint64_t j, declimb c, const storedwork& work) {
  assert(j < w.length);
  // Past the top, the sum less 10^(19 N) is below c 10^(19 j): the one added at the bottom ends within.
  assertnocarry(storedaddlimb(w, storedaddlimb(partof(w, j, w.length - j), c, work), work));
}
