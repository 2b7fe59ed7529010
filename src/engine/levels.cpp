#include "levels.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <functional>
#include <vector>

#include "recombination.h"
#include "threads.h"

namespace {

// Passes over the whole array that touch each residue alone or with a partner at a fixed distance
// (the load, the twists, the radix-3 step, a level of root 1, the bias) run in pieces, four a
// thread, over arrays of at least this many residues (512 KiB); called within a share of the pool,
// their pieces go to the threads that have no other work. Timing phi 10000000 on two AMD EPYC
// cores with the AVX2 kernels (21 runs of each, alternated, medians, each through the same shell
// script): in pieces from 2^16 residues 163 ms, from 2^18 172 ms, from 2^20 186 ms, never 180 ms.
// Measure again by changing it and timing the same way.
constexpr std::size_t defaultpiecesfrom = std::size_t{1} << 16;

std::atomic<std::size_t> piecesfrom{defaultpiecesfrom};

// The starts of the pieces of [0, count) that inpieces takes, and count after them: whole multiples
// of grain, four pieces a thread where threads are in use and count reaches piecesfrom, else one.
std::vector<std::size_t> piecestarts(std::size_t count, std::size_t grain) {
  const std::size_t units = (count + grain - 1) / grain;
  const std::size_t pieces = count < piecesfrom.load() ? 1 : sharedpieces(units, 1);
  std::vector<std::size_t> starts(pieces + 1, count);
  for (std::size_t i = 0; i < pieces; ++i) starts[i] = std::min(count, pieceof(units, pieces, i).first * grain);
  return starts;
}

// body(i, a, b) for each piece i, [a, b) = [starts[i], starts[i + 1]), the pieces shared out
// between threads.
void inpieces(const std::vector<std::size_t>& starts,
              const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
  parallelfor(starts.size() - 1, [&](std::size_t i) { body(i, starts[i], starts[i + 1]); });
}

// body(a, b) for each piece [a, b) of [0, count) that piecestarts gives, shared out between threads;
// a short pass at once, with no list of pieces.
void inpieces(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
  if (count < piecesfrom.load()) {
    body(0, count);
    return;
  }
  inpieces(piecestarts(count, grain), [&](std::size_t, std::size_t a, std::size_t b) { body(a, b); });
}

// How the passes of a level over a range run: each block of it shared out between threads where
// there are several (inunits), or all on the calling thread (a column group's buffer, which stays in
// its cache).
enum class passes { shared, here };

// pass(a, b) for each piece [a, b) of [begin, end) whose bounds lie whole units from begin, shared
// out between threads as inpieces shares a pass when run is shared; a short range at once.
template <typename Pass>
void inunits(std::size_t begin, std::size_t end, std::size_t unit, passes run, const Pass& pass) {
  if (run == passes::here || end - begin < piecesfrom.load() || end - begin < 2 * unit) {
    pass(begin, end);
    return;
  }
  inpieces(end - begin, unit, [&](std::size_t a, std::size_t b) { pass(begin + a, begin + b); });
}

// The radix-3 step over the thirds of x (len 3 third) by the cube roots w1 and w2, in pieces.
void radix3inpieces(u64* x, std::size_t third, const field& f, const kernelconstant& w1, const kernelconstant& w2) {
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  inpieces(third, 128, [&](std::size_t a, std::size_t b) { kernels.radix3(x + a, b - a, third, view, w1, w2); });
}

// brev31(q): q's 31 low bits in reverse order.
u64 reversed31(u64 q) {
  u64 reversed = 0;
  for (int bit = 0; bit < 31; ++bit) reversed |= ((q >> bit) & 1) << (30 - bit);
  return reversed;
}

// The powers of a twist's root rho for positions [0, count), count a multiple of 128, as the
// kernels take them (see twisttable): rho^i = rho^(i mod 128) rho^(128 (i / 128)), from two short
// tables, with the multipliers the kernels take, each by the divider of p (w 2^64 < p 2^64).
class twistpowers {
 public:
  twistpowers() = default;
  twistpowers(std::size_t count, u64 rho, const field& f) : rows_(count / 128) {
    if (count == 0) return;
    const int bits = currentkernels().multiplierbits;
    const auto shoup = [&](u64 w) {
      declimb rest = 0;
      return divide(f.modulus, u128{w} << bits, rest);
    };
    // w[j] := start c^j for j < n, in four interleaved chains, w_j = w_(j - 4) c^4, which do not
    // wait on each other.
    const auto powers = [&](u64* w, std::size_t n, u64 start, u64 c) {
      for (std::size_t j = 0; j < 4 && j < n; ++j) w[j] = j == 0 ? start : mulmod(w[j - 1], c, f.modulus);
      const u64 fourth = mulmod(mulmod(c, c, f.modulus), mulmod(c, c, f.modulus), f.modulus);
      for (std::size_t j = 4; j < n; ++j) w[j] = mulmod(w[j - 4], fourth, f.modulus);
    };
    powers(low_, 128, 1, rho);
    const u64 step = mulmod(low_[127], rho, f.modulus);
    for (int j = 0; j < 128; ++j) low_[128 + j] = shoup(low_[j]);
    // A cache block's rows fit in the object; a third's take a block, filled in pieces shared
    // between threads (each from its own first power), from memory used before rather than fresh.
    if (blockwords(count) != 0) longrows_ = bigblock<u64>(blockwords(count));
    u64* const high = this->high();
    inpieces(rows_, 1, [&](std::size_t a, std::size_t b) {
      powers(high + a, b - a, powmod(step, a, f.modulus), step);
      for (std::size_t r = a; r < b; ++r) high[rows_ + r] = shoup(high[r]);
    });
  }
  twistpowers(const twistpowers&) = delete;
  twistpowers& operator=(const twistpowers&) = delete;

