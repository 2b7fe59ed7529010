// Products of stored numbers, in pieces that each fit the work's memory, taken there by decproduct:
// as longproducts takes those past the longest transform, Karatsuba's three products of half the
// size for balanced operands where those fit, else products at points (storedpoints.h), and parts
// for unbalanced ones, each split again where it still does not fit; their sums and differences
// are passes over the stored numbers. Each level of halves costs about three halves of the
// products' time (see longproducts.h) and reads and writes its numbers a few times over; a level
// of k pieces at points, (2k - 1) / k of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/stored/storednumbers.h"

// w := u (len n) * v (len m), n, m >= 1, w of n + m limbs and disjoint from both; v may be u (the
// same span: a square, and its pieces squares). Its memory within work's; throws scratchfault.
void storedmul(storedspan w, storedspan u, storedspan v, const storedwork& work);

// Whether storedmul takes products that do not fit memory at points (storedpoints.h) where they
// are balanced enough, from now on: as it does from the start. Without, it takes them by halves
// alone, whose files take less room (at most about 3.5 n limbs for n by n, against 3.75 n, or 3 n
// for a square against 3.6 n) at about 1.1 times the time: the command line turns them off where
// the scratch folder's file system lacks the room for them. The models follow the choice.
void usepointsproducts(bool use);

// Whether u (len n) * v (len m), a square when square, given memorybytes, is taken in memory whole
// as storedmul takes it alone, with room beside for the operands and the result of another of its
// size (see storedinturn.h).
bool storedmulbeside(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t memorybytes);

// The halvesfrom with which storedmul takes u (len n) * v (len m), a square when square, in memory
// whole, given memorybytes (see decproduct); 0 where it does not.
std::size_t storedhalvesfrom(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t memorybytes);

// Whether storedmul takes u (len n) * v (len m), a square when square, in memory whole, given
// memorybytes.
bool storedmulwhole(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t memorybytes);

// The most limbs of scratch files storedmul makes at once for u (len n) * v (len m), a square when
// square, given memorybytes, beside its operands and w.
std::uint64_t storedmulscratch(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t memorybytes);

// The n + m summed over the products in memory that storedmul takes for u (len n) * v (len m), a
// square when square, given memorybytes: what it tells work's leafdone in all.
std::uint64_t storedmulwork(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t memorybytes);
