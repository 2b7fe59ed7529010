#include "engine/numbers/wrapped.h"

#include <algorithm>
#include <cassert>

#include "engine/numbers/sharedpasses.h"

void wrapnormalise(declimb* w, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (w[i] != decbase - 1) return;
  }
  for (std::size_t i = 0; i < length; ++i) w[i] = 0;
}

void wrapnegate(declimb* w, std::size_t length) {
  decnineshared(w, w, length);
  wrapnormalise(w, length);
}

void wrapnegmul1(declimb* w, std::size_t length, declimb f) {
  // f w = P + c 10^(19 L), which is P + c modulo 10^(19 L) - 1: its negation is the complement of
  // P, less c, and where that borrows, 10^(19 L) too many, less one more.
  const declimb carry = decninemul1shared(w, w, length, f);
  if (decsub1(w, w, length, carry) != 0) assertnocarry(decsub1(w, w, length, 1));
  wrapnormalise(w, length);
}

void wrapaddlimb(declimb* w, std::size_t length, std::size_t j, declimb c) {
  declimb carry = decadd1(w + j, w + j, length - j, c);
  while (carry != 0) carry = decadd1(w, w, length, carry);
  wrapnormalise(w, length);
}

void wrapadd(declimb* w, std::size_t length, const declimb* v, std::size_t m) {
  assert(!decoverlap(w, length, v, m));
  declimb carries = 0;
  for (std::size_t i = 0; i < m; i += length) {
    carries += decaddshared(w, w, length, v + i, m - i < length ? m - i : length);
  }
  while (carries != 0) carries = decadd1(w, w, length, carries);
  bool allnines = true;
  for (std::size_t i = 0; i < length && allnines; ++i) allnines = w[i] == decbase - 1;
  if (allnines) {
    for (std::size_t i = 0; i < length; ++i) w[i] = 0;
  }
}

void wrapaddshifted(declimb* w, std::size_t length, const declimb* v, std::size_t m, std::size_t shift) {
  assert(m <= length && shift < length && !decoverlap(w, length, v, m));
  const std::size_t upper = std::min(m, length - shift);
  declimb carries = decaddshared(w + shift, w + shift, length - shift, v, upper);
  if (m > upper) carries += decaddshared(w, w, length, v + upper, m - upper);
  wrapadd(w, length, &carries, 1);
}

bool iszero(const declimb* u, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (u[i] != 0) return false;
  }
  return true;
}

void negaadd(declimb* w, std::size_t length, const declimb* v, std::size_t m, bool subtract) {
  assert(m <= length && w[length] <= 1);
  if (subtract) {
    // A borrow leaves w - v + 10^(19 (L + 1)): the top limb 10^19 - 1 and below it
    // 10^(19 L) + w - v, in [1, 10^(19 L) - 1], to which 10^(19 L) + 1 adds 1.
    if (decsubshared(w, w, length + 1, v, m) != 0) w[length] = decadd1(w, w, length, 1);
    return;
  }
  assertnocarry(decaddshared(w, w, length + 1, v, m));
  // Below 2 10^(19 L): at least the modulus when the top limb is 1 and a lower one is not 0.
  if (w[length] == 1 && !iszero(w, length)) {
    w[length] = 0;
    assertnocarry(decsub1(w, w, length, 1));
  }
}

void negareduce(declimb* w, std::size_t length) {
  const declimb t = w[length];
  w[length] = 0;
  if (t != 0) negaadd(w, length, &t, 1, true);
}

void negafold(declimb* w, std::size_t length, const declimb* v, std::size_t m) {
  assert(!decoverlap(w, length + 1, v, m));
  if (m <= length) {
    deccopyshared(w, v, m);
    deczeroshared(w + m, length + 1 - m);
    return;
  }
  w[length] = 0;
  if (decsubshared(w, v, length, v + length, std::min(m - length, length)) != 0) w[length] = decadd1(w, w, length, 1);
  for (std::size_t i = 2 * length, part = 2; i < m; i += length, ++part) {
    negaadd(w, length, v + i, std::min(length, m - i), part % 2 == 1);
  }
}

