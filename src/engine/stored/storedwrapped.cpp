#include "engine/stored/storedwrapped.h"

#include <algorithm>
#include <cassert>

#include "engine/numbers/sharedpasses.h"
#include "engine/stored/storedproducts.h"
#include "system/memory/bigblocks.h"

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

// s (len h + 1) := b^2 mod (10^(19 h) + 1), at most 10^(19 h), for b = u0 - u1 modulo it (b, len h,
// holding it but where it is 10^(19 h), -1 there, whole, when s is 1), its square taken in q (len
// 2h): b^2 = Q0 + Q1 10^(19 h) below 10^(38 h), in q, folds to Q0 - Q1, as 10^(19 h) is -1 there.
storednumber negasquareof(storednumber b, bool whole, storedspan q, const storedwork& work) {
  const std::uint64_t h = q.length / 2;
  const declimb zero = 0;
  storednumber s = makestored(work, h + 1);
  if (whole) {
    const declimb one = 1;
    storedzero(spanof(s), work);
    storedwrite(partof(spanof(s), 0, 1), &one);
    return s;
  }
  storedmul(q, spanof(b), spanof(b), work);
  b = storednumber();
  const declimb borrow = storedsub(partof(spanof(s), 0, h), partof(q, 0, h), partof(q, h, h), work);
  storedwrite(partof(spanof(s), h, 1), &zero);
  // As for b: a borrow is one more on, which leaves it at most 10^(19 h).
  assertnocarry(storedaddlimb(spanof(s), borrow, work));
  return s;
}

// b := u0 - u1 modulo 10^(19 h) + 1 for u (len n, h < n <= 2h): a borrow added 10^(19 h), -1 there,
// so that one more on makes it u0 - u1 + 10^(19 h) + 1, which carries out only where it is
// 10^(19 h) (whole). The borrow given, from a pass that took the difference.
bool wholeafter(storedspan b, declimb borrow, const storedwork& work) { return storedaddlimb(b, borrow, work) != 0; }

// s (len h + 1) := u (len n, h < n <= 2h) ^ 2 mod (10^(19 h) + 1), its square taken in q (len 2h),
// from b = u0 - u1 modulo it (negasquareof).
storednumber negasquare(storedspan u, storedspan q, const storedwork& work) {
  const std::uint64_t h = q.length / 2;
  storednumber b = makestored(work, h);
  const declimb borrow = storedsub(spanof(b), partof(u, 0, h), partof(u, h, u.length - h), work);
  const bool whole = wholeafter(spanof(b), borrow, work);
  return negasquareof(std::move(b), whole, q, work);
}

// The two halves' numbers that squarebyhalves takes from u (len n, h < n <= 2h), held by owner, in
// one pass over u: b = u0 - u1 modulo 10^(19 h) + 1 (len h, as negasquare takes it, whole where it
// is 10^(19 h)) in a file of its own, and a = u0 + u1 modulo 10^(19 h) - 1 (len h, below
// 10^(19 h), as halfsum makes it) in u's lower half, the file cut there.
struct halfparts {
  storednumber b;
  bool whole = false;
  storednumber a;
};