  // The words of the block the powers for count positions take: two a row of 128, past a cache
  // block's rows, which the object holds itself.
  static std::size_t blockwords(std::size_t count) { return count / 128 > cacheblock / 128 ? 2 * (count / 128) : 0; }

  // The table for residues from position at, a multiple of 128 below count.
  twisttable at(std::size_t position) const {
    assert(position % 128 == 0 && position / 128 < rows_);
    const u64* const high = this->high();
    return twisttable{low_, low_ + 128, high + position / 128, high + rows_ + position / 128};
  }

 private:
  u64* high() { return longrows_.size() == 0 ? blockrows_ : longrows_.data(); }
  const u64* high() const { return longrows_.size() == 0 ? blockrows_ : longrows_.data(); }

  std::size_t rows_ = 0;
  u64 low_[2 * 128] = {};
  u64 blockrows_[2 * (cacheblock / 128)] = {};
  bigblock<u64> longrows_;
};

// x[0, count) := x_i rho^i mod p, values below 4p in, below 2p out; count is a multiple of 128.
void twist(u64* x, std::size_t count, u64 rho, const field& f) {
  const twistpowers powers(count, rho, f);
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  inpieces(count, 128, [&](std::size_t a, std::size_t b) { kernels.twist(x + a, b - a, view, powers.at(a)); });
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
// time, gathered into a buffer and put back, so that they read and write memory once in all rather
// than once each: a buffer of 2^16 residues (512 KiB, in the second-level cache), or where that
// holds fewer than 64 columns, of 64 columns (runs of 512 bytes of each row), as far rows apart in
// memory read no faster than one line at a time. With build/bench/multiply_bench
// --benchmark_filter=BM_transformrange (a range on each of two threads, AMD EPYC Zen 5), ranges of
// 2^25, 2^26 and 2^27 residues took 1.11, 1.20 and 1.36 times as long with buffers of 2^16 residues
// (32, 16 and 8 columns) as with 64 columns, and 2^24 (64 columns either way) the same; 128 columns
// were no faster.
constexpr std::size_t columnbuffer = std::size_t{1} << 16;
constexpr std::size_t leastcolumns = 64;

// The columns to a group in a range of rows cache blocks.
std::size_t columnsof(std::size_t rows) {
  return std::min(cacheblock, std::max(leastcolumns, columnbuffer / rows));
}

// The ranges of at least this many residues (128 MiB) that run those levels by columns. Shorter
// ones stream their passes over memory as fast: timing the root in one process at 10^8 places, by
// columns from 2^22 and 2^23 residues was as fast, and from any length 10 % slower. At 10^9 places
// (3 2^24 residues to a prime, four primes) phi 1000000000 took 12.0 to 12.5 s by columns from
// 2^24 or from any length, and 14.7 to 15.9 s without.
constexpr std::size_t defaultcolumnsfrom = std::size_t{1} << 24;

std::atomic<std::size_t> columnsfrom{defaultcolumnsfrom};

// Whether a range of size residues runs its levels from half down by columns.
bool runsbycolumns(std::size_t size, std::size_t half) { return half >= cacheblock && size >= columnsfrom.load(); }

// The column groups of a range run side by side, on one worker a thread at the most: a worker
// takes the groups in turn, each through all of its levels in its own buffer, which stays in its
// thread's cache. A thread runs one worker at a time (a worker's levels share nothing further). The
// first worker of each range always runs, and the others, the extra ones, only while fewer than
// extracolumnbuffers(ranges) of them hold buffers in all ranges, for ranges that run at once (the
// ranges of one transform, convolveprime's halves of its thirds): the buffers held at once are then
// no more than one for each thread that can run, or one a range where the ranges are more,
// however many threads are asked for.
std::size_t columnworkers(std::size_t groups) {
  return std::min(groups, static_cast<std::size_t>(threadsinuse()));
}

// The buffers that extra workers may hold at once, in all of ranges that run at once: one for each
// thread that can run at once (threadsatonce) beyond the ranges' first workers.
std::size_t extracolumnbuffers(std::size_t ranges) {
  const auto running = static_cast<std::size_t>(threadsatonce());
  return running > ranges ? running - ranges : 0;
}

// The buffers extra workers hold now.
std::atomic<std::size_t> extrasheld{0};

// Whether worker i of a range runs: the first always, an extra one while fewer than most extra
// buffers are held, counting its own then.
bool takecolumnbuffer(std::size_t i, std::size_t most) {
  if (i == 0) return true;
  for (std::size_t held = extrasheld.load(); held < most;) {
    if (extrasheld.compare_exchange_weak(held, held + 1)) return true;
  }
  return false;
}

// x[begin, end) as rows of C residues (end - begin a multiple of C): for each group of columns,
// levels(rows, count, columns) on a buffer that holds the group row by row (count residues, columns
// to a row), then written back; the groups shared out between threads, the range one of ranges
// that run at once.
template <typename Levels>
void bycolumns(u64* x, std::size_t begin, std::size_t end, std::size_t ranges, const Levels& levels) {
  const std::size_t rows = (end - begin) / cacheblock;
  const std::size_t columns = columnsof(rows);
  const std::size_t groups = cacheblock / columns;
  const std::size_t most = extracolumnbuffers(ranges);
  std::atomic<std::size_t> next{0};
  parallelfor(columnworkers(groups), [&](std::size_t i) {
    if (!takecolumnbuffer(i, most)) return;
    bigblock<u64> buffer;
    for (std::size_t group; (group = next.fetch_add(1, std::memory_order_relaxed)) < groups;) {
      if (buffer.size() == 0) buffer = bigblock<u64>(rows * columns);
      const std::size_t column = group * columns;
      for (std::size_t r = 0; r < rows; ++r) {
        std::copy_n(x + begin + r * cacheblock + column, columns, buffer.data() + r * columns);
      }
      levels(buffer.data(), rows * columns, columns);
      for (std::size_t r = 0; r < rows; ++r) {
        std::copy_n(buffer.data() + r * columns, columns, x + begin + r * cacheblock + column);
      }
    }
    buffer = bigblock<u64>();
    if (i != 0) extrasheld.fetch_sub(1);
  });
}

// Within a cache block, the levels of halves below this many residues run piece by piece, each
// piece of twice as many (16 KiB) through all of them while it stays in the first-level cache.
// Timing the proven root in one process (the least of 5, as build/bench/multiply_bench's BM_root
// does), this took 4 to 8 % less time at 10^6, 10^7 and 10^8 places than each level over the whole
// block; 2^9 and 2^11 were within 1 % of 2^10 at 10^7.
constexpr std::size_t firstlevelblock = std::size_t{1} << 10;

// view with the first block of the level of half h for x at the transform's position base (a
// multiple of 2h): base / 2h.
kernelfield levelview(const kernelfield& view, std::size_t base, std::size_t half) {
  kernelfield level = view;
  level.firstblock = base / (2 * half);
  return level;
}

// x[begin, end) := the forward levels of halves from half down to last, two in a pass where the
// kernels take two; half >= last, both powers of two, or half < last for none. x stands at position
// base of the transform.
void forwardlevels(u64* x, std::size_t begin, std::size_t end, std::size_t half, std::size_t last, std::size_t base,
                   const transformkernels& kernels, const kernelfield& view, passes run = passes::shared) {
  while (half >= last) {
    const kernelfield level = levelview(view, base, half);
    const bool two = kernels.forwardtwo != nullptr && half / 2 >= last;
    inunits(begin, end, 2 * half, run, [&](std::size_t a, std::size_t b) {
      (two ? kernels.forwardtwo : kernels.forwardpass)(x, a, b, half, level);
    });
    half /= two ? 4 : 2;
  }
}

// x[begin, end) := the inverse levels of halves from first up to last, two in a pass where the
// kernels take two; both powers of two, or first > last for none. x stands at position base of the
// transform.
void inverselevels(u64* x, std::size_t begin, std::size_t end, std::size_t first, std::size_t last, std::size_t base,
                   const transformkernels& kernels, const kernelfield& view, passes run = passes::shared) {
  while (first <= last) {
    const bool two = kernels.inversetwo != nullptr && 2 * first <= last;
    const std::size_t half = two ? 2 * first : first;
    const kernelfield level = levelview(view, base, half);
    inunits(begin, end, 2 * half, run, [&](std::size_t a, std::size_t b) {
      (two ? kernels.inversetwo : kernels.inversepass)(x, a, b, half, level);
    });
    first *= two ? 4 : 2;
  }
}

// x[0, size) := the forward levels of halves from half down to 1, size a power of two; values below 4p.
void levelsforward(u64* x, std::size_t size, std::size_t half, const transformkernels& kernels,
                   const kernelfield& view) {
  forwardlevels(x, 0, size, half, firstlevelblock, 0, kernels, view);
  half = std::min(half, firstlevelblock / 2);
  const std::size_t piece = std::min(size, 2 * firstlevelblock);
  for (std::size_t at = 0; at < size; at += piece) forwardlevels(x, at, at + piece, half, 1, 0, kernels, view);
}

// x[0, size) := the inverse levels of halves from 1 up to size / 2, size a power of two; values below 2p.
void levelsinverse(u64* x, std::size_t size, const transformkernels& kernels, const kernelfield& view) {
  const std::size_t piece = std::min(size, 2 * firstlevelblock);
  for (std::size_t at = 0; at < size; at += piece) inverselevels(x, at, at + piece, 1, piece / 2, 0, kernels, view);
  inverselevels(x, 0, size, piece, size / 2, 0, kernels, view);
}

// x (len N) := u (len n) mod p, its limbs as they are or, when balanced, its balanced digits, zero
// beyond n; values below 2p. With c_i = [u_(i - 1) >= 10^19 / 2] (c_0 = 0), balanced digit i < n - 1
// is u_i + c_i - 10^19 c_(i + 1), in [-10^19 / 2, 10^19 / 2], and the top one u_(n - 1) + c_(n - 1),
// in [0, 10^19]: no carry runs further than one limb, so that the digits come independently.
// Limbs as they are may run past N (n <= 64 N, x apart from u): limb i + kN is then added to x_i,
// negated for odd k when negacyclic, as X^N is -1 there and 1 otherwise.
void load(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f,
          bool negacyclic) {
  assert(n >= 1 && (n <= length || (!balanced && n <= 64 * length && (x + length <= u || u + n <= x))));
  const u64 p = f.p;
  const u64 unitshoup = f.unitshoup;
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  // Each piece's first c_i, read before any piece writes: x may be u itself.
  const std::vector<std::size_t> starts = piecestarts(length, 1);
  std::vector<u64> carries(starts.size(), 0);
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    const std::size_t a = starts[i];
    carries[i] = a != 0 && a <= n && u[a - 1] >= decbase / 2;
  }
  inpieces(starts, [&](std::size_t piece, std::size_t a, std::size_t b) {
    const std::size_t limbs = std::min(b, n);
    if (a < limbs) kernels.load(x + a, u + a, limbs - a, balanced, carries[piece], limbs == n, view);
    for (std::size_t i = std::max(a, n); i < b; ++i) x[i] = 0;
    const u64 twop = 2 * p;
    for (std::size_t k = 1; k * length < n; ++k) {
      const declimb* const part = u + k * length;
      const std::size_t end = std::min(b, n - k * length);
      const bool minus = negacyclic && k % 2 == 1;
      for (std::size_t i = a; i < end; ++i) {
        const u64 y = shoupmul(part[i], 1, unitshoup, p);
        const u64 sum = minus ? x[i] + twop - y : x[i] + y;
        x[i] = sum >= twop ? sum - twop : sum;
      }
    }
  });
}

}  // namespace

