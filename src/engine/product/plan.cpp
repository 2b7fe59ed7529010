/*
 * Answers, from operand sizes alone and a few adjustable thresholds, how a product is to be
 * computed. transformlength is the base of the other decisions: a length can be halved only where
 * its half is a transform length too. The thresholds are atomics read afresh on each call, so a
 * product and its footprint agree only while no setter runs between them. Passing 0 to a setter
 * restores the default.
 */
#include "engine/product/plan.h"

#include <algorithm>
#include <cassert>
#include <atomic>
#include <mutex>
#include <string>

#include "engine/numbers/decimal.h"
#include "engine/testhooks.h"
#include "engine/transform/levels.h"
#include "engine/transform/primes.h"
#include "system/running/threads.h"
#include "tuning.h"

namespace {

std::atomic<std::size_t> sharedfrom{sharedlengthfrom};

// Read only through halvesfromnow; the decisions below take halvesfrom from their caller instead.
std::atomic<std::size_t> halvesfromtests{halveslengthfrom};

std::atomic<std::size_t> longestfortests{maxtransformlength};

// Products whose shorter operand has at least this many limbs take four primes (see planfor);
// tests take them from shorter ones.
std::atomic<std::size_t> fourprimesfrom{threeprimelimit + 1};

}  // namespace

bool sharestransform(std::size_t length) { return threadsinuse() >= 2 && length >= sharedfrom.load(); }

std::size_t carrypieces(std::size_t count) { return sharestransform(count) ? sharedpieces(count, 8) : 1; }

// By default the first bound decides: 25859388 limbs take three primes and 25859389 take four,
// though planfor would still give three.
int inturnprimes(std::size_t shorter) { return shorter <= threeinturnlimit && shorter < fourprimesfrom.load() ? 3 : 4; }

bool byhalves(std::size_t length, std::size_t halvesfrom) {
  // The half must be a transform length itself. 3 * 2^16 fails, as its half 3 * 2^15 is rounded up
  // to 2^17.
  return length >= halvesfrom && length % 2 == 0 &&
         transformlength(length / 2) == length / 2 && length / 2 >= leastwrappedlength;
}

bool squaresinturn(std::size_t length, std::size_t n, std::size_t halvesfrom) {
  const bool halves = byhalves(length, halvesfrom);
  const std::size_t part = halves ? length / 2 : length;
  // Halves choose their own primes in squareinturn, but a whole square is run there on four, so
  // the plan must agree.
  return (halves || planfor(std::min(n, length)).primes == 4) && part >= leastwrappedlength && n <= mostfolded * part;
}

bool productbyhalvesfits(std::size_t n, std::size_t m, std::size_t halvesfrom) {
  const std::size_t length = transformlength(n + m - 1);
  // Each operand may exceed the half by one limb, which addtoplimbs can add back; a more lopsided
  // pair is refused even where n + m fits.
  return std::min(n, m) >= basecaseproduct && byhalves(length, halvesfrom) && n <= length / 2 + 1 &&
         m <= length / 2 + 1;
}

bool wrappedbyschoolbook(std::size_t length, std::size_t n, std::size_t m) {
  return std::min({n, m, length}) < basecaseproduct || length < leastwrappedlength;
}

bool foldsasloaded(std::size_t length, std::size_t n, int primes) {
  return primes == 4 && length >= leastwrappedlength && n <= mostfolded * length;
}

bool quartersinturn(std::size_t half) {
  const std::size_t quarter = half / 2;
  return half % 2 == 0 && quarter >= leastwrappedlength && transformlength(quarter) == quarter;
}

void usehalvesfrom(std::size_t length) {
  halvesfromtests = length == 0 ? halveslengthfrom : length;
}

std::size_t halvesfromnow() { return halvesfromtests.load(); }

void uselongesttransform(std::size_t length) {
  assert(length == 0 || (transformlength(length) == length && length >= leastwrappedlength));
  longestfortests = length == 0 ? maxtransformlength : length;
}

std::size_t longesttransform() { return longestfortests.load(); }

bool fitsonetransform(std::size_t n, std::size_t m) {
  // A short operand goes to the schoolbook method, so the other's length is then no limit. With a
  // longest transform of 2^20, two operands of 2^19 limbs fit, and one limb more in each does not.
  return std::min(n, m) < basecaseproduct || transformlength(n + m - 1) <= longesttransform();
}

void usesharedfrom(std::size_t length) {
  sharedfrom = length == 0 ? sharedlengthfrom : std::max<std::size_t>(length, 2);
  usepiecesfrom(length);
}

void usefourprimesfrom(std::size_t shorter) { fourprimesfrom = shorter == 0 ? threeprimelimit + 1 : shorter; }

transformplan planfor(std::size_t shorter) {
  // Tested first, so that a lowered threshold overrides the limits below. By default 14267250
  // limbs stay plain, 14267251 are balanced and 28534499 take four primes.
  if (shorter >= fourprimesfrom.load()) return {4, false};
  if (shorter <= plainthreeprimelimit) return {3, false};
  return {3, true};
}

const char* primeproduct(int primes) {
  static std::string products[5];
  static std::once_flag made;
  // The strings are built once, even with several threads calling, and not changed afterwards, so
  // the returned pointers stay valid. Only the entries for 3 and 4 are filled.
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
  // For 131073 the loop stops at 2^18 and 196608 is returned, while 196609 needs the full 2^18.
  return three >= atleast && three >= 3 * 2 * cacheblock ? three : length;
}
