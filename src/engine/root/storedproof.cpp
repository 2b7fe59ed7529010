#include "engine/root/storedproof.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <vector>

#include "engine/numbers/sharedpasses.h"
#include "engine/root/randomprimes.h"
#include "engine/stored/storedwrapped.h"
#include "system/memory/bigblocks.h"
#include "system/running/threads.h"
#include "tuning.h"

namespace {

// r (len k + 1) := 10^e (2L - 10^(19 k)) for the listing L, as philimbs builds it in memory, a
// piece at a time from the lowest limbs up, the doubling's carry passed on; false where digits
// fails or 2L < 10^places.
bool storedphilimbs(storedspan r, char first, std::int64_t places, const placesource& digits,
                    const storedwork& work) {
  const std::uint64_t k = r.length - 1;
  const std::size_t piece = storedpiece(work);
  bigblock<declimb> limbs(static_cast<std::size_t>(std::min<std::uint64_t>(piece, k)));
  std::vector<char> text(limbs.size() * decdigits);
  declimb carry = 0;
  for (std::uint64_t a = 0; a < k; a += piece) {
    const auto c = static_cast<std::size_t>(std::min<std::uint64_t>(piece, k - a));
    // Limb a + i holds places 19 (k - 1 - a - i) + 1 to 19 (k - a - i): the piece's text begins
    // at place 19 (k - a - c) + 1; the lowest limb's may end before its last digit.
    const std::uint64_t at = decdigits * (k - a - c);
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(decdigits * c, static_cast<std::uint64_t>(places) - at));
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(count), text.end(), '0');
    const std::size_t pieces = sharedpieces(c, decsharedpass / 2);
    std::atomic<bool> given{true};
    parallelfor(pieces, [&](std::size_t i) {
      const piecerange part = pieceof(c, pieces, i);
      // The part's limbs from the top of the piece down: text from decdigits * part.first on.
      const std::size_t from = decdigits * part.first;
      const std::size_t length = std::min(decdigits * part.size, count - std::min(count, from));
      if (length > 0 && !digits(at + from, length, text.data() + from)) given = false;
      decread(limbs.data() + (c - part.first - part.size), part.size, text.data() + from);
    });
    if (!given.load()) return false;
    const declimb out = decmul1shared(limbs.data(), limbs.data(), c, 2);
    carry = out + decadd1(limbs.data(), limbs.data(), c, carry);
    storedwrite(partof(r, a, c), limbs.data());
  }
  // 2 L 10^e - 10^(19 k): the top limb, twice L's first digit and the carry, less one.
  declimb top = 2 * static_cast<declimb>(first - '0') + carry;
  if (top == 0) return false;
  top -= 1;
  storedwrite(partof(r, k, 1), &top);
  return true;
}

// The residues of a number read a piece at a time from its lowest limbs up, modulo the random
// primes a root of n limbs is checked with: each piece's residue times 10^(19 a) for its start a.
class residues {
 public:
  explicit residues(std::uint64_t n) {
    for (int i = 0; i < checkprimes(static_cast<std::size_t>(n)); ++i) {
      const std::uint64_t q = randomprime(i);
      primes_.push_back({q, makedivider(q), 0, 1});
    }
  }
  // Takes the piece u (len n) that follows those taken.
  void take(const declimb* u, std::size_t n) {
    for (prime& p : primes_) {
      p.value = (p.value + mulmod(decmodshared(u, n, p.q), p.power, p.modq)) % p.q;
      p.power = mulmod(p.power, powmod(decbase % p.q, n, p.modq), p.modq);
    }
  }
  // Whether this number's residues are those of 5 B^(2k) - root^2.
  bool differenceof(const residues& root, std::uint64_t k) const {
    for (std::size_t i = 0; i < primes_.size(); ++i) {
      const prime& p = primes_[i];
      const std::uint64_t five = mulmod(5, powmod(decbase % p.q, 2 * k, p.modq), p.modq);
      const std::uint64_t square = mulmod(root.primes_[i].value, root.primes_[i].value, p.modq);
      if ((p.value + square) % p.q != five) return false;
    }
    return true;
  }

 private:
  struct prime {
    std::uint64_t q;
    divider modq;
    std::uint64_t value;  // the residue of the pieces taken
    std::uint64_t power;  // 10^(19 a) mod q for the next piece's start a
  };
  std::vector<prime> primes_;
};