halfparts splithalves(storedspan u, std::uint64_t h, storednumber* owner, const storedwork& work) {
  assert(owner->at == 0 && owner->file.get() == u.file && owner->length == u.length);
  halfparts parts;
  parts.b = makestored(work, h);
  parts.a = std::move(*owner);
  const std::uint64_t above = u.length - h;  // u1's limbs
  const std::size_t piece = storedpiece(work);
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, h));
  bigblock<declimb> x(size), y(size), z(size);
  declimb borrow = 0;
  declimb carry = 0;
  for (std::uint64_t at = 0; at < h; at += piece) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, h - at));
    const auto within = static_cast<std::size_t>(at < above ? std::min<std::uint64_t>(n, above - at) : 0);
    storedread(partof(u, at, n), x.data());
    if (within > 0) storedread(partof(u, h + at, within), y.data());
    deczeroshared(y.data() + within, n - within);
    // At most one of each two borrows or carries is 1, as in storedpass.
    const declimb out = decsubshared(z.data(), x.data(), n, y.data(), n);
    borrow = out | decsub1(z.data(), z.data(), n, borrow);
    storedwrite(partof(spanof(parts.b), at, n), z.data());
    // Past u1's end, u0 + u1 is u0 but for a carry from below.
    const bool same = within == 0 && carry == 0;
    const declimb sum = decaddshared(x.data(), x.data(), n, y.data(), n);
    carry = sum | decadd1(x.data(), x.data(), n, carry);
    if (!same) storedwrite(partof(u, at, n), x.data());
  }
  parts.whole = wholeafter(spanof(parts.b), borrow, work);
  // u0 + u1 less 10^(19 h) is below u1: its carry, added at the bottom, ends within.
  assertnocarry(storedaddlimb(partof(spanof(parts.a), 0, h), carry, work));
  parts.a.length = h;
  parts.a.file->cut(h * sizeof(declimb));
  return parts;
}

void squarewrapped(storedspan w, storedspan u, storednumber* owner, const storedwork& work);

// u0 + u1 mod (10^(19 h) - 1) (len h) for u (len n, h < n <= 2h), below 10^(19 h).
storednumber halfsum(storedspan u, std::uint64_t h, const storedwork& work) {
  storednumber a = makestored(work, h);
  // u0 + u1 less 10^(19 h) is below u1: its carry, added at the bottom, ends within.
  const declimb carry = storedadd(spanof(a), partof(u, 0, h), partof(u, h, u.length - h), work);
  assertnocarry(storedaddlimb(spanof(a), carry, work));
  return a;
}

// w (len 2h) := X below 10^(38 h), the number that is s2 (len h + 1) modulo 10^(19 h) + 1 and s1
// (len h, w's upper half or apart from w) modulo 10^(19 h) - 1: X = s2 + (10^(19 h) + 1) t for
// t = (s1 - s2) / 2 mod (10^(19 h) - 1), which is s2 modulo the first and s1 modulo the second, as
// 10^(19 h) + 1 is 2 there (the two are coprime, the second odd). X = (s2 + t) + t 10^(19 h) is at
// most 10^(38 h) + 10^(19 h) - 1: past the top once. In one pass from the lowest limbs up, reading
// s1 and s2 once and writing w once: each piece of t = s1 - s2 first, then, once the next piece's
// lowest limb is known, halved and added to s2 (see below).
void joinhalves(storedspan w, const storednumber& s2, storedspan s1, const storedwork& work) {
  const std::uint64_t h = w.length / 2;
  // s2 = low + top 10^(19 h), top 1 only where low is 0.
  const storedspan low = partof(spanof(s2), 0, h);
  const declimb top = storedlimb(spanof(s2), h);
  // d = s1 - low - top, s1 - s2 modulo 10^(19 h) - 1 as 10^(19 h) is 1 there, lies in
  // [-10^(19 h), 10^(19 h)); where it is below 0, d + 10^(19 h) - 1, in [0, 10^(19 h) - 1), is t
  // before halving: one more borrowed at the bottom, and the borrow out of the top, which is then
  // 1, dropped. d < 0 is s1 < low, or s1 = 0 where top is 1.
  const int sign = storedcompare(s1, low, work);
  const declimb below = sign < 0 || (top == 1 && sign == 0) ? 1 : 0;
  // Four buffers of a piece: t's and low's pieces waiting to be halved, and the next two.
  const std::uint64_t piece = std::max<std::uint64_t>(1, storedpiece(work) * 3 / 4);
  const auto size = static_cast<std::size_t>(std::min(piece, h));
  bigblock<declimb> t(size), sum(size), next(size), nextlow(size);
  declimb borrow = top + below;
  declimb carry = 0;
  bool odd = false;
  // t's piece [at, at + count), halved with the half of its next limb's parity in its top limb
  // (the base is even), then written to w's upper half and, with low's, added to its lower half.
  const auto finish = [&](std::uint64_t at, std::size_t count, bool half) {
    dechalveshared(t.data(), t.data(), count);
    t[count - 1] += half ? decbase / 2 : 0;
    storedwrite(partof(w, h + at, count), t.data());
    // At most one of the two carries is 1, as in storedpass.
    const declimb out = decaddshared(sum.data(), sum.data(), count, t.data(), count);
    carry = out | decadd1(sum.data(), sum.data(), count, carry);
    storedwrite(partof(w, at, count), sum.data());
  };
  std::uint64_t at = 0;
  std::size_t count = 0;
  for (std::uint64_t from = 0; from < h; from += count) {
    const auto n = static_cast<std::size_t>(std::min(piece, h - from));
    storedread(partof(s1, from, n), next.data());
    storedread(partof(low, from, n), nextlow.data());
    // At most one of the two borrows is 1, as in storedpass; a borrow of 2 comes only with low 0.
    const declimb out = decsubshared(next.data(), next.data(), n, nextlow.data(), n);
    borrow = out | decsub1(next.data(), next.data(), n, borrow);
    if (from == 0) odd = (next[0] & 1) != 0;
    if (count > 0) finish(at, count, (next[0] & 1) != 0);
    std::swap(t, next);
    std::swap(sum, nextlow);
    at = from;
    count = n;
  }
  // Where t is odd, t / 2 there is (t + 10^(19 h) - 1) / 2 = floor(t / 2) + 10^(19 h) / 2, whose top
  // limb floor(t / 2) leaves below 10^19 / 2.
  finish(at, count, odd);
  assert(borrow == below);
  assertnocarry(storedaddlimb(w, storedaddlimb(partof(w, h, h), top + carry, work), work));
}