std::size_t rootcount(std::size_t length) {
  const std::size_t top = length / (2 * cacheblock);
  const std::size_t inblock = (length < cacheblock ? length : cacheblock) / 2;
  return std::max<std::size_t>({top, inblock, 1});
}

namespace {

// x[begin, end) := the forward levels of forwardrange above the cache blocks, less the first skipped
// ones, the range one of ranges that run at once; returns the half the blocks start from.
std::size_t forwardtop(u64* x, std::size_t begin, std::size_t end, int skipped, std::size_t ranges,
                       const transformkernels& kernels, const kernelfield& view) {
  const std::size_t size = end - begin;
  std::size_t half = (size / 2) >> skipped;
  if (runsbycolumns(size, half)) {
    // The buffer's half h columns / C is the transform's h, at position begin columns / C.
    bycolumns(x, begin, end, ranges, [&](u64* rows, std::size_t count, std::size_t columns) {
      forwardlevels(rows, 0, count, half / cacheblock * columns, columns, begin / cacheblock * columns, kernels, view,
                    passes::here);
    });
    half = cacheblock / 2;
  }
  forwardlevels(x, begin, end, half, cacheblock, 0, kernels, view);
  return std::min(half, cacheblock / 2);
}

// x[begin, end) := the inverse levels of inverserange above the cache blocks, the range one of
// ranges that run at once.
void inversetop(u64* x, std::size_t begin, std::size_t end, std::size_t ranges, const transformkernels& kernels,
                const kernelfield& view) {
  const std::size_t size = end - begin;
  if (size <= cacheblock) return;
  if (!runsbycolumns(size, size / 2)) {
    inverselevels(x, begin, end, cacheblock, size / 2, 0, kernels, view);
    return;
  }
  bycolumns(x, begin, end, ranges, [&](u64* rows, std::size_t count, std::size_t columns) {
    inverselevels(rows, 0, count, columns, size / 2 / cacheblock * columns, begin / cacheblock * columns, kernels,
                  view, passes::here);
  });
}

// The cache blocks of x[begin, end), as forwardrange and inverserange take them: the whole range
// where it is shorter than a block.
std::size_t blocklength(std::size_t begin, std::size_t end) {
  assert(begin == 0 || end - begin >= cacheblock);
  return std::min(end - begin, cacheblock);
}

// body(block) for each cache block of x[begin, end) (the whole range where shorter), the blocks
// shared out between threads.
template <typename Body>
void eachblock(std::size_t begin, std::size_t end, const Body& body) {
  const std::size_t inblock = blocklength(begin, end);
  const std::size_t blocks = (end - begin) / inblock;
  if (blocks == 1) {
    body(begin);
    return;
  }
  parallelfor(blocks, [&](std::size_t i) { body(begin + i * inblock); });
}

// x[block, block + C) (the whole range where shorter) := its forward levels from half down, twisted
// first where it is not the transform's first block.
void forwardblock(u64* x, std::size_t block, std::size_t inblock, std::size_t half, const field& f,
                  const transformkernels& kernels, const kernelfield& view) {
  if (block != 0) twistblock(x + block, block / cacheblock, false, f);
  levelsforward(x + block, inblock, half, kernels, view);
}

// x[block, block + C) := its inverse levels, untwisted after where it is not the first block.
void inverseblock(u64* x, std::size_t block, std::size_t inblock, const field& f, const transformkernels& kernels,
                  const kernelfield& view) {
  levelsinverse(x + block, inblock, kernels, view);
  if (block != 0) twistblock(x + block, block / cacheblock, true, f);
}

// The constant by which pointwise multiplies: factor / N.
kernelconstant pointwiseconstant(std::size_t length, const field& f, u64 factor) {
  u64 scale = f.halfpowers[__builtin_ctzll(length)];
  if ((length & (length - 1)) != 0) scale = mulmod(scale, f.third, f.modulus);
  if (factor != 1) scale = mulmod(scale, factor, f.modulus);
  return constantof(scale, f.p);
}

}  // namespace

