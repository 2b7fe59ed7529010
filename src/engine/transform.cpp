#include "transform.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bigblocks.h"
#include "threads.h"
#include "transformkernels.h"

namespace {

using u64 = std::uint64_t;
using u128 = decwide;

// The primes c 2^32 + 1 just below 2^50 with 3 dividing c (for lengths of 3 * 2^k), the largest
// four, found by trying c downwards from 2^18; and a generator of each one's multiplicative group.
// Their residues stay below 2^52 with lazy reduction, and a product of two below 2^104.
struct primeinfo {
  u64 p;
  u64 generator;
};
constexpr primeinfo primelist[4] = {
    {1125844072267777, 5}, {1125818302464001, 7}, {1125625028935681, 11}, {1125122517762049, 29}};

// Products whose shorter operand has fewer limbs take the schoolbook method. Not critical: with
// build/bench/phi_bench's BM_calc at 10^3, 10^4 and 10^5 places, 32, 64, 96 and 128 were all within
// the noise of 48 (medians of 3 repetitions).
constexpr std::size_t basecaselimit = 48;

// floor(w 2^64 / p) for w < p.
u64 shoupof(u64 w, u64 p) { return static_cast<u64>((u128{w} << 64) / p); }

// The constant w < p with its multipliers for Shoup's multiplication, 64-bit and 52-bit.
kernelconstant constantof(u64 w, u64 p) { return {w, shoupof(w, p), static_cast<u64>((u128{w} << 52) / p)}; }

// A table that may grow large, in big blocks.
using table = std::vector<u64, bigallocator<u64>>;

// One prime's arithmetic and its table of roots of unity.
struct field {
  u64 p = 0;
  divider modulus{};  // for products of two residues
  u64 barrett52 = 0;  // floor(2^101 / p), for products of two residues in the 52-bit kernels
  u64 unitshoup = 0;  // floor(2^64 / p): reduces a limb to [0, 2p)
  u64 root31 = 0;     // W, of order 2^32
  // s_k = W^brev31(k), the k-th bit-reversed power: the root a block of the transform splits by.
  // The prefix of length N / 2 serves every transform of length N; extended as needed.
  table roots;
  table rootshoups;
  table rootshoups52;             // floor(s_k 2^52 / p), for the 52-bit kernels
  u64 halfpowers[32] = {};        // 2^-j mod p: the inverse transform's scale for length 2^j
  u64 third = 0;                  // 3^-1 mod p, for lengths 3 2^j
  u64 root96 = 0;                 // a root of order 3 2^32
  kernelconstant omega{};         // a cube root of unity, w = root96^(2^32)
  kernelconstant omegasquared{};  // w^2
};

std::mutex tablelock;

// The field of prime i with its roots extended to at least half entries, and the multipliers the
// kernels in use take: floor(s_k 2^52 / p) for the 52-bit kernels, floor(s_k 2^64 / p) for the
// portable ones and for the first 16 roots, which the 52-bit kernels leave to the portable passes.
// One companion table, not two, saves a third of the tables: 1 GB at 10^9 places. Safe from any
// thread, while no multiplication runs on another.
const field& fieldfor(int i, std::size_t half) {
  static field fields[4];
  const std::lock_guard<std::mutex> guard(tablelock);
  field& f = fields[i];
  if (f.p == 0) {
    f.p = primelist[i].p;
    f.modulus = makedivider(f.p);
    f.barrett52 = static_cast<u64>((u128{1} << 101) / f.p);
    f.unitshoup = shoupof(1, f.p);
    f.root31 = powmod(primelist[i].generator, (f.p - 1) >> 32, f.modulus);
    const u64 inversetwo = (f.p + 1) / 2;
    f.halfpowers[0] = 1;
    for (int j = 1; j < 32; ++j) f.halfpowers[j] = mulmod(f.halfpowers[j - 1], inversetwo, f.modulus);
    f.roots.assign(1, 1);
    f.third = powmod(3, f.p - 2, f.modulus);
    f.root96 = powmod(primelist[i].generator, (f.p - 1) / (3 * (u64{1} << 32)), f.modulus);
    const u64 cube = powmod(f.root96, u64{1} << 32, f.modulus);
    const u64 cubesquared = mulmod(cube, cube, f.modulus);
    f.omega = constantof(cube, f.p);
    f.omegasquared = constantof(cubesquared, f.p);
  }
  // Level j holds k in [2^j, 2^(j + 1)): s_k = s_(k - 2^j) W^(2^(30 - j)).
  if (f.roots.size() < half) f.roots.reserve(half);
  for (std::size_t have = f.roots.size(); have < half; have *= 2) {
    const u64 step = powmod(f.root31, u64{1} << (30 - __builtin_ctzll(have)), f.modulus);
    for (std::size_t k = 0; k < have; ++k) f.roots.push_back(mulmod(f.roots[k], step, f.modulus));
  }
  const bool narrow = currentkernels().narrow;
  const std::size_t size = f.roots.size();
  const std::size_t wide = narrow ? std::min<std::size_t>(size, 16) : size;
  if (f.rootshoups.size() < wide) f.rootshoups.reserve(wide);
  for (std::size_t k = f.rootshoups.size(); k < wide; ++k) f.rootshoups.push_back(shoupof(f.roots[k], f.p));
  if (narrow && f.rootshoups52.size() < size) f.rootshoups52.reserve(size);
  for (std::size_t k = f.rootshoups52.size(); narrow && k < size; ++k) {
    f.rootshoups52.push_back(static_cast<u64>((u128{f.roots[k]} << 52) / f.p));
  }
  return f;
}

// Levels whose blocks are at most this many residues (128 KiB) run block by block, each block
// through all of them while it stays in the second-level cache; the levels above run over the
// whole array. Not critical: with build/bench/multiply_bench's products of 10^6 and 10^7 digits,
// 2^10, 2^12 and 2^16 were within 5 % of 2^14.
constexpr std::size_t cacheblock = std::size_t{1} << 14;

// The view of f that the kernels take.
kernelfield viewof(const field& f) {
  return {f.p, f.roots.data(), f.rootshoups.data(), f.rootshoups52.data(), f.barrett52, f.modulus, 0};
}

// The roots a transform of length N takes: the levels above the cache blocks take s_k for
// k < N / (2 cacheblock), and the blocks, twisted to start afresh, s_k for k < cacheblock / 2.
std::size_t rootcount(std::size_t length) {
  const std::size_t top = length / (2 * cacheblock);
  const std::size_t inblock = (length < cacheblock ? length : cacheblock) / 2;
  return std::max<std::size_t>({top, inblock, 1});
}

// brev31(q): q's 31 low bits in reverse order.
u64 reversed31(u64 q) {
  u64 reversed = 0;
  for (int bit = 0; bit < 31; ++bit) reversed |= ((q >> bit) & 1) << (30 - bit);
  return reversed;
}

// x[0, count) := x_i rho^i mod p, values below 4p in, below 2p out; count is a multiple of 128.
void twist(u64* x, std::size_t count, u64 rho, const field& f) {
  // rho^i = rho^(i mod 128) rho^(128 (i / 128)), from two short tables, with the multipliers the
  // kernels take, each by the divider of p (w 2^64 < p 2^64).
  const bool narrow = currentkernels().narrow;
  const auto shoup = [&](u64 w) {
    declimb rest = 0;
    return divide(f.modulus, u128{w} << (narrow ? 52 : 64), rest);
  };
  // The powers in four interleaved chains, w_j = w_(j - 4) c^4, which do not wait on each other.
  const auto powers = [&](u64* w, std::size_t n, u64 c) {
    for (std::size_t j = 0; j < 4 && j < n; ++j) w[j] = j == 0 ? 1 : mulmod(w[j - 1], c, f.modulus);
    const u64 fourth = mulmod(mulmod(c, c, f.modulus), mulmod(c, c, f.modulus), f.modulus);
    for (std::size_t j = 4; j < n; ++j) w[j] = mulmod(w[j - 4], fourth, f.modulus);
  };
  u64 low[2 * 128];
  powers(low, 128, rho);
  const u64 step = mulmod(low[127], rho, f.modulus);
  for (int j = 0; j < 128; ++j) low[128 + j] = shoup(low[j]);
  const std::size_t rows = count / 128;
  // A cache block's rows fit on the stack; a third's take a table.
  u64 blockrows[2 * (cacheblock / 128)];
  std::vector<u64> longrows(rows <= cacheblock / 128 ? 0 : 2 * rows);
  u64* const high = longrows.empty() ? blockrows : longrows.data();
  powers(high, rows, step);
  for (std::size_t r = 0; r < rows; ++r) high[rows + r] = shoup(high[r]);
  currentkernels().twist(x, count, viewof(f), twisttable{low, low + 128, high, high + rows});
}

// Cache block q (q > 0) of a transform of length N > cacheblock, after the levels above it, holds
// the residue modulo X^C - s_q^2 (C = cacheblock). With rho^C = s_q^2, y_i = x_i rho^i turns it
// into the residue of x(rho Y) modulo Y^C - 1, which the levels within the block transform with the
// roots s_k for k < C / 2, the same for every block; rho = W^(2 brev31(q) / C), an exact power as
// brev31(q) is a multiple of 2^(31 - log2(N / C)). The inverse untwists by rho^-1.
void twistblock(u64* block, std::size_t q, bool inverse, const field& f) {
  const int shift = __builtin_ctzll(cacheblock) - 1;
  u64 exponent = reversed31(q) >> shift;
  if (inverse) exponent = (u64{1} << 32) - exponent;
  twist(block, cacheblock, powmod(f.root31, exponent, f.modulus), f);
}

// The levels whose halves are whole cache blocks pair the blocks as rows of a matrix, each column
// (a position within the blocks) on its own. In long transforms they run on a group of columns at a
// time, gathered into a buffer of at most this many residues (512 KiB, in the second-level cache),
// and put back, so that they read and write memory once in all rather than once each.
constexpr std::size_t columnbuffer = std::size_t{1} << 16;

// The ranges of at least this many residues (128 MiB) that run those levels by columns. Shorter
// ones stream their passes over memory as fast: timing the root in one process at 10^8 places, by
// columns from 2^22 and 2^23 residues was as fast, and from any length 10 % slower. At 10^9 places
// (3 2^24 residues to a prime, four primes) phi 1000000000 took 12.0 to 12.5 s by columns from
// 2^24 or from any length, and 14.7 to 15.9 s without.
constexpr std::size_t defaultcolumnsfrom = std::size_t{1} << 24;
std::atomic<std::size_t> columnsfrom{defaultcolumnsfrom};

// x[begin, end) as rows of C residues (end - begin a multiple of C): for each group of columns,
// levels(rows, count, columns) on a buffer that holds the group row by row (count residues, columns
// to a row), then written back.
template <typename Levels>
void bycolumns(u64* x, std::size_t begin, std::size_t end, const Levels& levels) {
  const std::size_t rows = (end - begin) / cacheblock;
  const std::size_t columns = std::min(cacheblock, std::max<std::size_t>(8, columnbuffer / rows));
  bigblock<u64> buffer(rows * columns);
  for (std::size_t column = 0; column < cacheblock; column += columns) {
    for (std::size_t r = 0; r < rows; ++r) {
      std::copy_n(x + begin + r * cacheblock + column, columns, buffer.data() + r * columns);
    }
    levels(buffer.data(), rows * columns, columns);
    for (std::size_t r = 0; r < rows; ++r) {
      std::copy_n(buffer.data() + r * columns, columns, x + begin + r * cacheblock + column);
    }
  }
}

// Within a cache block, the levels of halves below this many residues run piece by piece, each
// piece of twice as many (16 KiB) through all of them while it stays in the first-level cache.
// Timing the proven root in one process (the least of 5, as build/bench/multiply_bench's BM_root
// does), this took 4 to 8 % less time at 10^6, 10^7 and 10^8 places than each level over the whole
// block; 2^9 and 2^11 were within 1 % of 2^10 at 10^7.
constexpr std::size_t firstlevelblock = std::size_t{1} << 10;

// x[0, size) := the forward levels of halves from half down to 1, size a power of two; values below 4p.
void levelsforward(u64* x, std::size_t size, std::size_t half, const transformkernels& kernels,
                   const kernelfield& view) {
  for (; half >= firstlevelblock; half /= 2) kernels.forwardpass(x, 0, size, half, view);
  const std::size_t piece = std::min(size, 2 * firstlevelblock);
  for (std::size_t at = 0; at < size; at += piece) {
    for (std::size_t h = half; h >= 1; h /= 2) kernels.forwardpass(x, at, at + piece, h, view);
  }
}

// x[0, size) := the inverse levels of halves from 1 up to size / 2, size a power of two; values below 2p.
void levelsinverse(u64* x, std::size_t size, const transformkernels& kernels, const kernelfield& view) {
  const std::size_t piece = std::min(size, 2 * firstlevelblock);
  for (std::size_t at = 0; at < size; at += piece) {
    for (std::size_t h = 1; 2 * h <= piece; h *= 2) kernels.inversepass(x, at, at + piece, h, view);
  }
  for (std::size_t h = piece; h < size; h *= 2) kernels.inversepass(x, 0, size, h, view);
}

// x[begin, end) := the levels of the forward transform within it, from half (end - begin) / 2 down
// to 1, less the first skipped ones, done before; end - begin is a power of two dividing begin, and
// begin is 0 unless end - begin >= C (cacheblock); values below 4p in and out. On [0, N) this is
// the whole transform: block k of half h holds the residue modulo X^(2h) - s_k^2, split by s_k into
// X^h - s_k and X^h + s_k, down to the cache blocks, which are twisted and transformed on their own
// (twistblock).
void forwardrange(u64* x, std::size_t begin, std::size_t end, const field& f, int skipped = 0) {
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  const std::size_t size = end - begin;
  assert(begin == 0 || size >= cacheblock);
  std::size_t half = (size / 2) >> skipped;
  if (half >= cacheblock && size >= columnsfrom.load()) {
    bycolumns(x, begin, end, [&](u64* rows, std::size_t count, std::size_t columns) {
      for (std::size_t h = half; h >= cacheblock; h /= 2) {
        kernelfield column = view;
        column.firstblock = begin / (2 * h);
        kernels.forwardpass(rows, 0, count, h / cacheblock * columns, column);
      }
    });
    half = cacheblock / 2;
  }
  for (; half >= 1 && 2 * half > cacheblock; half /= 2) kernels.forwardpass(x, begin, end, half, view);
  const std::size_t inblock = size < cacheblock ? size : cacheblock;
  for (std::size_t block = begin; block < end; block += inblock) {
    if (block != 0) twistblock(x + block, block / cacheblock, false, f);
    levelsforward(x + block, inblock, half, kernels, view);
  }
}

// x[begin, end) := the levels of the inverse transform within it, from half 1 up to (end - begin) / 2,
// values below 2p in and out, on the ranges forwardrange takes; on [0, N), N times the inverse
// transform.
void inverserange(u64* x, std::size_t begin, std::size_t end, const field& f) {
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  const std::size_t size = end - begin;
  assert(begin == 0 || size >= cacheblock);
  const std::size_t inblock = size < cacheblock ? size : cacheblock;
  for (std::size_t block = begin; block < end; block += inblock) {
    levelsinverse(x + block, inblock, kernels, view);
    if (block != 0) twistblock(x + block, block / cacheblock, true, f);
  }
  if (size > inblock && size < columnsfrom.load()) {
    for (std::size_t h = inblock; h < size; h *= 2) kernels.inversepass(x, begin, end, h, view);
  } else if (size > inblock) {
    bycolumns(x, begin, end, [&](u64* rows, std::size_t count, std::size_t columns) {
      for (std::size_t h = inblock; h < size; h *= 2) {
        kernelfield column = view;
        column.firstblock = begin / (2 * h);
        kernels.inversepass(rows, 0, count, h / cacheblock * columns, column);
      }
    });
  }
}

// x[begin, end) := x * y / N pointwise, from values below 4p to values below 2p; y may be x.
void pointwise(u64* x, const u64* y, std::size_t begin, std::size_t end, std::size_t length, const field& f) {
  u64 scale = f.halfpowers[__builtin_ctzll(length)];
  if ((length & (length - 1)) != 0) scale = mulmod(scale, f.third, f.modulus);
  const kernelconstant constant = constantof(scale, f.p);
  currentkernels().pointwise(x + begin, y + begin, end - begin, viewof(f), constant);
}

// x (len N) := u (len n) mod p, its limbs as they are or, when balanced, its balanced digits, zero
// beyond n; values below 2p. With c_i = [u_(i - 1) >= 10^19 / 2] (c_0 = 0), balanced digit i < n - 1
// is u_i + c_i - 10^19 c_(i + 1), in [-10^19 / 2, 10^19 / 2], and the top one u_(n - 1) + c_(n - 1),
// in [0, 10^19]: no carry runs further than one limb, so that the digits come independently.
void load(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f) {
  assert(n >= 1);
  const u64 p = f.p;
  const u64 unitshoup = f.unitshoup;
  if (!balanced) {
    for (std::size_t i = 0; i < n; ++i) x[i] = shoupmul(u[i], 1, unitshoup, p);
  } else {
    // -10^19 mod p, in (0, p]: u_i + c_i plus it, below 2^64, is the digit's residue when negative.
    const u64 minusbase = p - decbase % p;
    u64 carry = 0;  // c_i
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const u64 next = u[i] >= decbase / 2;  // c_(i + 1)
      x[i] = shoupmul(u[i] + carry + (minusbase & (0 - next)), 1, unitshoup, p);
      carry = next;
    }
    x[n - 1] = shoupmul(u[n - 1] + carry, 1, unitshoup, p);
  }
  for (std::size_t i = n; i < length; ++i) x[i] = 0;
}