// w (len 2h) := u (len n, h < n <= 2h) ^ 2 mod (10^(38 h) - 1), by halves: s2 := u^2 modulo
// 10^(19 h) + 1 (negasquare, its square in w), s1 := u^2 modulo 10^(19 h) - 1 in w's upper half,
// of u0 + u1 there, then joined. Where owner holds u, u0 - u1 and u0 + u1 are made in one pass, the
// second in u's place (splithalves).
void squarebyhalves(storedspan w, storedspan u, storednumber* owner, const storedwork& work) {
  const std::uint64_t h = w.length / 2;
  if (owner != nullptr) {
    // Both halves' numbers in one pass over u, which then holds u0 + u1.
    halfparts parts = splithalves(u, h, owner, work);
    const storednumber s2 = negasquareof(std::move(parts.b), parts.whole, w, work);
    squarewrapped(partof(w, h, h), spanof(parts.a), &parts.a, work);
    joinhalves(w, s2, partof(w, h, h), work);
    return;
  }
  const storednumber s2 = negasquare(u, w, work);
  {
    storednumber a = halfsum(u, h, work);
    squarewrapped(partof(w, h, h), spanof(a), &a, work);
  }
  joinhalves(w, s2, partof(w, h, h), work);
}

// squarebyhalves, its halves kept in halves as they are made and taken from it where given: s1 in
// a file of its own, and w's file cut to w's start once the negacyclic square in it is folded.
void squarekept(storedspan w, storedspan u, wrappedhalves& halves, const storedwork& work) {
  const std::uint64_t h = w.length / 2;
  if (halves.s2.file == nullptr) {
    halves.s2 = negasquare(u, w, work);
    halves.kept(halves);
  }
  if (halves.s1.file == nullptr) {
    w.file->cut(w.at * sizeof(declimb));
    storednumber a = halfsum(u, h, work);
    storednumber s1 = makestored(work, h);
    squarewrapped(spanof(s1), spanof(a), &a, work);
    halves.s1 = std::move(s1);
    halves.kept(halves);
  }
  assert(halves.s2.length == h + 1 && halves.s1.length == h);
  joinhalves(w, halves.s2, spanof(halves.s1), work);
}

}  // namespace

