// The steps over a transform's whole array before and after its independent pieces (the load, the
// weighting, the radix-3 step, the thirds' twists and top levels), and the whole transforms that
// take them.
#pragma once

#include <cstddef>

#include "engine/numbers/decimal.h"
#include "engine/transform/primes.h"

// The most parts of N limbs an operand of a transform of length N may have as it is loaded, its
// limbs as they are, folded as they come (see loadsplit): a residue is then a sum of at most this
// many limbs.
constexpr std::size_t mostfolded = 64;

// Third t of a transform of length 3M (M a power of two), after the radix-3 step, holds the residue
// modulo X^M - w^t (w a cube root of unity). With rho = r^t, r of order 3M, rho^M = w^t, and
// y_i = x_i rho^i turns it into the residue of x(rho Y) modulo Y^M - 1, a transform of length M of
// its own (twisted); the inverse untwists by rho^-1.
//
// A residue modulo X^N + 1 is weighted: x_i psi^i with psi of order 2N (psi^N = -1) turns it into
// the residue of x(psi Y) modulo Y^N - 1, transformed as any other.

// x (len N) := u (len n) mod f (its balanced digits when balanced; limbs as they are may run to n
// <= mostfolded N, folded modulo X^N - 1, or X^N + 1 when negacyclic), weighted when negacyclic (N
// >= twistrow), then the steps over the whole array before the transform's independent pieces: its
// first level (for 3M the radix-3 step, for a power of two the top level, distance N / 2, by s_0 =
// 1), and for 3M each third twisted and its top level. Each range (each third's two parts after its
// top level) is then a transform of its own (forwardrange at its position, from distance M / 4 or N
// / 4), values below 4p. All the steps run on a chunk at a time, so that the array goes through
// memory once.
void loadsplit(u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced, const field& f,
               bool negacyclic);

// x (len N, values below 2p, the ranges inverted on their own) := N times its inverse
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

// x (len N, values below 2p) := N times the residue modulo X^N + 1 whose weighted transform it
// holds (see loadnegacyclic), each coefficient raised by bias (below p); values below 3p.
void inversenegacyclic(u64* x, std::size_t length, u64 bias, const field& f);
