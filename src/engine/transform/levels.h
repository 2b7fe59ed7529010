// The levels of one prime's transform: the radix-2 levels by cache blocks and, above them, by
// columns; the ranges that the products share out, and the pointwise product.
#pragma once

#include <cstddef>

#include "engine/numbers/decimal.h"
#include "engine/transform/primes.h"
#include "tuning.h"

// The roots a transform of length N takes: the levels above the cache blocks take s_k for
// k < N / (2 cacheblock), and the cache blocks, twisted to start afresh, s_k for k < cacheblock / 2.
std::size_t rootcount(std::size_t length);

// x[begin, end) := the levels of the forward transform within it, from distance (end - begin) / 2
// down to 1, less the first skipped ones, done before; end - begin is a power of two dividing
// begin, and begin is 0 unless end - begin >= C (cacheblock); values below 4p in and out. On [0, N)
// this is the whole transform: segment k of distance h holds the residue modulo X^(2h) - s_k^2,
// split by s_k into X^h - s_k and X^h + s_k, down to the cache blocks, which are twisted and
// transformed on their own (twistcacheblock). Ranges of a transform that run at once say how many (see
// levelwords).
void forwardrange(u64* x, std::size_t begin, std::size_t end, const field& f, int skipped = 0,
                  std::size_t ranges = 1);

// x[begin, end) := the levels of the inverse transform within it, from distance 1 up to (end -
// begin) / 2, values below 2p in and out, on the ranges forwardrange takes; on [0, N), N times the
// inverse transform.
void inverserange(u64* x, std::size_t begin, std::size_t end, const field& f, std::size_t ranges = 1);

// The ranges of a transform of length N that run at once, each by columns where it is long: the
// two parts of each third (of the whole for a power of two) after its top level, which
// convolveprime shares out (2, or 6 for 3M).
std::size_t rangesatonce(std::size_t length);

// x[begin, end) := inverserange of (forwardrange of x) * y * factor / N pointwise, as pointwise
// takes it, with raise added to the residue at position 0 (raisecoefficients) where the range
// holds it; y (the forward transform of the same range) may be x, values below 4p in, below 2p out.
void productrange(u64* x, const u64* y, std::size_t begin, std::size_t end, std::size_t length, const field& f,
                  u64 factor, u64 raise);

// x[begin, end) := x * y * factor / N pointwise (factor below p), from values below 4p to values
// below 2p; y may be x.
void pointwise(u64* x, const u64* y, std::size_t begin, std::size_t end, std::size_t length, const field& f,
               u64 factor = 1);

// The words of big blocks that the levels of a transform of length N take at once beside its
// arrays, at most: while loadsplit or unsplit runs, the tables of the twists' powers (the
// weighting's root over N residues and the two thirds' roots over M each, where they outgrow a
// cache block's); while the ranges run by columns, the buffers of their column groups: one for each
// of the transform's ranges, and one for each thread that can run at once (the threads in use, or
// the processors, whichever are fewer) beyond those.
std::size_t levelwords(std::size_t length);

// Raises every coefficient that the inverse transform of x gives by bias (mod p), through x[0], the
// residue at the point 1 of the transform (after the pointwise product, scaled); below 2p in and
// out.
void raisecoefficients(u64* x, u64 bias, const field& f);