std::uint64_t wrappedlength(std::uint64_t limbs, std::uint64_t memorybytes) {
  assert(limbs >= 1);
  std::uint64_t halvings = 0;
  const auto part = [&] { return (limbs + (std::uint64_t{1} << halvings) - 1) >> halvings; };
  while (!storedmulwhole(part(), part(), true, memorybytes)) ++halvings;
  return part() << halvings;
}

void storedsquarewrapped(storedspan w, storedspan u, const storedwork& work, wrappedhalves* halves) {
  assert(u.length >= 1 && u.length <= w.length);
  if (halves != nullptr && (halves->s2.file != nullptr || byhalves(w.length, u.length, work.memorybytes))) {
    squarekept(w, u, *halves, work);
  } else {
    squarewrapped(w, u, nullptr, work);
  }
}

namespace {

// storedsquarewrapped, where owner, when given, holds u and is let go as soon as u is no longer read.
void squarewrapped(storedspan w, storedspan u, storednumber* owner, const storedwork& work) {
  if (byhalves(w.length, u.length, work.memorybytes)) {
    squarebyhalves(w, u, owner, work);
  } else {
    foldedsquare(w, u, work);
  }
}

// The most limbs of scratch files squarewrapped(w (len N), u (len n), owner) holds at once, w
// among them: while it reads u, u not counted, and after, the half of u that it keeps counted
// where owned.
struct wrappedheld {
  std::uint64_t reading = 0;
  std::uint64_t after = 0;
};

wrappedheld heldby(std::uint64_t length, std::uint64_t n, bool owned, std::uint64_t memorybytes) {
  const auto mulscratch = [memorybytes](std::uint64_t m) { return storedmulscratch(m, m, true, memorybytes); };
  if (!byhalves(length, n, memorybytes)) return {length + (2 * n <= length ? 0 : 2 * n) + mulscratch(n), length};
  // w, b and its square's pieces, then w, s2 and u0 + u1 (in u where owned); then that wrapped
  // square's, its own w in w's upper half, while it reads u0 + u1 and after; then w and s2.
  const std::uint64_t h = length / 2;
  const wrappedheld half = heldby(h, h, true, memorybytes);
  return {std::max(length + h + mulscratch(h), length + (owned ? 0 : h) + h + 1),
          std::max(length + h + 1 + half.reading, length + 1 + half.after)};
}

}  // namespace

std::uint64_t storedsquarewrappedscratch(std::uint64_t length, std::uint64_t n, bool kept, std::uint64_t memorybytes) {
  const wrappedheld held = heldby(length, n, false, memorybytes);
  if (!kept || !byhalves(length, n, memorybytes)) return std::max(held.reading, held.after);
  // w, b and its square's pieces; then s2, u0 + u1 and its wrapped square's in s1, while it reads
  // u0 + u1 and after; then s2, s1 and w.
  const std::uint64_t h = length / 2;
  const wrappedheld half = heldby(h, h, true, memorybytes);
  return std::max({length + h + storedmulscratch(h, h, true, memorybytes), (h + 1) + h + half.reading,
                   (h + 1) + half.after, (h + 1) + h + length});
}

std::uint64_t storedsquarewrappedwork(std::uint64_t length, std::uint64_t n, std::uint64_t memorybytes) {
  if (!byhalves(length, n, memorybytes)) return storedmulwork(n, n, true, memorybytes);
  const std::uint64_t h = length / 2;
  return storedmulwork(h, h, true, memorybytes) + storedsquarewrappedwork(h, h, memorybytes);
}