// The bias of balanced products on three primes: gamma = floor(floor((P - 1) / 2) / 10^19) in limbs
// for the product P of the primes, and beta = gamma (10^19 - 1) modulo each prime.
struct balancing {
  declimb gamma[2] = {};
  u64 beta[3] = {};
};

balancing balancingof3() {
  declimb product[3] = {primelist[0].p, 0, 0};
  for (std::size_t size = 1; size < 3; ++size) product[size] = decmul1(product, product, size, primelist[size].p);
  static_cast<void>(decsub1(product, product, 3, 1));
  static_cast<void>(decdiv1(product, product, 3, 2));
  balancing b;
  std::copy(product + 1, product + 3, b.gamma);
  for (int i = 0; i < 3; ++i) {
    const u64 p = primelist[i].p;
    b.beta[i] = mulmod(decmod(b.gamma, 2, p), (decbase - 1) % p, makedivider(p));
  }
  return b;
}

const balancing balancing3 = balancingof3();

// Raises every coefficient that the inverse transform of x gives by bias (mod p), through x[0], the
// residue at the point 1 of the transform (after the pointwise product, scaled); below 2p in and out.
void raisecoefficients(u64* x, u64 bias, const field& f) {
  const u64 raised = x[0] + bias;
  x[0] = raised >= 2 * f.p ? raised - f.p : raised;
}

