// The steps over a transform's whole array before and after its ranges (see split.h), on one chunk
// of positions and their partners at a time: the partners of position i lie at i + M t (t < 3) for
// 3M and at i + D, D the top level's distance.
#pragma once

#include <cstddef>

#include "engine/kernels/transformkernels.h"
#include "engine/numbers/decimal.h"
#include "engine/transform/primes.h"
#include "engine/transform/twists.h"

// A load, x (len N) := u (len n) mod p, its limbs as they are or, when balanced, its balanced
// digits, zero beyond n; values below 2p. With c_i = [u_(i - 1) >= 10^19 / 2] (c_0 = 0), balanced
// digit i < n - 1 is u_i + c_i - 10^19 c_(i + 1), in [-10^19 / 2, 10^19 / 2], and the top one
// u_(n - 1) + c_(n - 1), in [0, 10^19]: no carry runs further than one limb, so that the digits
// come independently.
// Limbs as they are may run past N (n <= mostfolded N, x apart from u): limb i + kN is then added
// to x_i, negated for odd k when negacyclic, as X^N is -1 there and 1 otherwise.
struct loading {
  std::size_t length;
  const declimb* u;
  std::size_t n;
  bool balanced;
  bool negacyclic;
};

// Whether l may be loaded into x (len l.length).
bool loadable(const u64* x, const loading& l);

// x := the residues of l, in pieces on the threads.
void load(u64* x, const loading& l, const field& f);

// What the steps take of a transform of length N: its thirds (3 for 3M, else 1, the whole), each
// third's length and its top level's distance, and whether the weighting runs chunk by chunk or,
// where the chunks would not start at whole rows of its powers, as a pass of its own (short
// negacyclic transforms, where it stays in the cache).
struct splitshape {
  bool three;
  std::size_t thirds;
  std::size_t third;
  std::size_t distance;
  bool weighted;     // chunk by chunk
  bool weightapart;  // as a pass of its own
};
splitshape splitshapeof(std::size_t length, bool negacyclic);

// The powers of the twists of the steps: the weighting's, where it runs chunk by chunk, and the
// thirds' of 3M; those that undo them when inverse.
struct splittwists {
  twistpowers weight;
  twistpowers second;
  twistpowers last;

  splittwists(const splitshape& shape, std::size_t length, const field& f, bool inverse);
};

// What the steps over each chunk take: the shape and twists, the kernels; forward, the load (each
// chunk loaded as the steps reach it where chunkwise, and where the operand lies in the first
// third, or the first part of the top level, whose partners are zero, its copies made in place of
// the first level); inverse, the bias added to every coefficient of a negacyclic transform.
struct splitsteps {
  splitshape shape;
  splittwists twists;
  const field& f;
  const transformkernels& kernels;
  kernelfield view;
  bool negacyclic;
  loading l{};
  bool chunkwise = false;
  bool copies = false;
  u64 bias = 0;

  splitsteps(std::size_t length, const field& f, bool negacyclic, bool inverse);
};

// Makes s (forward) the steps of loadsplit for x (len N) := u (len n), and runs on x the load and
// the weighting where they run as passes of their own before the chunks: the load where x is not
// apart from u (whose limbs it would otherwise overwrite before the carries into the next chunks
// are read) or N is 1, the weighting where s.shape.weightapart.
void prepareforward(splitsteps& s, u64* x, std::size_t length, const declimb* u, std::size_t n, bool balanced);

// The forward steps on positions [at, at + count) of x (len N; count a multiple of twistrow, at +
// count <= D) and their partners: loaded where chunkwise, weighted, the radix-3 step and the
// thirds' twists for 3M, then the top level of each third (of the whole for a power of two).
void forwardchunk(const splitsteps& s, u64* x, std::size_t at, std::size_t count);

// The steps of forwardchunk undone on the same positions, unweighted and raised by s.bias where
// weighted.
void inversechunk(const splitsteps& s, u64* x, std::size_t at, std::size_t count);
