// The levels of one prime's transform: the radix-2 levels by blocks of the cache and by columns,
// the radix-3 step and the twists that turn each part into a transform of its own, the load of an
// operand and the pointwise product.
#pragma once

#include <cstddef>

#include "decimal.h"
#include "primes.h"

// Levels whose blocks are at most this many residues (128 KiB) run block by block, each block
// through all of them while it stays in the second-level cache; the levels above run over the
// whole array. Not critical: with build/bench/multiply_bench's products of 10^6 and 10^7 digits,
// 2^10, 2^12 and 2^16 were within 5 % of 2^14.
constexpr std::size_t cacheblock = std::size_t{1} << 14;

// The roots a transform of length N takes: the levels above the cache blocks take s_k for
// k < N / (2 cacheblock), and the blocks, twisted to start afresh, s_k for k < cacheblock / 2.
std::size_t rootcount(std::size_t length);

// x[begin, end) := the levels of the forward transform within it, from half (end - begin) / 2 down
// to 1, less the first skipped ones, done before; end - begin is a power of two dividing begin, and
// begin is 0 unless end - begin >= C (cacheblock); values below 4p in and out. On [0, N) this is
// the whole transform: block k of half h holds the residue modulo X^(2h) - s_k^2, split by s_k into
// X^h - s_k and X^h + s_k, down to the cache blocks, which are twisted and transformed on their own
// (twistblock). Ranges of a transform that run at once say how many (see levelwords).
void forwardrange(u64* x, std::size_t begin, std::size_t end, const field& f, int skipped = 0,
                  std::size_t ranges = 1);

// x[begin, end) := the levels of the inverse transform within it, from half 1 up to (end - begin) / 2,
// values below 2p in and out, on the ranges forwardrange takes; on [0, N), N times the inverse
// transform.
void inverserange(u64* x, std::size_t begin, std::size_t end, const field& f, std::size_t ranges = 1);

// The ranges of a transform of length N that run at once, each by columns where it is long: the
// halves of its thirds, which convolveprime shares out (2, or 6 for 3M).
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

// Runs the passes over whole arrays of at least length residues in pieces from now on (0: the
// measured default, 2^16; tests take short ones that way too).
void usepiecesfrom(std::size_t length);

// Runs the transform's levels above its cache blocks by columns in ranges of at least length residues
// from now on (0: the measured default, 2^24; tests take short ones down that path too).
void usecolumnsfrom(std::size_t length);

// Whether length is three times a power of two.
bool threefold(std::size_t length);

// Third t of a transform of length 3M (M a power of two), after the radix-3 step, holds the residue
// modulo X^M - w^t (w a cube root of unity). With rho = r^t, r of order 3M, rho^M = w^t, and
// y_i = x_i rho^i turns it into the residue of x(rho Y) modulo Y^M - 1, a transform of length M of
// its own (twisted); the inverse untwists by rho^-1.
//
// A residue modulo X^N + 1 is weighted: x_i psi^i with psi of order 2N (psi^N = -1) turns it into
// the residue of x(psi Y) modulo Y^N - 1, transformed as any other.

// x (len N) := u (len n) mod f (its balanced digits when balanced; limbs as they are may run to
// n <= 64 N, folded modulo X^N - 1, or X^N + 1 when negacyclic), weighted when negacyclic
// (N >= 128), then the steps over the whole array before the transform's independent pieces: its
// first level (for 3M the radix-3 step, for a power of two the top level, half N / 2, by s_0 = 1),
// and for 3M each third twisted and its top level. Each half of each third is then a transform of
// its own (forwardrange at its position, from half M / 4 or N / 4), values below 4p. All the steps
// run on a chunk at a time, so that the array goes through memory once.
void loadsplit(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f,
               bool negacyclic);

// The words of big blocks that the levels of a transform of length N take at once beside its
// arrays, at most: while loadsplit or unsplit runs, the tables of the twists' powers (the
// weighting's root over N residues and the two thirds' roots over M each, where they outgrow a cache
// block's); while the ranges run by columns, the buffers of their column groups: one for each of
// the transform's halves of its thirds, and one for each thread that can run at once (the threads
// in use, or the processors, whichever are fewer) beyond those.
std::size_t levelwords(std::size_t length);

// x (len N, values below 2p, the halves of each third inverted on their own) := N times its inverse
// transform, the steps of loadsplit undone in one pass; when negacyclic, unweighted and each
// coefficient raised by bias (below p), values below 3p; otherwise below 4p.
void unsplit(u64* x, std::size_t length, u64 bias, const field& f, bool negacyclic);

// x (len N, values below 2p) := N times its inverse transform, values below 4p.
void inversewhole(u64* x, std::size_t length, const field& f);

// The residues of u (len n) modulo f (its balanced digits when balanced), transformed, into x
// (len N): loadsplit, then the levels below.
void loadforward(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f);

// x (len N) := the weighted residue of u, transformed as loadforward does.
void loadnegacyclic(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f);

// x (len N, values below 2p) := N times the residue modulo X^N + 1 whose weighted transform it holds
// (see loadnegacyclic), each coefficient raised by bias (below p); values below 3p.
void inversenegacyclic(u64* x, std::size_t length, u64 bias, const field& f);
