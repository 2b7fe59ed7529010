#include "decimalroot.h"

#include <gmp.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <exception>
#include <random>
#include <vector>

#include "transform.h"

namespace {

// w (len L) := 0 when it is the modulus 10^(19 L) - 1 itself (all nines), which is 0 modulo it.
void wrapnormalise(declimb* w, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (w[i] != decbase - 1) return;
  }
  for (std::size_t i = 0; i < length; ++i) w[i] = 0;
}

// w (len L) := -w mod (10^(19 L) - 1), fully reduced; w is below the modulus.
void wrapnegate(declimb* w, std::size_t length) {
  decnineshared(w, w, length);
  wrapnormalise(w, length);
}

// w (len L) := (w + c 10^(19 j)) mod (10^(19 L) - 1), fully reduced; j < L, c < 10^19.
void wrapaddlimb(declimb* w, std::size_t length, std::size_t j, declimb c) {
  declimb carry = decadd1(w + j, w + j, length - j, c);
  while (carry != 0) carry = decadd1(w, w, length, carry);
  wrapnormalise(w, length);
}

// Products and squares as long as the check's square go by halves from this length on, below the
// 2^27 from which all do: at 10^9 places the check's square and the last Newton step's product
// (3 2^24 both) then took 1.26 GB at the peak rather than 2.09 (1.09 GB since the halves on three
// primes take their primes in turn), and as the fresh memory that this
// virtual machine hands out costs more than the halves' extra passes, phi 1000000000 took 0.88 of
// the time (farm-bench -n 6 on two Zen 5 cores, 0.79 to 0.95, user time 1.02 of it) and phi
// 640000000 0.96 (peak 0.77 GB against 1.29; user time 1.13 of it). Taking every product from 2^25
// by halves made phi 2500000000 1.065 times as long for the same peak, and from 2^24 at 10^9
// places, 1.11 times as long as from 2^25. Measure again with farm-bench, changing this.
constexpr std::size_t leasthalves = std::size_t{1} << 25;

// The longest transform length below length.
std::size_t shorterlength(std::size_t length) {
  std::size_t shorter = 1;
  for (std::size_t power = 1; power < length; power *= 2) {
    for (std::size_t candidate : {power, 3 * power}) {
      if (candidate < length && candidate > shorter && transformlength(candidate) == candidate) shorter = candidate;
    }
  }
  return shorter;
}

// A modulus for squares whose wanted values lie below 10^(19 limbs): 10^(19 L) - 1 for a transform
// length L, or, where the transform length below limbs falls short of it by an eighth at most,
// 10^(19 c) (10^(19 L) - 1) with L that length and c = limbs - L, the square then taken modulo
// 10^(19 c) from its operand's lowest c limbs alone. That square of c <= L / 8 limbs runs on a
// transform of at most L / 4, so the two together take less time and memory than the next length
// (4L / 3 or 3L / 2, on as many primes or more): at 1.7 10^10 places the check then squares on
// 3 2^28 rather than 2^30, its peak 23.3 GB rather than 28.6.
struct squaremodulus {
  std::size_t length;  // L
  std::size_t low;     // c, 0 for the first form
};

squaremodulus modulusfor(std::size_t limbs) {
  const std::size_t shorter = shorterlength(transformlength(limbs));
  if (limbs - shorter <= shorter / 8) return {shorter, limbs - shorter};
  return {transformlength(limbs), 0};
}

// v (len c) := u^2 mod 10^(19 c), from u's lowest c limbs (u has at least c).
void lowsquare(declimb* v, const declimb* u, std::size_t low) {
  bigblock<declimb> square(2 * low);
  decmul(square.data(), u, low, u, low);
  std::copy(square.data(), square.data() + low, v);
}

// v (len c) := -v mod 10^(19 c).
void lownegate(declimb* v, std::size_t low) {
  decnineshared(v, v, low);
  static_cast<void>(decadd1(v, v, low, 1));
}