// Transforms of at least this length share each multiplication between the threads. With
// build/bench/multiply_bench --benchmark_filter=BM_root (the proven root, medians of 5), and again
// alternated in one process, 2^13 took 13 to 25 % less time than one thread at 10^6 places and 30
// to 36 % less at 10^7 on two threads; 2^15 and longer gained less at both; 2^11 and 2^13 lost
// about 0.1 ms (10 %) at 10^5 places, where 2^15 shares nothing.
constexpr std::size_t defaultsharedfrom = std::size_t{1} << 13;
std::atomic<std::size_t> sharedfrom{defaultsharedfrom};

// Whether a transform of length shares its work between threads.
bool shared(std::size_t length) { return threadsinuse() >= 2 && length >= sharedfrom.load(); }

// Whether length is three times a power of two.
bool threefold(std::size_t length) { return (length & (length - 1)) != 0; }

// Third t of a transform of length 3M (M a power of two), after the radix-3 step, holds the residue
// modulo X^M - w^t (w a cube root of unity). With rho = r^t, r of order 3M, rho^M = w^t, and
// y_i = x_i rho^i turns it into the residue of x(rho Y) modulo Y^M - 1, a transform of length M of
// its own; the inverse untwists by rho^-1. Values below 4p in, below 2p out.
void twistthird(u64* x, std::size_t third, int t, bool inverse, const field& f) {
  u64 exponent = static_cast<u64>(t) * ((u64{1} << 32) / third);
  if (inverse) exponent = 3 * (u64{1} << 32) - exponent;
  twist(x, third, powmod(f.root96, exponent, f.modulus), f);
}