void forwardrange(u64* x, std::size_t begin, std::size_t end, const field& f, int skipped, std::size_t ranges) {
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  const std::size_t half = forwardtop(x, begin, end, skipped, ranges, kernels, view);
  const std::size_t inblock = blocklength(begin, end);
  eachblock(begin, end, [&](std::size_t block) { forwardblock(x, block, inblock, half, f, kernels, view); });
}

void inverserange(u64* x, std::size_t begin, std::size_t end, const field& f, std::size_t ranges) {
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  const std::size_t inblock = blocklength(begin, end);
  eachblock(begin, end, [&](std::size_t block) { inverseblock(x, block, inblock, f, kernels, view); });
  inversetop(x, begin, end, ranges, kernels, view);
}

void productrange(u64* x, const u64* y, std::size_t begin, std::size_t end, std::size_t length, const field& f,
                  u64 factor, u64 raise) {
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  const kernelconstant constant = pointwiseconstant(length, f, factor);
  const std::size_t ranges = rangesatonce(length);
  const std::size_t half = forwardtop(x, begin, end, 0, ranges, kernels, view);
  const std::size_t inblock = blocklength(begin, end);
  // Each block from the forward levels to the inverse ones while it stays in the cache, rather than a
  // pass over the range for each.
  eachblock(begin, end, [&](std::size_t block) {
    forwardblock(x, block, inblock, half, f, kernels, view);
    kernels.pointwise(x + block, y + block, inblock, view, constant);
    if (block == 0 && raise != 0) raisecoefficients(x, raise, f);
    inverseblock(x, block, inblock, f, kernels, view);
  });
  inversetop(x, begin, end, ranges, kernels, view);
}