// x (len L + c) := the X below M = 10^(19 c) (10^(19 L) - 1) that is w, x's first L limbs (fully
// reduced), modulo 10^(19 L) - 1 and v (len c) modulo 10^(19 c), 1 <= c <= L. As 10^(19 c) divides
// 10^(19 L), X = w + (10^(19 L) - 1) t with t = (w - v) mod 10^(19 c): X = t 10^(19 L) + (w - t).
void joinlow(declimb* x, std::size_t length, const declimb* v, std::size_t low) {
  assert(low >= 1 && low <= length);
  bigblock<declimb> t(low);
  static_cast<void>(decsub(t.data(), x, low, v, low));
  const declimb borrow = decsubshared(x, x, length, t.data(), low);
  const declimb out = decsub1(x + length, t.data(), low, borrow);
  static_cast<void>(out);
  assert(out == 0);
}

// x (len L + c) := M - x for M = 10^(19 c) (10^(19 L) - 1), 0 < x < M: the nines' complement is
// 10^(19 (L + c)) - 1 - x, from which 10^(19 c) - 1 more is taken.
void negatebelow(declimb* x, squaremodulus modulus) {
  const std::size_t limbs = modulus.length + modulus.low;
  decnineshared(x, x, limbs);
  if (modulus.low == 0) {
    wrapnormalise(x, limbs);
    return;
  }
  static_cast<void>(decadd1(x, x, limbs, 1));
  static_cast<void>(decsub1(x + modulus.low, x + modulus.low, modulus.length, 1));
}

// f 10^(19 j) - g u^2 modulo M, the squaremodulus, fully reduced (below M), in the first L + c limbs
// of the block returned, which may hold more: the wrapped square's residues, so that the difference
// takes no memory of its own; for u (len n, n >= c), f and g below 10^19, and c <= j.
bigblock<declimb> differencemod(squaremodulus modulus, const declimb* u, std::size_t n, declimb g, declimb f,
                                std::size_t j) {
  const std::size_t length = modulus.length;
  // Modulo 10^(19 c), f 10^(19 j) is 0. Taken first, so that its square's memory is free again
  // before the wrapped square's.
  bigblock<declimb> low(modulus.low);
  if (modulus.low != 0) {
    lowsquare(low.data(), u, modulus.low);
    if (g != 1) static_cast<void>(decmul1(low.data(), low.data(), modulus.low, g));
    lownegate(low.data(), modulus.low);
  }
  bigblock<declimb> x = decsquarewrapped(length, u, n, modulus.low);
  if (g != 1) wrapaddlimb(x.data(), length, 0, decmul1shared(x.data(), x.data(), length, g));
  wrapnegate(x.data(), length);
  wrapaddlimb(x.data(), length, j % length, f);
  if (modulus.low != 0) joinlow(x.data(), length, low.data(), modulus.low);
  return x;
}

// 64 bits from the system's random source, or, where it cannot be had, from the clock.
std::uint64_t randombits() {
  try {
    std::random_device source;
    return std::uint64_t{source()} << 32 | source();
  } catch (const std::exception&) {
    return static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count()) *
           0x9e3779b97f4a7c15ULL;
  }
}

// A prime drawn uniformly from those between 2^60 and 2^61, from the system's random source.
std::uint64_t drawprime() {
  std::mt19937_64 mix(randombits());
  mpz_t candidate;
  mpz_init(candidate);
  std::uint64_t prime = 0;
  while (prime == 0) {
    const std::uint64_t draw = mix() >> 4;  // 60 bits
    const std::uint64_t odd = (std::uint64_t{1} << 60) | draw | 1;
    mpz_set_ui(candidate, odd);
    if (mpz_probab_prime_p(candidate, 30) != 0) prime = odd;
  }
  mpz_clear(candidate);
  return prime;
}

// A prime drawn uniformly from those between 2^60 and 2^61, from the system's random source, once
// for the process: a fault cannot know it either way, and drawing one costs more than a small root.
std::uint64_t randomprime() {
  static const std::uint64_t drawn = drawprime();
  return drawn;
}

// y := floor(10^(19 k) / sqrt(5)) as k limbs, by GMP; for the first few limbs.
void startinverse(bigblock<declimb>& y, std::size_t k) {
  mpz_t value;
  mpz_init(value);
  mpz_ui_pow_ui(value, 10, 38 * k);
  mpz_fdiv_q_ui(value, value, 5);
  mpz_sqrt(value, value);
  y = bigblock<declimb>(k);
  for (std::size_t i = 0; i < k; ++i) y[i] = mpz_fdiv_q_ui(value, value, decbase);
  assert(mpz_sgn(value) == 0);
  mpz_clear(value);
}

