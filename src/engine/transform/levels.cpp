#include "engine/transform/levels.h"

#include <algorithm>
#include <cassert>

#include "engine/traffic.h"
#include "engine/transform/columns.h"
#include "engine/transform/pieces.h"
#include "engine/transform/twists.h"
#include "system/running/threads.h"

namespace {

// view with the first segment of the level of distance h for x at the transform's position base (a
// multiple of 2h): base / 2h.
kernelfield levelview(const kernelfield& view, std::size_t base, std::size_t distance) {
  kernelfield level = view;
  level.firstsegment = base / (2 * distance);
  return level;
}

// x[begin, end) := the forward levels of distances from distance down to last, two in a pass where
// the kernels take two; distance >= last, both powers of two, or distance < last for none. x stands
// at position base of the transform.
void forwardlevels(u64* x, std::size_t begin, std::size_t end, std::size_t distance, std::size_t last, std::size_t base,
                   const transformkernels& kernels, const kernelfield& view, passes run = passes::shared) {
  while (distance >= last) {
    const kernelfield level = levelview(view, base, distance);
    const bool two = kernels.forwardtwo != nullptr && distance / 2 >= last;
    if (run == passes::shared && end - begin > cacheblock) movebytes(traffic::levels, 16 * (end - begin));
    shareunits(begin, end, 2 * distance, run, [&](std::size_t a, std::size_t b) {
      (two ? kernels.forwardtwo : kernels.forwardpass)(x, a, b, distance, level);
    });
    distance /= two ? 4 : 2;
  }
}

// x[begin, end) := the inverse levels of distances from first up to last, two in a pass where the
// kernels take two; both powers of two, or first > last for none. x stands at position base of the
// transform.
void inverselevels(u64* x, std::size_t begin, std::size_t end, std::size_t first, std::size_t last, std::size_t base,
                   const transformkernels& kernels, const kernelfield& view, passes run = passes::shared) {
  while (first <= last) {
    const bool two = kernels.inversetwo != nullptr && 2 * first <= last;
    const std::size_t distance = two ? 2 * first : first;
    if (run == passes::shared && end - begin > cacheblock) movebytes(traffic::levels, 16 * (end - begin));
    const kernelfield level = levelview(view, base, distance);
    shareunits(begin, end, 2 * distance, run, [&](std::size_t a, std::size_t b) {
      (two ? kernels.inversetwo : kernels.inversepass)(x, a, b, distance, level);
    });
    first *= two ? 4 : 2;
  }
}

// x[0, size) := the forward levels of distances from distance down to 1, size a power of two;
// values below 4p.
void levelsforward(u64* x, std::size_t size, std::size_t distance, const transformkernels& kernels,
                   const kernelfield& view) {
  forwardlevels(x, 0, size, distance, firstlevelspan, 0, kernels, view);
  distance = std::min(distance, firstlevelspan / 2);
  const std::size_t piece = std::min(size, 2 * firstlevelspan);
  for (std::size_t at = 0; at < size; at += piece) forwardlevels(x, at, at + piece, distance, 1, 0, kernels, view);
}

// x[0, size) := the inverse levels of distances from 1 up to size / 2, size a power of two; values
// below 2p.
void levelsinverse(u64* x, std::size_t size, const transformkernels& kernels, const kernelfield& view) {
  const std::size_t piece = std::min(size, 2 * firstlevelspan);
  for (std::size_t at = 0; at < size; at += piece) inverselevels(x, at, at + piece, 1, piece / 2, 0, kernels, view);
  inverselevels(x, 0, size, piece, size / 2, 0, kernels, view);
}

}  // namespace

std::size_t rootcount(std::size_t length) {
  const std::size_t top = length / (2 * cacheblock);
  const std::size_t stride = (length < cacheblock ? length : cacheblock) / 2;
  return std::max<std::size_t>({top, stride, 1});
}