void wrapfold(declimb* w, std::size_t length, const declimb* v, std::size_t m) {
  assert(!decoverlap(w, length, v, m));
  if (m <= length) {
    deczeroshared(w, length);
    wrapadd(w, length, v, m);
    return;
  }
  const std::size_t second = std::min(m - length, length);
  const declimb carry = decaddshared(w, v, length, v + length, second);
  wrapadd(w, length, &carry, 1);
  if (m > length + second) wrapadd(w, length, v + length + second, m - length - second);
}

void negahalve(declimb* w, std::size_t length) {
  if (w[0] % 2 != 0) {
    w[length] += decadd1(w, w, length, 1) + 1;
  }
  dechalveshared(w, w, length + 1);
}

void joinhalves(declimb* w, const declimb* s1, std::size_t half) {
  // t := (s1 - s2) / 2 in w[h, 2h]: s1 - s2 there, reading s2 below it or in place (its top limb
  // first, which the difference's first limb may take the place of), then less a borrow's
  // 10^(19 (h + 1)), which is -10^19, and plus the modulus where negative; then halved.
  declimb* const t = w + half;
  const declimb* const s2 = s1 == w ? t : w;
  const declimb s2top = s2[half];
  declimb borrow = decsubshared(t, s1, half, s2, half);
  // s1 - s2 = T - borrow' 10^(19 (h + 1)) over h + 1 limbs, T = t's limbs with its top one.
  t[half] = 0;
  borrow = decsub1(t + half, t + half, 1, s2top + borrow);
  if (borrow != 0) {
    // T - 10^(19 (h + 1)) is T + 10^19 modulo 10^(19 h) + 1; T's top limb, 10^19 less a little,
    // weighs its value negated.
    negareduce(t, half);
    const declimb base[2] = {0, 1};
    negaadd(t, half, base, 2, false);
  }
  negahalve(t, half);
  // X = t 10^(19 h) + s1 - t: with s1 - t = low - k 10^(19 h), k = the borrow b plus t's top limb
  // (at most 1: t = 10^(19 h) leaves no borrow), X's low half is low and its high half t - k, which
  // is t's low limbs less b, or all nines for t = 10^(19 h).
  const declimb low = decsubshared(w, s1, half, t, half);
  if (t[half] != 0) {
    assert(low == 0 && iszero(t, half));
    std::fill(t, t + half, decbase - 1);
  } else {
    assertnocarry(decsub1(t, t, half, low));
  }
}

void negasubmul1(declimb* w, std::size_t length, const declimb* v, std::size_t m, declimb f) {
  const declimb borrow = decsubmul1(w, v, m, f);
  // A borrow out of the L + 1 limbs leaves the value plus 10^(19 (L + 1)), which is -10^19.
  const bool wrapped = decsub1(w + m, w + m, length + 1 - m, borrow) != 0;
  negareduce(w, length);
  const declimb base[2] = {0, 1};
  if (wrapped) negaadd(w, length, base, 2, false);
}

void wrapaddmul1(declimb* w, std::size_t length, const declimb* v, std::size_t m, declimb f) {
  declimb carry = decaddmul1(w, v, m, f);
  if (m < length) carry = decadd1(w + m, w + m, length - m, carry);
  wrapadd(w, length, &carry, 1);
}

declimb* foldinto(declimb* x, std::size_t length, const declimb* u, std::size_t n, bool negacyclic) {
  if (negacyclic) {
    negafold(x, length, u, n);
  } else {
    wrapfold(x, length, u, n);
  }
  return x;
}

void neganegate(declimb* w, std::size_t length) {
  if (w[length] != 0) {
    // -10^(19 L) is 1.
    deczeroshared(w, length + 1);
    w[0] = 1;
  } else if (!iszero(w, length)) {
    // 10^(19 L) + 1 - w, as the nines' complement is 10^(19 L) - 1 - w.
    decnineshared(w, w, length);
    w[length] = decadd1(w, w, length, 2);
  }
}
