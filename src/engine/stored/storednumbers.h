// Numbers kept in scratch files while they do not fit in memory, and the linear passes over them,
// a piece at a time through buffers in memory, in the order of their limbs so that the disk reads
// and writes long runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/numbers/decimal.h"
#include "system/scratch/scratchfiles.h"

// Where stored numbers are made and how much memory their work may take: the passes' buffers and
// the products taken in memory.
struct storedwork {
  int folder = -1;                // the scratch folder, open
  std::string path;               // its path, for messages
  std::uint64_t memorybytes = 0;  // at least minstoredmemory
  // Told n + m after each product of n and m limbs taken in memory, where set: how far a stored
  // product is, against its model (storedmulwork), for a progress line.
  std::function<void(std::uint64_t)> leafdone;
};

// The least memory stored work is given: the passes' buffers and products of a few thousand limbs.
constexpr std::uint64_t minstoredmemory = std::uint64_t{1} << 20;

// Limbs [at, at + length) of a scratch file: a number as the functions here take it.
struct storedspan {
  scratchfile* file = nullptr;
  std::uint64_t at = 0;
  std::uint64_t length = 0;
};

// A number of length limbs in a scratch file of its own, limbs [at, at + length) of it, undefined
// until written.
struct storednumber {
  std::unique_ptr<scratchfile> file;
  std::uint64_t at = 0;
  std::uint64_t length = 0;
};

// A new stored number of length limbs in work's folder; throws scratchfault.
storednumber makestored(const storedwork& work, std::uint64_t length);

// The whole of u as a span.
storedspan spanof(const storednumber& u);

// Limbs [from, from + count) of s, within it.
storedspan partof(storedspan s, std::uint64_t from, std::uint64_t count);

// to := u (len u.length).
void storedread(storedspan u, declimb* to);

// w := from (len w.length).
void storedwrite(storedspan w, const declimb* from);

// The limbs each of a pass's (at most three) buffers holds: a sixteenth of work's memory, at most
// 2^20 (8 MiB, transfers long enough that the disk runs at its full speed).
std::size_t storedpiece(const storedwork& work);

// w := 0.
void storedzero(storedspan w, const storedwork& work);

// w := u + v over u's length, u.length >= v.length, w.length = u.length; returns the carry
// out. w is u, v (where as long) or disjoint from both.
declimb storedadd(storedspan w, storedspan u, storedspan v, const storedwork& work);

// w := w + v over w's length, w.length >= v.length, v disjoint from w; returns the carry out. The
// carry is taken past v's end only while it lasts.
declimb storedaddto(storedspan w, storedspan v, const storedwork& work);

// w := u - v over u's length, as storedadd; returns the borrow out.
declimb storedsub(storedspan w, storedspan u, storedspan v, const storedwork& work);

// w := w + c, c < 10^19, carried only while it lasts; returns the carry out.
declimb storedaddlimb(storedspan w, declimb c, const storedwork& work);

// w := w - c, c < 10^19, as storedaddlimb; returns the borrow out.
declimb storedsublimb(storedspan w, declimb c, const storedwork& work);

// s := u + v (len u.length) in memory, u.length >= v.length; returns the carry out.
declimb storedsum(declimb* s, storedspan u, storedspan v, const storedwork& work);

// w := u * f over u's length, w.length = u.length, f < 2^63; returns the limb carried out. w is u
// or disjoint from it.
declimb storedmul1(storedspan w, storedspan u, declimb f, const storedwork& work);

// w := 10^(19 n) - 1 - w for w (len n): its nines' complement.
void storednines(storedspan w, const storedwork& work);

// The sign of u - v (-1, 0 or 1) for u, v of one length, from their top limbs down.
int storedcompare(storedspan u, storedspan v, const storedwork& work);

// The sign of u - c (-1, 0 or 1) for c < 10^19, from u's top limbs down.
int storedcomparelimb(storedspan u, declimb c, const storedwork& work);

// Whether u and v are the same limbs of one file: their product a square.
bool storedsame(storedspan u, storedspan v);

// Limb i of u.
declimb storedlimb(storedspan u, std::uint64_t i);