namespace {

// x[begin, end) := the forward levels of forwardrange above the cache blocks, less the first
// skipped ones, the range one of ranges that run at once; returns the distance the cache blocks
// start from.
std::size_t forwardtop(u64* x, std::size_t begin, std::size_t end, int skipped, std::size_t ranges,
                       const transformkernels& kernels, const kernelfield& view) {
  const std::size_t size = end - begin;
  std::size_t distance = (size / 2) >> skipped;
  if (runsbycolumns(size, distance)) {
    // The buffer's distance h columns / C is the transform's h, at position begin columns / C.
    bycolumns(x, begin, end, ranges, [&](u64* rows, std::size_t count, std::size_t columns) {
      forwardlevels(rows, 0, count, distance / cacheblock * columns, columns, begin / cacheblock * columns, kernels, view,
                    passes::here);
    });
    distance = cacheblock / 2;
  }
  forwardlevels(x, begin, end, distance, cacheblock, 0, kernels, view);
  return std::min(distance, cacheblock / 2);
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
// where it is shorter than a cache block.
std::size_t cacheblocklength(std::size_t begin, std::size_t end) {
  assert(begin == 0 || end - begin >= cacheblock);
  return std::min(end - begin, cacheblock);
}

// body(start) for each cache block of x[begin, end) (the whole range where shorter), the cache
// blocks shared out between threads.
template <typename Body>
void eachcacheblock(std::size_t begin, std::size_t end, const Body& body) {
  const std::size_t stride = cacheblocklength(begin, end);
  const std::size_t count = (end - begin) / stride;
  if (count == 1) {
    body(begin);
    return;
  }
  parallelfor(count, [&](std::size_t i) { body(begin + i * stride); });
}

// x[start, start + C) (the whole range where shorter) := its forward levels from distance down,
// twisted first where it is not the transform's first cache block.
void forwardcacheblock(u64* x, std::size_t start, std::size_t stride, std::size_t distance, const field& f,
                  const transformkernels& kernels, const kernelfield& view) {
  if (start != 0) twistcacheblock(x + start, start / cacheblock, false, f);
  levelsforward(x + start, stride, distance, kernels, view);
}

// x[start, start + C) := its inverse levels, untwisted after where it is not the first cache block.
void inversecacheblock(u64* x, std::size_t start, std::size_t stride, const field& f, const transformkernels& kernels,
                  const kernelfield& view) {
  levelsinverse(x + start, stride, kernels, view);
  if (start != 0) twistcacheblock(x + start, start / cacheblock, true, f);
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
  const std::size_t distance = forwardtop(x, begin, end, skipped, ranges, kernels, view);
  const std::size_t stride = cacheblocklength(begin, end);
  movebytes(traffic::cacheblocks, 16 * (end - begin));
  eachcacheblock(begin, end, [&](std::size_t start) { forwardcacheblock(x, start, stride, distance, f, kernels, view); });
}

void inverserange(u64* x, std::size_t begin, std::size_t end, const field& f, std::size_t ranges) {
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  const std::size_t stride = cacheblocklength(begin, end);
  movebytes(traffic::cacheblocks, 16 * (end - begin));
  eachcacheblock(begin, end, [&](std::size_t start) { inversecacheblock(x, start, stride, f, kernels, view); });
  inversetop(x, begin, end, ranges, kernels, view);
}

void productrange(u64* x, const u64* y, std::size_t begin, std::size_t end, std::size_t length, const field& f,
                  u64 factor, u64 raise) {
  const transformkernels& kernels = currentkernels();
  const kernelfield view = viewof(f);
  const kernelconstant constant = pointwiseconstant(length, f, factor);
  const std::size_t ranges = rangesatonce(length);
  const std::size_t distance = forwardtop(x, begin, end, 0, ranges, kernels, view);
  const std::size_t stride = cacheblocklength(begin, end);
  movebytes(traffic::cacheblocks, (y == x ? 16 : 24) * (end - begin));
  // Each cache block from the forward levels to the inverse ones while it stays in the cache, rather than
  // a pass over the range for each.
  eachcacheblock(begin, end, [&](std::size_t start) {
    forwardcacheblock(x, start, stride, distance, f, kernels, view);
    kernels.pointwise(x + start, y + start, stride, view, constant);
    if (start == 0 && raise != 0) raisecoefficients(x, raise, f);
    inversecacheblock(x, start, stride, f, kernels, view);
  });
  inversetop(x, begin, end, ranges, kernels, view);
}

void pointwise(u64* x, const u64* y, std::size_t begin, std::size_t end, std::size_t length, const field& f,
               u64 factor) {
  movebytes(traffic::cacheblocks, (y == x ? 16 : 24) * (end - begin));
  currentkernels().pointwise(x + begin, y + begin, end - begin, viewof(f), pointwiseconstant(length, f, factor));
}

std::size_t rangesatonce(std::size_t length) { return threefold(length) ? 6 : 2; }

std::size_t levelwords(std::size_t length) {
  const std::size_t thirds = threefold(length) ? 3 : 1;
  const std::size_t twists =
      twistpowers::blockwords(length) + (thirds == 3 ? 2 * twistpowers::blockwords(length / 3) : 0);
  // The ranges by columns are convolveprime's ranges, all of them side by side, with a buffer each
  // and the extra workers' (see columnworkers): the same figure on any number of threads up to as
  // many as there are ranges.
  const std::size_t range = length / thirds / 2;
  if (!runsbycolumns(range, range / 2)) return twists;
  const std::size_t rows = range / cacheblock;
  const std::size_t columns = groupcolumns(rows);
  const std::size_t ranges = rangesatonce(length);
  const std::size_t buffers = ranges + std::min(extracolumnbuffers(ranges), ranges * (cacheblock / columns - 1));
  return std::max(twists, buffers * rows * columns);
}

void raisecoefficients(u64* x, u64 bias, const field& f) {
  const u64 raised = x[0] + bias;
  x[0] = raised >= 2 * f.p ? raised - f.p : raised;
}