// One step of Newton's iteration for a = 1/sqrt(5), from y (len k) to y (len next), k < next <= 2k - 1.
//
// With y = Y / B^k (B = 10^19) and e = 1 - 5 y^2, the step is y' = y + y e / 2. Writing
// y = a (1 + d), e = -2d - d^2 and y' = a (1 - 3 d^2 / 2 - d^3 / 2): the exact step leaves a
// relative error of about 3 d^2 / 2. If |Y - a B^k| <= 2, then |d| <= 2 / (a B^k) and that error
// is below 1.5 (4 / a) B^(-2k) <= 13.5 B^(next - 2k) <= 13.5 / B units of B^(-next); the step's
// one truncation adds less than one unit, so |Y' - a B^next| < 2 again.
//
// E = B^(2k) - 5 Y^2 is below 10 B^k in magnitude (|e| <= 2|d| + d^2 <= 9 B^-k), so it is known
// from 5 Y^2 modulo any M above 20 B^k alone: that of modulusfor(k + 2), above B^(k + 1), which
// takes the wrapped square, of half the length, with at most a small low part.
// Y' = Y B^(next - k) + Y E / (2 B^(3k - next)), the quotient truncated towards zero, where the
// product leaves out the lowest d = min(2k - 1 - next, its length - 1) limbs of Y and of |E|: with
// Y_h = floor(Y / B^d) and E_h = floor(|E| / B^d), Y |E| - Y_h E_h B^(2d) lies in [0, B^d (|E| + Y)),
// below 10.5 B^(k + d), which moves the quotient by less than 5.3 B^(next + d - 2k) <= 5.3 / B, so
// that |Y' - a B^next| < 2 still.
void newtonstep(bigblock<declimb>& y, std::size_t k, std::size_t next) {
  assert(y.size() == k && k < next && next <= 2 * k - 1);
  const squaremodulus modulus = modulusfor(k + 2);
  const std::size_t elimbs = modulus.length + modulus.low;  // at least k + 2
  // |E| < 10 B^k: its k + 1 limbs, out of the square's residues, which would otherwise stay beside
  // the product's.
  bigblock<declimb> e(k + 1);
  bool negative = false;
  {
    bigblock<declimb> residues = differencemod(modulus, y.data(), k, 5, 1, 2 * k);
    // A negative E stands as M less its magnitude, with its top limb nonzero.
    negative = residues[elimbs - 1] != 0;
    if (negative) negatebelow(residues.data(), modulus);
    assert(std::all_of(residues.data() + k + 1, residues.data() + elimbs, [](declimb limb) { return limb == 0; }));
    deccopyshared(e.data(), residues.data(), k + 1);
  }
  std::size_t elength = k + 1;
  while (elength > 1 && e[elength - 1] == 0) --elength;

  const std::size_t dropped = std::min(2 * k - 1 - next, elength - 1);
  const std::size_t plength = k + elength - 2 * dropped;
  bigblock<declimb> product = decproduct(y.data() + dropped, k - dropped, e.data() + dropped, elength - dropped);
  e = bigblock<declimb>();
  const std::size_t shift = 3 * k - next - 2 * dropped;
  const std::size_t clength = plength > shift ? std::min(plength - shift, next) : 0;
  declimb* correction = product.data() + shift;
  if (clength > 0) dechalveshared(correction, correction, plength - shift);
  bigblock<declimb> grown(next);
  deczeroshared(grown.data(), next - k);
  deccopyshared(grown.data() + (next - k), y.data(), k);
  if (clength > 0) {
    const declimb out = negative ? decsubshared(grown.data(), grown.data(), next, correction, clength)
                                 : decaddshared(grown.data(), grown.data(), next, correction, clength);
    static_cast<void>(out);
    assert(out == 0);
  }
  y = std::move(grown);
}

// The coefficients a Newton step from k to next transforms: two transforms for the square (and two
// for its low part), three for the product, whose length is at most 2 (next + 1 - k) as the step
// leaves out 2k - 1 - next limbs of each of its operands.
std::size_t stepcost(std::size_t k, std::size_t next) {
  const squaremodulus modulus = modulusfor(k + 2);
  const std::size_t low = modulus.low == 0 ? 0 : transformlength(2 * modulus.low);
  return 2 * (modulus.length + low) + 3 * transformlength(2 * (next + 1 - k));
}