void pointwise(u64* x, const u64* y, std::size_t begin, std::size_t end, std::size_t length, const field& f,
               u64 factor) {
  currentkernels().pointwise(x + begin, y + begin, end - begin, viewof(f), pointwiseconstant(length, f, factor));
}

bool threefold(std::size_t length) { return (length & (length - 1)) != 0; }

std::size_t rangesatonce(std::size_t length) { return threefold(length) ? 6 : 2; }

void usepiecesfrom(std::size_t length) { piecesfrom = length == 0 ? defaultpiecesfrom : length; }

void usecolumnsfrom(std::size_t length) { columnsfrom = length == 0 ? defaultcolumnsfrom : length; }

namespace {

// rho for third t of a transform of 3M (see levels.h: the thirds are twisted), or rho^-1 when
// inverse.
u64 thirdroot(std::size_t third, int t, bool inverse, const field& f) {
  u64 exponent = static_cast<u64>(t) * ((u64{1} << 32) / third);
  if (inverse) exponent = 3 * (u64{1} << 32) - exponent;
  return powmod(f.root96, exponent, f.modulus);
}

// psi, of order 2N modulo f's prime: W^(2^31 / N) for a power of two N, r^(2^31 / M) for N = 3M
// with r of order 3 2^32.
u64 negacyclicroot(std::size_t length, const field& f) {
  if (!threefold(length)) return powmod(f.root31, (u64{1} << 31) / length, f.modulus);
  return powmod(f.root96, (u64{1} << 31) / (length / 3), f.modulus);
}

// x less m where x >= m, for x < 2m < 2^63: without a branch, so that the loops below run in vectors.
inline u64 lessonce(u64 x, u64 m) {
  const u64 less = x - m;
  return less + (m & (0 - (less >> 63)));
}

// (x_i, x_(i + half)) := (x_i + x_(i + half), x_i - x_(i + half)) for i < n, a level of root 1;
// values below 4p in and out.
void unitlevel(u64* x, std::size_t half, std::size_t n, u64 twop) {
  for (std::size_t i = 0; i < n; ++i) {
    const u64 u = lessonce(x[i], twop);
    const u64 v = lessonce(x[i + half], twop);
    x[i] = u + v;
    x[i + half] = u - v + twop;
  }
}

// That level undone, twice: values below 2p in and out.
void inverseunitlevel(u64* x, std::size_t half, std::size_t n, u64 twop) {
  for (std::size_t i = 0; i < n; ++i) {
    const u64 u = x[i];
    const u64 v = x[i + half];
    x[i] = lessonce(u + v, twop);
    x[i + half] = lessonce(u - v + twop, twop);
  }
}

// The passes over the whole array before and after a transform's independent pieces run a chunk of
// this many residues at each of the two or six places a step pairs (6 x 32 KiB, in the second-level
// cache), all the steps on each chunk in turn, so that the array goes through memory once. With
// farm-bench -n 8 on two Zen 5 cores (phi 100000000, alternated with a build of 1024), 4096 took
// 0.97 of the time, 256 0.99, and 8192 and 16384 1.01 and 1.00 of 4096's; at 10^9 places (-n 5),
// 4096 took 0.975 of 1024's. Measure again the same way, changing it.
constexpr std::size_t splitchunk = 4096;

// What loadsplit and unsplit take of a transform of length N: its thirds (3 for 3M, else 1, the
// whole), each third's length and half, and whether the weighting runs chunk by chunk or, where
// the chunks would not start at whole rows of its powers, as a pass of its own (short negacyclic
// transforms, where it stays in the cache).
struct splitshape {
  bool three;
  std::size_t thirds;
  std::size_t third;
  std::size_t half;
  bool weighted;     // chunk by chunk
  bool weightapart;  // as a pass of its own
};

splitshape splitshapeof(std::size_t length, bool negacyclic) {
  const bool three = threefold(length);
  const std::size_t third = three ? length / 3 : length;
  const std::size_t half = third / 2;
  const bool apart = negacyclic && half % 128 != 0;
  return {three, three ? std::size_t{3} : std::size_t{1}, third, half, negacyclic && !apart, apart};
}

// psi^-1 = psi^(2N - 1), by which a negacyclic residue is unweighted.
u64 unweightroot(std::size_t length, const field& f) {
  return powmod(negacyclicroot(length, f), 2 * static_cast<u64>(length) - 1, f.modulus);
}

// x (len N, values below 4p) := x unweighted, each coefficient raised by bias (below p); values
// below 3p.
void unweight(u64* x, std::size_t length, u64 bias, const field& f) {
  twist(x, length, unweightroot(length, f), f);
  inpieces(length, 1, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) x[i] += bias;
  });
}

}  // namespace