// x (len N, values below 2p) := N times its inverse transform, values below 4p: the steps of
// loadforward undone in reverse order.
void inversewhole(u64* x, std::size_t length, const field& f) {
  if (!threefold(length)) {
    inverserange(x, 0, length, f);
    return;
  }
  const std::size_t third = length / 3;
  for (int t = 0; t < 3; ++t) {
    inverserange(x + t * third, 0, third, f);
    if (t > 0) twistthird(x + t * third, third, t, true, f);
  }
  currentkernels().radix3(x, third, viewof(f), f.omegasquared, f.omega);
}

// x (len N) := u (len n) mod f (its balanced digits when balanced) after the transform's first
// level: for 3M the radix-3 step, for a power of two the top level (half N / 2, by s_0 = 1); values
// below 4p. Where u lies in the first third or half, whose partners are zero, the level copies it.
void loadfirstlevel(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f) {
  const std::size_t part = threefold(length) ? length / 3 : length / 2;
  if (n <= part) {
    load(x, part, u, n, balanced, f);
    for (std::size_t at = part; at < length; at += part) std::copy(x, x + part, x + at);
    return;
  }
  load(x, length, u, n, balanced, f);
  if (threefold(length)) {
    currentkernels().radix3(x, part, viewof(f), f.omega, f.omegasquared);
  } else if (length > 1) {
    currentkernels().forwardpass(x, 0, length, part, viewof(f));
  }
}