// The precision a Newton step to next starts from: the least, (next + 2) / 2, or a little more
// (a sixteenth of next at most) where that lets the step's product take a shorter transform and
// the step's transforms come to a sixteenth less at the least, which outweighs the steps below
// growing by as much.
std::size_t startfor(std::size_t next) {
  const std::size_t least = (next + 2) / 2;
  const std::size_t shorter = shorterlength(transformlength(2 * (next + 1 - least)));
  if (shorter / 2 >= next + 1 - least) return least;
  const std::size_t start = next + 1 - shorter / 2;
  const bool worth =
      start - least <= next / 16 && start < next && 16 * stepcost(start, next) <= 15 * stepcost(least, next);
  return worth ? start : least;
}

// For the life of the object, products and squares at least as long as the check's square for the
// root of k + 1 limbs, or as the last Newton step's product where that is shorter, go by halves,
// from leasthalves on (or from where they went before, if lower). Where the last product is the
// shorter, taken whole it would set the peak: at 1,084,458,118 places, 2.13 GB in the model on
// three primes, against 1.33 GB by halves.
class roothalves {
 public:
  explicit roothalves(std::size_t k) : earlier_(halvesfromnow()) {
    const std::size_t lastproduct = transformlength(2 * (k + 2 - startfor(k + 1)));
    usehalvesfrom(std::min(earlier_, std::max(leasthalves, std::min(modulusfor(k + 2).length, lastproduct))));
  }
  ~roothalves() { usehalvesfrom(earlier_); }
  roothalves(const roothalves&) = delete;
  roothalves& operator=(const roothalves&) = delete;

 private:
  std::size_t earlier_;
};

// The words of big blocks a model of the computation holds now, the most it has held at once, and
// the longest transform it has run.
struct ledger {
  std::size_t now = 0;
  std::size_t peak = 0;
  std::size_t longest = 0;
};

// l holds words more.
void take(ledger& l, std::size_t words) {
  l.now += words;
  l.peak = std::max(l.peak, l.now);
}

// l holds words fewer; it held them.
void give(ledger& l, std::size_t words) {
  assert(words <= l.now);
  l.now -= words;
}

// l runs a call that takes w: its beside words while it runs, its held ones after.
void call(ledger& l, productwords w) {
  take(l, w.held + w.beside);
  give(l, w.beside);
}

// l runs differencemod(modulus, u, n, ...) as that function takes its blocks; returns the words
// of the block it returns, which l still holds.
std::size_t differencewords(ledger& l, squaremodulus modulus, std::size_t n) {
  const std::size_t low = modulus.low;
  take(l, low);
  if (low != 0) {
    take(l, 2 * low);  // lowsquare's square
    call(l, mulfootprint(low, low, true));
    if (low >= basecaseproduct) l.longest = std::max(l.longest, transformlength(2 * low - 1));
    give(l, 2 * low);
  }
  const productwords square = squarewrappedfootprint(modulus.length, n, low);
  call(l, square);
  l.longest = std::max(l.longest, modulus.length);
  take(l, low);  // joinlow's t
  give(l, low);
  give(l, low);
  return square.held;
}

// l, holding y (len k), runs newtonstep(y, k, next), for the longest E there can be and for the
// shortest, whichever takes the larger product; on return l holds y (len next).
void newtonwords(ledger& l, std::size_t k, std::size_t next) {
  const squaremodulus modulus = modulusfor(k + 2);
  const std::size_t eblock = k + 1;
  take(l, eblock);
  give(l, differencewords(l, modulus, k));
  productwords product;
  std::size_t productlength = 0;
  for (std::size_t elength : {std::size_t{1}, k + 1}) {
    const std::size_t dropped = std::min(2 * k - 1 - next, elength - 1);
    const std::size_t n = k - dropped;
    const std::size_t m = elength - dropped;
    const productwords words = productfootprint(n, m, false);
    if (words.held + words.beside > product.held + product.beside) product = words;
    if (std::min(n, m) >= basecaseproduct) productlength = std::max(productlength, transformlength(n + m - 1));
  }
  l.longest = std::max(l.longest, productlength);
  call(l, product);
  give(l, eblock);
  take(l, next);
  give(l, k);
  give(l, product.held);
}

}  // namespace