void loadsplit(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f,
               bool negacyclic) {
  assert(!negacyclic || (length >= 128 && length % 128 == 0));
  const splitshape shape = splitshapeof(length, negacyclic);
  const std::size_t third = shape.third;
  const std::size_t half = shape.half;
  // Where u lies in the first third or half, whose partners are zero, the first level copies it.
  const std::size_t part = shape.three ? third : half;
  const bool copies = !negacyclic && n <= part;
  load(x, copies ? part : length, u, n, balanced, f, negacyclic);
  if (shape.weightapart) twist(x, length, negacyclicroot(length, f), f);
  const twistpowers weight(shape.weighted ? length : 0, shape.weighted ? negacyclicroot(length, f) : 0, f);
  const twistpowers second(shape.three ? third : 0, shape.three ? thirdroot(third, 1, false, f) : 0, f);
  const twistpowers last(shape.three ? third : 0, shape.three ? thirdroot(third, 2, false, f) : 0, f);
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  const u64 twop = 2 * f.p;
  inpieces(half, splitchunk, [&](std::size_t a, std::size_t b) {
    for (std::size_t at = a; at < b; at += splitchunk) {
      const std::size_t count = std::min(splitchunk, b - at);
      for (const std::size_t place : {at, at + half}) {
        if (shape.weighted) {
          for (std::size_t t = 0; t < shape.thirds; ++t) {
            kernels.twist(x + t * third + place, count, view, weight.at(t * third + place));
          }
        }
        if (copies) {
          for (std::size_t t = 1; t < shape.thirds; ++t) std::copy_n(x + place, count, x + t * third + place);
        } else if (shape.three) {
          kernels.radix3(x + place, count, third, view, f.omega, f.omegasquared);
        }
        if (shape.three) {
          kernels.twist(x + third + place, count, view, second.at(place));
          kernels.twist(x + 2 * third + place, count, view, last.at(place));
        }
      }
      if (copies && !shape.three) {
        std::copy_n(x + at, count, x + half + at);
      } else {
        for (std::size_t t = 0; t < shape.thirds; ++t) unitlevel(x + t * third + at, half, count, twop);
      }
    }
  });
}