namespace {

// w (len N) := (w + a) mod (10^(19 N) - 1), below 10^(19 N), for |a| < 10^19: past the top the
// sum less 10^(19 N) is below a, so that the one more added at the bottom ends within; below the
// bottom, one more taken likewise.
void wrapaddsmall(storedspan w, std::int64_t a, const storedwork& work) {
  if (a > 0 && storedaddlimb(w, static_cast<declimb>(a), work) != 0) assertnocarry(storedaddlimb(w, 1, work));
  if (a < 0 && storedsublimb(w, static_cast<declimb>(-a), work) != 0) assertnocarry(storedsublimb(w, 1, work));
}

}  // namespace

bool storedwrapdifference(storedspan w, declimb f, std::uint64_t j, const storedwork& work, std::uint64_t summed) {
  const std::uint64_t length = w.length;
  assert(length >= 2 && j < length && decbase % f == 0 && summed <= length && (summed == 0 || w.at == 0));
  // f w = c 10^(19 N) + L, L below 10^(19 N), so that -x = L + c - 10^(19 j) modulo M. Where x <
  // 0 that is |x| and L = |x| - c + 10^(19 j); where 10^(19 j) - c < x, M - (x + c - 10^(19 j)); in
  // either, L's limbs from N - 1 on are 0 or nines as -x's are. So L's top limb tells x's sign but
  // where 0 <= x <= 10^(19 j) - c (never so for Newton's errors, which pass 10^(19 j) by far), when
  // a second pass takes the complement. That limb's carry from below is floor(f w_(N-2) / 10^19),
  // as the rest of f w below limb N - 2 is below f 10^(19 (N - 2)) and f divides 10^19; so c is
  // known too, and added at the bottom as the pass goes. Where x >= 0, the pass writes the
  // complement of -x, M + x, at once.
  declimb top[2];
  storedread(partof(w, length - 2, 2), top);
  declimb below = 0;
  const declimb carried = decsplit(decwide{top[0]} * f, below);
  declimb ltop = 0;
  const declimb c = decsplit(decwide{top[1]} * f + carried, ltop);
  bool negative = ltop < decbase / 2;
  const std::size_t piece = storedpiece(work);
  bigblock<declimb> a(static_cast<std::size_t>(std::min<std::uint64_t>(piece, length)));
  declimb carry = 0;   // of f w
  declimb borrow = 0;  // of 10^(19 j) taken from L
  declimb plus = c;    // of c added to L
  wordsum sum;
  for (std::uint64_t at = 0; at < length; at += piece) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, length - at));
    storedread(partof(w, at, n), a.data());
    const declimb out = decmul1shared(a.data(), a.data(), n, f);
    carry = out + decadd1(a.data(), a.data(), n, carry);
    // At most one of the two borrows is 1: a piece that the borrow from below passes through is all
    // nines after.
    borrow = decsub1(a.data(), a.data(), n, borrow);
    if (j >= at && j < at + n) {
      const auto from = static_cast<std::size_t>(j - at);
      borrow |= decsub1(a.data() + from, a.data() + from, n - from, 1);
    }
    plus = decadd1(a.data(), a.data(), n, plus);
    if (!negative) decnineshared(a.data(), a.data(), n);
    storedwrite(partof(w, at, n), a.data());
    if (at < summed) sum.take(a.data(), static_cast<std::size_t>(std::min<std::uint64_t>(n, summed - at)));
  }
  assert(carry == c);
  // w holds X = L - 10^(19 j) + c + (borrow - plus) 10^(19 N), which is -x less plus - borrow
  // modulo M, or M - X; plus - borrow is 0 but where the sign was told wrongly.
  const std::int64_t rest = static_cast<std::int64_t>(plus) - static_cast<std::int64_t>(borrow);
  wrapaddsmall(w, negative ? rest : -rest, work);
  if (storedlimb(w, length - 1) != 0) {
    // The sign was told wrongly (0 <= x <= 10^(19 j) - c): w holds M - |x|.
    storednines(w, work);
    negative = !negative;
  } else if (rest == 0 && summed > 0) {
    w.file->summed(sum);
  }
  return negative;
}