// Whether d (len N) <= f r + c for r (len k + 1), f < 2^63, c (len 2) and f r + c below B^N, and
// d = 5 B^(2k) - r^2 modulo the random primes, for d = 5 B^j - s mod M, M = B^N - 1, from s (len
// N), r's square modulo M, and j = 2k mod N, in one pass from the lowest limbs up: d's limbs made
// from s's as they are read (its nines' complement, 5 added at j, and where that passes the top, 1
// more at the bottom), the limbs of f r + c and its borrow less d, which ends 0 where d is at most
// it; the residues of d and r as they are read.
bool storedbound(storedspan s, std::uint64_t j, storedspan r, declimb f, const declimb c[2], const storedwork& work) {
  const std::uint64_t k = r.length - 1;
  assert(j < s.length);
  // The nines' complement plus 5 B^j passes B^N where s's limbs from j up are below 5: B^N is 1
  // modulo M, added at the bottom first.
  const declimb wraps = storedcomparelimb(partof(s, j, s.length - j), 5, work) < 0 ? 1 : 0;
  const std::size_t piece = storedpiece(work);
  bigblock<declimb> x(static_cast<std::size_t>(std::min<std::uint64_t>(piece, s.length)));
  bigblock<declimb> y(x.size());
  residues ofd(k + 1);
  residues ofr(k + 1);
  declimb dcarry = wraps;
  declimb ycarry = 0;
  declimb zborrow = 0;
  for (std::uint64_t a = 0; a < s.length; a += piece) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, s.length - a));
    storedread(partof(s, a, n), x.data());
    // x := d over these limbs: at most one of the two carries is 1, as a piece that the carry from
    // below passes through is all 0 after, and 5 added at j then carries no further.
    decnineshared(x.data(), x.data(), n);
    dcarry = decadd1(x.data(), x.data(), n, dcarry);
    if (j >= a && j < a + n) {
      const auto at = static_cast<std::size_t>(j - a);
      dcarry |= decadd1(x.data() + at, x.data() + at, n - at, 5);
    }
    ofd.take(x.data(), n);
    // y := f r + c over these limbs, the carry passed on.
    const auto within = static_cast<std::size_t>(std::min<std::uint64_t>(n, a < r.length ? r.length - a : 0));
    if (within > 0) {
      storedread(partof(r, a, within), y.data());
      ofr.take(y.data(), within);
    }
    deczeroshared(y.data() + within, n - within);
    declimb carried = decmul1shared(y.data(), y.data(), n, f);
    carried += decadd1(y.data(), y.data(), n, ycarry);
    if (a == 0) {
      carried += decadd(y.data(), y.data(), n, c, std::min<std::size_t>(n, 2));
      if (n == 1) carried += c[1];
    }
    ycarry = carried;
    // z := y - d, the borrow passed on.
    const declimb borrowed = decsubshared(y.data(), y.data(), n, x.data(), n);
    zborrow = borrowed | decsub1(y.data(), y.data(), n, zborrow);
  }
  assert(ycarry == 0 && dcarry == wraps);
  return zborrow == 0 && ofd.differenceof(ofr, k);
}

// Whether D = 5 B^(2k) - r^2 lies in [0, f r + c] for r (len k + 1), f r + c below B^(k + 2), from
// its residue d modulo M = B^N - 1, N >= k + 2, by a wrapped square of r: where D is in [0, f r +
// c], below M, d is D; where it is not, d - D is a multiple of M other than 0, which the identity
// modulo the random primes tells as it tells a fault in the square.
bool checkdifference(storedspan r, declimb f, const declimb c[2], const storedwork& work,
                     wrappedhalves* halves = nullptr) {
  const std::uint64_t k = r.length - 1;
  // Halves given back hold N, which was chosen for the memory of their run.
  const bool given = halves != nullptr && halves->s2.file != nullptr;
  const std::uint64_t length = given ? 2 * (halves->s2.length - 1) : wrappedlength(k + 2, work.memorybytes);
  assert(length >= k + 2);
  storednumber square = makestored(work, length);
  storedsquarewrapped(spanof(square), r, work, halves);
  return storedbound(spanof(square), 2 * k % length, r, f, c, work);
}

}  // namespace

bool storedchecksqrt5(storedspan r, const storedwork& work, wrappedhalves* halves) {
  const declimb none[2] = {0, 0};
  return checkdifference(r, 2, none, work, halves);
}

storedproof provephistored(char first, std::int64_t places, const placesource& digits, const storedwork& work,
                           const rootfaults& faults) {
  assert(places >= 1);
  const auto k = static_cast<std::uint64_t>((places + decdigits - 1) / decdigits);
  const int e = static_cast<int>(k * decdigits - static_cast<std::uint64_t>(places));
  storednumber r = makestored(work, k + 1);
  if (!storedphilimbs(spanof(r), first, places, digits, work)) return storedproof::unread;
  declimb lowest = 0;
  storedread(partof(spanof(r), 0, 1), &lowest);
  if (faults.corrupt || forcedrootfaults.corrupt) {
    lowest = lowest == 0 ? 1 : lowest - 1;
    storedwrite(partof(spanof(r), 0, 1), &lowest);
  }
  declimb power = 1;
  for (int i = 0; i < e; ++i) power *= 10;
  // r' = 2L - 10^n is even, and r its multiple by 10^e.
  if (lowest % (2 * power) != 0) return storedproof::disproven;
  // 3 10^(2e), in two limbs.
  declimb three[2] = {0, 0};
  if (2 * e < decdigits) {
    three[0] = 3 * power * power;
  } else {
    three[1] = 3;
    for (int i = 0; i < 2 * e - decdigits; ++i) three[1] *= 10;
  }
  return checkdifference(spanof(r), 4 * power, three, work) ? storedproof::proven : storedproof::disproven;
}

std::uint64_t storedcheckwork(std::uint64_t k, std::uint64_t memorybytes) {
  return storedsquarewrappedwork(wrappedlength(k + 2, memorybytes), k + 1, memorybytes);
}

std::uint64_t storedproofbytes(std::int64_t places, std::uint64_t memorybytes) {
  const auto k = static_cast<std::uint64_t>((places + decdigits - 1) / decdigits);
  // r, its wrapped square and the square's pieces.
  const std::uint64_t length = wrappedlength(k + 2, memorybytes);
  return (k + 1 + storedsquarewrappedscratch(length, k + 1, false, memorybytes)) * sizeof(declimb);
}