std::size_t levelwords(std::size_t length) {
  const std::size_t thirds = threefold(length) ? 3 : 1;
  const std::size_t twists =
      twistpowers::blockwords(length) + (thirds == 3 ? 2 * twistpowers::blockwords(length / 3) : 0);
  // The ranges by columns are convolveprime's halves of the thirds, all of them side by side, with a
  // buffer each and the extra workers' (see columnworkers): the same figure on any number of threads
  // up to as many as there are ranges.
  const std::size_t range = length / thirds / 2;
  if (!runsbycolumns(range, range / 2)) return twists;
  const std::size_t rows = range / cacheblock;
  const std::size_t columns = columnsof(rows);
  const std::size_t ranges = rangesatonce(length);
  const std::size_t buffers = ranges + std::min(extracolumnbuffers(ranges), ranges * (cacheblock / columns - 1));
  return std::max(twists, buffers * rows * columns);
}

void unsplit(u64* x, std::size_t length, u64 bias, const field& f, bool negacyclic) {
  assert(!negacyclic || (length >= 128 && length % 128 == 0 && bias < f.p));
  const splitshape shape = splitshapeof(length, negacyclic);
  const std::size_t third = shape.third;
  const std::size_t half = shape.half;
  const twistpowers weight(shape.weighted ? length : 0, shape.weighted ? unweightroot(length, f) : 0, f);
  const twistpowers second(shape.three ? third : 0, shape.three ? thirdroot(third, 1, true, f) : 0, f);
  const twistpowers last(shape.three ? third : 0, shape.three ? thirdroot(third, 2, true, f) : 0, f);
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  const u64 twop = 2 * f.p;
  inpieces(half, splitchunk, [&](std::size_t a, std::size_t b) {
    for (std::size_t at = a; at < b; at += splitchunk) {
      const std::size_t count = std::min(splitchunk, b - at);
      for (std::size_t t = 0; t < shape.thirds; ++t) inverseunitlevel(x + t * third + at, half, count, twop);
      for (const std::size_t place : {at, at + half}) {
        if (shape.three) {
          kernels.twist(x + third + place, count, view, second.at(place));
          kernels.twist(x + 2 * third + place, count, view, last.at(place));
          kernels.radix3(x + place, count, third, view, f.omegasquared, f.omega);
        }
        if (shape.weighted) {
          for (std::size_t t = 0; t < shape.thirds; ++t) {
            u64* const y = x + t * third + place;
            kernels.twist(y, count, view, weight.at(t * third + place));
            for (std::size_t i = 0; i < count; ++i) y[i] += bias;
          }
        }
      }
    }
  });
  if (shape.weightapart) unweight(x, length, bias, f);
}

