#include "transform.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bigblocks.h"
#include "levels.h"
#include "primes.h"
#include "recombination.h"
#include "threads.h"
#include "transformkernels.h"

namespace {

// Transforms of at least this length share each multiplication between the threads. With
// build/bench/multiply_bench --benchmark_filter=BM_root (the proven root, medians of 5), and again
// alternated in one process, 2^13 took 13 to 25 % less time than one thread at 10^6 places and 30
// to 36 % less at 10^7 on two threads; 2^15 and longer gained less at both; 2^11 and 2^13 lost
// about 0.1 ms (10 %) at 10^5 places, where 2^15 shares nothing.
constexpr std::size_t defaultsharedfrom = std::size_t{1} << 13;
std::atomic<std::size_t> sharedfrom{defaultsharedfrom};

// Whether a transform of length shares its work between threads.
bool shared(std::size_t length) { return threadsinuse() >= 2 && length >= sharedfrom.load(); }

// The pieces the carries of count positions run in: one a thread when shared, of 8 positions at
// the least.
std::size_t carrypieces(std::size_t count) {
  const std::size_t most = std::min<std::size_t>(static_cast<std::size_t>(threadsinuse()), count / 8);
  return shared(count) && most > 1 ? most : 1;
}

// x (len N) := the convolution of u (len n) and v (len m), of their balanced digits when balanced with
// each coefficient raised by bias, modulo f, each residue below 4p, with other (len N) as scratch;
// v == u squares, without other.
void convolveprime(u64* x, u64* other, std::size_t length, const declimb* u, std::size_t n, const declimb* v,
                   std::size_t m, bool balanced, u64 bias, const field& f) {
  loadforward(x, length, u, n, balanced, f);
  if (u != v) loadforward(other, length, v, m, balanced, f);
  pointwise(x, u == v ? x : other, 0, length, length, f);
  raisecoefficients(x, bias, f);
  inversewhole(x, length, f);
}

// As convolveprime, shared between threads: the levels that split the transform into independent pieces
// run here, on the whole array (for 3M, the radix-3 step, the thirds' twists and their top levels;
// for a power of two, the top level), and the pieces, halves of each third, are shared out. The
// halves are whole cache blocks at the least (see forwardrange): N >= 2 cacheblock, and
// M >= 2 cacheblock for 3M.
void convolveprimeshared(u64* x, u64* other, std::size_t length, const declimb* u, std::size_t n, const declimb* v,
                         std::size_t m, bool balanced, u64 bias, const field& f) {
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  const int thirds = threefold(length) ? 3 : 1;
  const std::size_t third = length / static_cast<std::size_t>(thirds);
  const std::size_t half = third / 2;
  assert(half >= cacheblock);
  const auto split = [&](u64* y, const declimb* w, std::size_t count) {
    loadfirstlevel(y, length, w, count, balanced, f);
    if (thirds == 3) {
      for (int t = 1; t < 3; ++t) twistthird(y + t * third, third, t, false, f);
      for (int t = 0; t < 3; ++t) kernels.forwardpass(y + t * third, 0, third, half, view);
    }
  };
  split(x, u, n);
  if (u != v) split(other, v, m);
  // Piece i is half i % 2 of third i / 2.
  parallelfor(2 * static_cast<std::size_t>(thirds), [&](std::size_t i) {
    const std::size_t base = i / 2 * third;
    const std::size_t begin = i % 2 * half;
    forwardrange(x + base, begin, begin + half, f);
    if (u != v) forwardrange(other + base, begin, begin + half, f);
    pointwise(x + base, u == v ? x + base : other + base, begin, begin + half, length, f);
    if (i == 0) raisecoefficients(x, bias, f);
    inverserange(x + base, begin, begin + half, f);
  });
  for (int t = 0; t < thirds; ++t) {
    kernels.inversepass(x + t * third, 0, third, half, view);
    if (t > 0) twistthird(x + t * third, third, t, true, f);
  }
  if (thirds == 3) kernels.radix3(x, third, view, f.omegasquared, f.omega);
}

// The residues of the convolution of u (len n) and v (len m), v possibly u, of length N, as plan
// takes it (balanced on three primes, each coefficient raised by their bias), modulo each of its
// primes, each below four times its prime: residues[i * N + j].
// A square's operand may lie in the last prime's slot: the others read it before the last prime,
// and that one reads each position before it writes there. Shared between threads, the first two
// primes side by side, the first taking the third's slot as scratch, and each of the others shared
// in pieces.
void convolve(u64* residues, std::size_t length, transformplan plan, const declimb* u, std::size_t n,
              const declimb* v, std::size_t m) {
  assert(!plan.balanced || plan.primes == 3);
  const int primes = plan.primes;
  const bool balanced = plan.balanced;
  const auto slot = [&](int i) { return residues + static_cast<std::size_t>(i) * length; };
  bigblock<u64> other(u == v ? 0 : length);
  const auto bias = [&](int i) { return balanced ? threeprimebalancing().beta[i] : 0; };
  if (!shared(length)) {
    for (int i = 0; i < primes; ++i) {
      convolveprime(slot(i), other.data(), length, u, n, v, m, balanced, bias(i), fieldfor(i, rootcount(length)));
    }
    return;
  }
  const field& f0 = fieldfor(0, rootcount(length));
  const field& f1 = fieldfor(1, rootcount(length));
  parallelinvoke({[&] { convolveprime(slot(0), slot(2), length, u, n, v, m, balanced, bias(0), f0); },
                  [&] { convolveprime(slot(1), other.data(), length, u, n, v, m, balanced, bias(1), f1); }});
  for (int i = 2; i < primes; ++i) {
    // Halves of a transform, or of its thirds, are cache blocks at the least (see forwardrange).
    const std::size_t third = threefold(length) ? length / 3 : length;
    if (third >= 2 * cacheblock) {
      convolveprimeshared(slot(i), other.data(), length, u, n, v, m, balanced, bias(i), fieldfor(i, rootcount(length)));
    } else {
      convolveprime(slot(i), other.data(), length, u, n, v, m, balanced, bias(i), fieldfor(i, rootcount(length)));
    }
  }
}

// w (len L) := (w + v (len m)) mod (10^(19 L) - 1), fully reduced (below the modulus); w is below
// 10^(19 L) on entry and aliases nothing in v.
void wrapadd(declimb* w, std::size_t length, const declimb* v, std::size_t m) {
  declimb carries = 0;
  for (std::size_t i = 0; i < m; i += length) carries += decadd(w, w, length, v + i, m - i < length ? m - i : length);
  while (carries != 0) carries = decadd1(w, w, length, carries);
  bool allnines = true;
  for (std::size_t i = 0; i < length && allnines; ++i) allnines = w[i] == decbase - 1;
  if (allnines) {
    for (std::size_t i = 0; i < length; ++i) w[i] = 0;
  }
}

}  // namespace