rootfootprint sqrt5footprint(std::size_t k) {
  assert(k >= 1);
  const roothalves halves(k);
  std::vector<std::size_t> schedule{k + 1};
  while (schedule.back() > 2) schedule.push_back(startfor(schedule.back()));
  ledger l;
  take(l, schedule.back());
  for (std::size_t i = schedule.size() - 1; i-- > 0;) newtonwords(l, schedule[i + 1], schedule[i]);
  // The root in y's block, and the check.
  give(l, differencewords(l, modulusfor(k + 2), k + 1));
  return {std::uint64_t{l.peak} * sizeof(declimb), l.longest};
}

void startphase(rootprogress* progress, rootprogress::phasekind p, std::uint64_t total) {
  if (progress == nullptr) return;
  progress->done = 0;
  progress->total = total;
  progress->phase = p;
}

void inversesqrt5(bigblock<declimb>& y, std::size_t k, rootprogress* progress) {
  assert(k >= 1);
  // The precisions, from k down to the start: each at most twice the one below it, less one.
  std::vector<std::size_t> schedule{k};
  while (schedule.back() > 2) schedule.push_back(startfor(schedule.back()));
  startinverse(y, schedule.back());
  for (std::size_t i = schedule.size() - 1; i-- > 0;) {
    newtonstep(y, schedule[i + 1], schedule[i]);
    if (progress != nullptr) progress->done = schedule[i];
  }
}

bool checksqrt5(const declimb* r, std::size_t k) {
  const std::size_t n = k + 1;
  const squaremodulus modulus = modulusfor(k + 2);
  const std::size_t limbs = modulus.length + modulus.low;  // at least n + 1
  // D = 5 B^(2k) - r^2 modulo M; for the true root, 0 <= D <= 2r < 10^(19 (k + 1)) < M, so D is
  // this residue itself.
  const bigblock<declimb> difference = differencemod(modulus, r, n, 1, 5, 2 * k);
  for (std::size_t i = n + 1; i < limbs; ++i) {
    if (difference[i] != 0) return false;
  }
  if (deccmptwice(difference.data(), r, n) > 0) return false;
  // That the residue is r^2's difference at all: r^2 = 5 B^(2k) - D modulo a random prime q. A
  // false identity leaves a non-zero difference of fewer than 2 64 n bits, which fewer than 2.2 n
  // primes above 2^60 divide, out of more than 10^16 between 2^60 and 2^61.
  const std::uint64_t q = randomprime();
  const std::uint64_t rmod = decmodshared(r, n, q);
  const std::uint64_t dmod = decmodshared(difference.data(), limbs, q);
  const divider modq = makedivider(q);
  const std::uint64_t xmod = mulmod(5, powmod(decbase % q, 2 * k, modq), modq);
  return mulmod(rmod, rmod, modq) == (xmod + q - dmod) % q;
}

rootoutcome sqrt5limbs(bigblock<declimb>& r, std::size_t k, const rootfaults& faults, rootprogress* progress) {
  assert(k >= 1);
  const roothalves halves(k);
  // Each step's blocks and the check's are taken from the memory of earlier multiplications, and
  // the holes between them keep pages up to a share of the peak.
  const std::uint64_t peak = sqrt5footprint(k).peakbytes;
  const blockreuse reusing(blocksinuse().now + peak + peak / holeshare);
  startphase(progress, rootprogress::root, k + 1);
  // One guard limb: 5y is within 10 units of sqrt(5) B^(k + 1), so its limbs above the lowest are
  // the root's unless the lowest is within 10 of a multiple of B.
  bigblock<declimb> y;
  inversesqrt5(y, k + 1, progress);
  // 5y in y's own limbs and the limb carried out; then its limbs above the guard, moved down one,
  // are r, in y's block: no block of its own beside y, nor in the way of the check's square.
  const declimb carried = decmul1shared(y.data(), y.data(), k + 1, 5);
  const declimb guard = y[0];
  if (faults.boundary || guard < 11 || guard > decbase - 12) return rootoutcome::boundary;
  decdownshared(y.data(), k + 1);
  y[k] = carried;
  r = std::move(y);
  if (faults.corrupt) r[0] = r[0] == 0 ? 1 : r[0] - 1;
  startphase(progress, rootprogress::check, 1);
  const bool proven = checksqrt5(r.data(), k);
  if (progress != nullptr) progress->done = 1;
  return proven ? rootoutcome::proven : rootoutcome::failed;
}