namespace {

// x (len N) := the levels of its forward transform below those loadsplit takes: for 3M each third's,
// for a power of two those of forwardrange below the top.
void belowsplit(u64* x, std::size_t length, const field& f) {
  const std::size_t third = threefold(length) ? length / 3 : length;
  for (std::size_t at = 0; at < length; at += third) forwardrange(x + at, 0, third, f, 1);
}

// x (len N = 3M) := its radix-3 step undone, three times over (see transformkernels::radix3);
// values below 4p.
void inverseradix3(u64* x, std::size_t length, const field& f) {
  radix3inpieces(x, length / 3, f, f.omegasquared, f.omega);
}

}  // namespace

void loadforward(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f) {
  loadsplit(x, length, u, n, balanced, f, false);
  belowsplit(x, length, f);
}

void inversewhole(u64* x, std::size_t length, const field& f) {
  if (!threefold(length)) {
    inverserange(x, 0, length, f);
    return;
  }
  const std::size_t third = length / 3;
  for (int t = 0; t < 3; ++t) {
    inverserange(x + t * third, 0, third, f);
    if (t > 0) twist(x + t * third, third, thirdroot(third, t, true, f), f);
  }
  inverseradix3(x, length, f);
}

void loadnegacyclic(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f) {
  loadsplit(x, length, u, n, balanced, f, true);
  belowsplit(x, length, f);
}

void inversenegacyclic(u64* x, std::size_t length, u64 bias, const field& f) {
  assert(length >= 128 && length % 128 == 0 && bias < f.p);
  inversewhole(x, length, f);
  unweight(x, length, bias, f);
}