void usesharedfrom(std::size_t length) {
  sharedfrom = length == 0 ? defaultsharedfrom : std::max<std::size_t>(length, 2);
}

transformplan planfor(std::size_t shorter) {
  if (shorter <= plainthreeprimelimit) return {3, false};
  if (shorter <= threeprimelimit) return {3, true};
  return {4, false};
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
namespace {

// The product of u (len n) and v (len m) by the transform as plan takes it (primes 0: as the sizes
// take it), in the first n + m limbs of the block of its residues. The carries run over the
// residues themselves: the first prime's residue at a position is read before the limb there is
// written, and the one limb past the transform's length, a carry alone, once all are read.
bigblock<declimb> transformproduct(const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                                   transformplan plan) {
  assert(n >= 1 && m >= 1);
  const std::size_t length = transformlength(n + m - 1);
  assert(length <= maxtransformlength);
  if (plan.primes == 0) plan = planfor(n < m ? n : m);
  bigblock<u64> residues(length * static_cast<std::size_t>(plan.primes));
  convolve(residues.data(), length, plan, u, n, v, m);
  u64 top[4];
  const std::size_t carried = std::min(n + m, length);
  carryinto(residues.data(), carried, residues.data(), length, plan.primes, top, carrypieces(carried));
  if (plan.balanced) unbias(residues.data(), carried, top);
  if (n + m > length) residues[length] = top[0];
  assert((n + m > length || top[0] == 0) && top[1] == 0 && top[2] == 0 && top[3] == 0);
  return residues;
}

}  // namespace

void decmulbytransform(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                       transformplan plan) {
  const bigblock<declimb> product = transformproduct(u, n, v, m, plan);
  std::copy(product.data(), product.data() + n + m, w);
}

bigblock<declimb> decproduct(const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  if ((n < m ? n : m) >= basecaseproduct) return transformproduct(u, n, v, m, {});
  bigblock<declimb> w(n + m);
  decmulbasecase(w.data(), u, n, v, m);
  return w;
}

void decmul(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  if ((n < m ? n : m) < basecaseproduct) {
    decmulbasecase(w, u, n, v, m);
  } else {
    decmulbytransform(w, u, n, v, m);
  }
}

productwords productfootprint(std::size_t n, std::size_t m, bool square) {
  if ((n < m ? n : m) < basecaseproduct) return {n + m, 0};
  const std::size_t length = transformlength(n + m - 1);
  return {length * static_cast<std::size_t>(planfor(n < m ? n : m).primes), square ? 0 : length};
}

productwords mulfootprint(std::size_t n, std::size_t m, bool square) {
  const productwords product = productfootprint(n, m, square);
  return {0, (n < m ? n : m) < basecaseproduct ? 0 : product.held + product.beside};
}

productwords squarewrappedfootprint(std::size_t length, std::size_t n, std::size_t spare) {
  const std::size_t folded = std::min(n, length);
  if (folded < basecaseproduct) return {length + spare, folded + 2 * folded};
  return {std::max(length * static_cast<std::size_t>(planfor(folded).primes), length + spare), 0};
}

bigblock<declimb> decsquarewrapped(std::size_t length, const declimb* u, std::size_t n, std::size_t spare,
                                   transformplan plan) {
  assert(length == transformlength(length) && n >= 1);
  // An operand longer than the modulus is folded into it first, as 10^(19 length) is 1 modulo it.
  const std::size_t folded = std::min(n, length);
  if (folded < basecaseproduct) {
    std::vector<declimb> operand(u, u + folded);
    if (n > length) {
      std::fill(operand.begin(), operand.end(), declimb{0});
      wrapadd(operand.data(), length, u, n);
    }
    // The whole square, folded: its limbs from length on weigh 10^(19 (i - length)).
    std::vector<declimb> square(2 * folded);
    decmul(square.data(), operand.data(), folded, operand.data(), folded);
    bigblock<declimb> w(length + spare);
    std::fill(w.data(), w.data() + length, declimb{0});
    wrapadd(w.data(), length, square.data(), 2 * folded);
    return w;
  }
  if (plan.primes == 0) plan = planfor(folded);
  const std::size_t slots = length * static_cast<std::size_t>(plan.primes);
  bigblock<u64> residues(std::max(slots, length + spare));
  // The folded operand stands in the last prime's slot, which that prime, transformed last, reads
  // position by position before it writes there.
  const declimb* operand = u;
  if (n > length) {
    declimb* const last = residues.data() + slots - length;
    std::fill(last, last + length, declimb{0});
    wrapadd(last, length, u, n);
    operand = last;
  }
  convolve(residues.data(), length, plan, operand, folded, operand, folded);
  // The biases of balanced operands, gamma (10^(19 L) - 1) in all, are 0 modulo 10^(19 L) - 1.
  u64 top[4];
  carryinto(residues.data(), length, residues.data(), length, plan.primes, top, carrypieces(length));
  wrapadd(residues.data(), length, top, 4);
  return residues;
}
