// Squares of stored numbers modulo M = 10^(19 N) - 1 ("wrapped"), as the root in memory takes its
// differences from a wrapped square, by halves: with N = 2h, M = (10^(19 h) - 1)(10^(19 h) + 1),
// u^2 is taken modulo the first by the same means on h limbs and modulo the second from the whole
// square of h + 1 limbs, and the two are joined. Where one level of the whole square costs three
// squares of half the length, the wrapped one costs one such square and a wrapped one of half its
// length: about half of the whole square's work over all levels, and its files half as long.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/stored/storednumbers.h"

// The least N >= limbs whose wrapped squares go by halves down to a length whose whole square
// fits memorybytes: c 2^d for the least such d, c = ceil(limbs / 2^d).
std::uint64_t wrappedlength(std::uint64_t limbs, std::uint64_t memorybytes);

// The two halves of a wrapped square by halves (see above) for N = 2h, to be kept between runs:
// s2 (len h + 1), the square modulo 10^(19 h) + 1, and then s1 (len h), modulo 10^(19 h) - 1;
// kept is told as each is made.
struct wrappedhalves {
  storednumber s2;
  storednumber s1;
  std::function<void(const wrappedhalves&)> kept;
};

// w (len N) := u (len n) ^ 2 mod (10^(19 N) - 1), below 10^(19 N) (the modulus itself stands for
// 0), for 1 <= n <= N; w disjoint from u. Where halves is given and the square goes by halves,
// its halves are kept there, and those it holds already are not taken again (w then ends its
// file, which is cut to w's start once the first is made). Its memory within work's; throws
// scratchfault.
void storedsquarewrapped(storedspan w, storedspan u, const storedwork& work, wrappedhalves* halves = nullptr);

// The most limbs of scratch files storedsquarewrapped holds at once for N and n, given
// memorybytes, w among them and u beside them, its halves kept or not.
std::uint64_t storedsquarewrappedscratch(std::uint64_t N, std::uint64_t n, bool kept, std::uint64_t memorybytes);

// What storedsquarewrapped tells work's leafdone in all for N and n (see storedmulwork), its
// halves not given.
std::uint64_t storedsquarewrappedwork(std::uint64_t N, std::uint64_t n, std::uint64_t memorybytes);

// w (len N) := |x| for x = 10^(19 j) - f w taken modulo M = 10^(19 N) - 1 between -10^(19 (N - 1))
// and 10^(19 (N - 1)), where it lies (as the errors of Newton's steps do), for N >= 2, j < N and f
// a divisor of 10^19; returns whether x < 0. In one pass from the lowest limbs up, and a second
// where 0 <= x <= 10^(19 j) or about. Where summed > 0 (w at its file's start), the file is told
// the checksum of w's lowest summed limbs as the pass writes them (scratchfile::summed), unless it
// writes them again.
bool storedwrapdifference(storedspan w, declimb f, std::uint64_t j, const storedwork& work,
                          std::uint64_t summed = 0);