// The residues of u (len n) modulo f (its balanced digits when balanced), transformed, into x
// (len N): for a power of two, the levels of forwardrange; for 3M, the radix-3 step, then each
// third twisted and transformed on its own.
void loadforward(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f) {
  loadfirstlevel(x, length, u, n, balanced, f);
  if (!threefold(length)) {
    forwardrange(x, 0, length, f, 1);
    return;
  }
  const std::size_t third = length / 3;
  for (int t = 0; t < 3; ++t) {
    if (t > 0) twistthird(x + t * third, third, t, false, f);
    forwardrange(x + t * third, 0, third, f);
  }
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
  const auto bias = [&](int i) { return balanced ? balancing3.beta[i] : 0; };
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

// The constants of the recombination: Garner's, for the kernels, and P_2, P_3 in base 10^19, so
// that r0 + P_1 t1 + P_2 t2 (+ P_3 t3) comes out in limbs with few divisions.
struct recombination {
  garnerconstants garner;
  u64 product2[2];  // P_2 = p0 p1 in base 10^19, below 2^100
  u64 product3[3];  // P_3 = p0 p1 p2 in base 10^19, below 2^150
  recombination() : garner{} {
    u64* const p = garner.p;
    for (int i = 0; i < 4; ++i) p[i] = primelist[i].p;
    for (int i = 1; i < 4; ++i) {
      u64 product = 1;  // P_j mod p_i
      for (int j = 0; j < i; ++j) {
        product = static_cast<u64>(u128{product} * (p[j] % p[i]) % p[i]);
        if (j + 1 < i) garner.partial[i][j + 1] = constantof(product, p[i]);
      }
      garner.inverse[i] = constantof(powmod(product, p[i] - 2, makedivider(p[i])), p[i]);
    }
    u64 limbs[3] = {p[0], 0, 0};
    for (int j = 1; j < 3; ++j) {
      static_cast<void>(decmul1(limbs, limbs, 3, p[j]));
      if (j == 1) std::copy(limbs, limbs + 2, product2);
    }
    std::copy(limbs, limbs + 3, product3);
  }
};
const recombination recombining;

// A coefficient of the product in three parts, weighing 1, 10^19 and 10^38.
struct coefficientparts {
  u128 low;   // below 2^115
  u128 high;  // below 2^114
  u128 top;   // below 2^74, 0 for three primes
};

// The coefficient whose Garner digits t_0, t_1, ... (each below p_i < 2^50) stand at t[0], t[step], ....
template <int primes>
inline coefficientparts recombine(const u64* t, std::size_t step) {
  const u64 t2 = t[2 * step];
  // r0 + P_1 t1 + P_2 t2: below 2^50 + 2^100 + 2^113.2, and 2^37 2^50 above it.
  coefficientparts parts{u128{recombining.garner.p[0]} * t[step] + t[0] + u128{recombining.product2[0]} * t2,
                         u128{recombining.product2[1]} * t2, 0};
  if (primes == 4) {
    // P_3 t3 adds below 2^113.2 to each of the first two parts, and 2^74 above them.
    const u64 t3 = t[3 * step];
    parts.low += u128{recombining.product3[0]} * t3;
    parts.high += u128{recombining.product3[1]} * t3;
    parts.top = u128{recombining.product3[2]} * t3;
  }
  return parts;
}

// Carries the coefficients of residues (length N, primes primes) at positions from .. to into
// w[from, to), as if nothing came from below from; the coefficients from N on are taken as zero.
// Returns what passes to as base-10^19 limbs in top[0 .. 4), weighing 10^(19 (to + i)). w may be
// the first prime's residues, to <= N: each piece of positions is read before it is written.
//
// Position t takes S_t = low_t + high_(t-1) + top_(t-2), below 2^116, split once by 10^19 into
// q_t 10^19 + d_t, independently of its neighbours; then w_t = d_t + q_(t-1) + c_t, below
// 10^19 + 2^53 + 1, so that the carry c from one position to the next is 0 or 1, by comparison.
template <int primes>
void carryrange(declimb* w, std::size_t from, std::size_t to, const u64* residues, std::size_t length, u64* top) {
  const transformkernels& kernels = currentkernels();
  u128 pending = 0;  // high_(t-1) + top_(t-2)
  u128 toplast = 0;  // top_(t-1)
  u64 quotient = 0;  // q_(t-1)
  u64 carry = 0;
  // w_t from S_t = low + pending.
  const auto put = [&](std::size_t t, u128 low) {
    u64 digit = 0;
    const u64 nextquotient = decsplit(low + pending, digit);
    const u64 sum = digit + quotient + carry;
    carry = sum >= decbase;
    w[t] = carry ? sum - decbase : sum;
    quotient = nextquotient;
  };
  // The Garner digits of a piece of positions at a time, by the kernels.
  constexpr std::size_t piece = 256;
  u64 digits[4 * piece];
  for (std::size_t at = from; at < to; at += piece) {
    const std::size_t count = std::min(piece, to - at);
    const std::size_t known = at < length ? std::min(count, length - at) : 0;
    if (known > 0) kernels.garner(residues + at, length, known, primes, recombining.garner, digits, piece);
    for (std::size_t i = 0; i < known; ++i) {
      const coefficientparts parts = recombine<primes>(digits + i, piece);
      put(at + i, parts.low);
      pending = parts.high + toplast;
      toplast = parts.top;
    }
    for (std::size_t i = known; i < count; ++i) {
      put(at + i, 0);
      pending = toplast;
      toplast = 0;
    }
  }
  // What passes to: high_(to-1) + top_(to-2) + q_(to-1) + c there, and top_(to-1) above it.
  const u64 over = decsplit(pending + quotient + carry, top[0]);
  top[2] = decsplit(toplast + over, top[1]);
  top[3] = 0;
}

// Carries the coefficients into w[0, count) as carryrange does from 0; from the length at which
// the transforms are shared, in one piece a thread, each piece's top then added in turn into the
// piece above it. w may be the first prime's residues themselves when count <= N.
void carryinto(declimb* w, std::size_t count, const u64* residues, std::size_t length, int primes, u64* top) {
  const auto range = [&](std::size_t from, std::size_t to, u64* above) {
    if (primes == 3) {
      carryrange<3>(w, from, to, residues, length, above);
    } else {
      carryrange<4>(w, from, to, residues, length, above);
    }
  };
  const std::size_t pieces = shared(count) ? std::min<std::size_t>(static_cast<std::size_t>(threadsinuse()), count / 8) : 1;
  if (pieces <= 1) {
    range(0, count, top);
    return;
  }
  std::vector<u64> tops(4 * pieces);
  parallelfor(pieces, [&](std::size_t i) {
    const piecerange piece = pieceof(count, pieces, i);
    range(piece.first, piece.first + piece.size, tops.data() + 4 * i);
  });
  // Each top, below 10^(19 * 4), is added at the start of the piece above; what that carries out of
  // its piece joins its own top.
  for (std::size_t i = 0; i + 1 < pieces; ++i) {
    const piecerange above = pieceof(count, pieces, i + 1);
    u64* const abovetop = tops.data() + 4 * (i + 1);
    const declimb carry = decadd(w + above.first, w + above.first, above.size, tops.data() + 4 * i, 4);
    const declimb out = decadd1(abovetop, abovetop, 4, carry);
    static_cast<void>(out);
    assert(out == 0);
  }
  std::copy(tops.end() - 4, tops.end(), top);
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

void usecolumnsfrom(std::size_t length) { columnsfrom = length == 0 ? defaultcolumnsfrom : length; }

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
      // Schoolbook in base 10^19 over the primes themselves.
      std::vector<declimb> product{1};
      for (int i = 0; i < count; ++i) {
        product.push_back(decmul1(product.data(), product.data(), product.size(), primelist[i].p));
      }
      std::string text(product.size() * decdigits, '0');
      decwrite(&text[0], product.data(), product.size());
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

// w (len K) and top (len 4) above it, as one number the product X of balanced operands on three
// primes and gamma (10^(19 K) - 1), the biases of its positions below K, := X's lowest K limbs and X's
// limbs from K on.
void unbias(declimb* w, std::size_t count, u64* top) {
  const declimb* const gamma = balancing3.gamma;
  const std::size_t inw = std::min<std::size_t>(count, 2);
  const declimb carry = decadd(w, w, count, gamma, inw);
  declimb out = decadd1(top, top, 4, carry);
  if (inw < 2) out += decadd(top, top, 4, gamma + inw, 2 - inw);
  out += decsub(top, top, 4, gamma, 2);
  static_cast<void>(out);
  assert(out == 0);
}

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
  carryinto(residues.data(), carried, residues.data(), length, plan.primes, top);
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
  if ((n < m ? n : m) >= basecaselimit) return transformproduct(u, n, v, m, {});
  bigblock<declimb> w(n + m);
  decmulbasecase(w.data(), u, n, v, m);
  return w;
}

void decmul(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  if ((n < m ? n : m) < basecaselimit) {
    decmulbasecase(w, u, n, v, m);
  } else {
    decmulbytransform(w, u, n, v, m);
  }
}

bigblock<declimb> decsquarewrapped(std::size_t length, const declimb* u, std::size_t n, std::size_t spare,
                                   transformplan plan) {
  assert(length == transformlength(length) && n >= 1);
  // An operand longer than the modulus is folded into it first, as 10^(19 length) is 1 modulo it.
  const std::size_t folded = std::min(n, length);
  if (folded < basecaselimit) {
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
  carryinto(residues.data(), length, residues.data(), length, plan.primes, top);
  wrapadd(residues.data(), length, top, 4);
  return residues;
}
