#include "engine/product/plan.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "engine/numbers/decimal.h"
#include "engine/transform/levels.h"
#include "engine/transform/primes.h"
#include "system/running/threads.h"

namespace {

// Transforms of at least this length share each multiplication between the threads. With
// build/bench/multiply_bench --benchmark_filter=BM_root (the proven root, medians of 5), and again
// alternated in one process, 2^13 took 13 to 25 % less time than one thread at 10^6 places and 30
// to 36 % less at 10^7 on two threads; 2^15 and longer gained less at both; 2^11 and 2^13 lost
// about 0.1 ms (10 %) at 10^5 places, where 2^15 shares nothing.
constexpr std::size_t defaultsharedfrom = std::size_t{1} << 13;
std::atomic<std::size_t> sharedfrom{defaultsharedfrom};

// Products on transforms of at least this length, and wrapped squares, are taken as two of half the
// length (see productbyhalves and squareinturn), for the memory: each half takes its primes one
// after another, so that one prime's residues of half the length are held at once. They cost time:
// more passes over memory, and fresh pages. With farm-bench -n 4 (phi 1000000000 against the build
// before them, alternated), taking them from 2^24 made the run 1.26 times as long for a fifth less
// peak (1,637 MiB against 2,061); whole products there, 1.04 times.
// So they are taken where the memory decides what fits: from 2^27, about 2.5 10^9 places, where a
// whole product of the last step takes 4 GB and more, and 10^10 places fit in 24 GiB. The root
// takes its own longest products by halves from shorter lengths (see roothalves).
constexpr std::size_t defaulthalvesfrom = std::size_t{1} << 27;
std::atomic<std::size_t> halvesfrom{defaulthalvesfrom};

// Products whose shorter operand has at least this many limbs take four primes (see planfor);
// tests take them from shorter ones.
std::atomic<std::size_t> fourprimesfrom{threeprimelimit + 1};

}  // namespace

// Whether a transform of length shares its work between threads.
bool shared(std::size_t length) { return threadsinuse() >= 2 && length >= sharedfrom.load(); }

// The pieces the carries of count positions run in when shared (see sharedpieces), of 8 positions
// at the least.
std::size_t carrypieces(std::size_t count) { return shared(count) ? sharedpieces(count, 8) : 1; }

// The primes that a product or square by halves takes in turn where the shorter operand, or the
// half's length where that is less, has shorter limbs: three up to threeinturnlimit, four beyond
// (and from fourprimesfrom on, which tests lower).
int inturnprimes(std::size_t shorter) { return shorter <= threeinturnlimit && shorter < fourprimesfrom.load() ? 3 : 4; }

// Whether a product on a transform of length is taken as two of half the length.
bool byhalves(std::size_t length) {
  return length >= halvesfrom.load() && length % 2 == 0 &&
         transformlength(length / 2) == length / 2 && length / 2 >= 128;
}

// Whether decsquarewrapped takes u (len n) squared modulo 10^(19 L) - 1 in turn into one block (see
// squareinturn): by halves where byhalves(L), and whole where the sizes take four primes; the
// operand up to 64 times the length of the part (L or its half).
bool squaresinturn(std::size_t length, std::size_t n) {
  const bool halves = byhalves(length);
  const std::size_t part = halves ? length / 2 : length;
  return (halves || planfor(std::min(n, length)).primes == 4) && part >= 128 && n <= 64 * part;
}

// Whether decproduct takes u (len n) * v (len m) as two products of half the length (see
// productbyhalves).
bool productbyhalvesfits(std::size_t n, std::size_t m) {
  const std::size_t length = transformlength(n + m - 1);
  return std::min(n, m) >= basecaseproduct && byhalves(length) && n <= length / 2 + 1 && m <= length / 2 + 1;
}

// Whether halvesinturn takes the first half of a product on a transform of length h by halves again:
// where half of h is a transform length. They cost little: their transforms come to those of the
// one they replace, and their recombination too; only the join and the folds are more.
bool quartersinturn(std::size_t half) {
  const std::size_t quarter = half / 2;
  return half % 2 == 0 && quarter >= 128 && transformlength(quarter) == quarter;
}

void usehalvesfrom(std::size_t length) {
  halvesfrom = length == 0 ? defaulthalvesfrom : length;
}

std::size_t halvesfromnow() { return halvesfrom.load(); }

void usesharedfrom(std::size_t length) {
  sharedfrom = length == 0 ? defaultsharedfrom : std::max<std::size_t>(length, 2);
  usepiecesfrom(length);
}

void usefourprimesfrom(std::size_t shorter) { fourprimesfrom = shorter == 0 ? threeprimelimit + 1 : shorter; }

transformplan planfor(std::size_t shorter) {
  if (shorter >= fourprimesfrom.load()) return {4, false};
  if (shorter <= plainthreeprimelimit) return {3, false};
  return {3, true};
}

const char* primeproduct(int primes) {
  static std::string products[5];
  static std::once_flag made;
  std::call_once(made, [] {
    for (int count = 3; count <= 4; ++count) {
      std::string text(4 * decdigits, '0');
      decwrite(&text[0], productofprimes(count), 4);
      products[count] = text.substr(text.find_first_not_of('0'));
    }
  });
  return products[primes].c_str();
}

std::size_t transformlength(std::size_t atleast) {
  std::size_t length = 1;
  while (length < atleast) length *= 2;
  // Three times a power of two, where it fits and each third is whole cache blocks, halves too.
  const std::size_t three = 3 * (length / 4);
  return three >= atleast && three >= 3 * 2 * cacheblock ? three : length;
}
