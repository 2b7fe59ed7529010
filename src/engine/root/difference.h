// The differences f 10^(19 j) - g u^2 that Newton's steps and the check take, modulo a number
// just above the values they want, from a wrapped square.
#pragma once

#include <cstddef>

#include "engine/numbers/decimal.h"
#include "system/memory/bigblocks.h"

// The longest transform length below length.
std::size_t shorterlength(std::size_t length);

// A modulus for squares whose wanted values lie below 10^(19 limbs): 10^(19 L) - 1 for a transform
// length L, or, where the transform length below limbs falls short of it by an eighth at most,
// 10^(19 c) (10^(19 L) - 1) with L that length and c = limbs - L, the square then taken modulo
// 10^(19 c) from its operand's lowest c limbs alone. That square of c <= L / 8 limbs runs on a
// transform of at most L / 4, so the two together take less time and memory than the next length
// (4L / 3 or 3L / 2, on as many primes or more): at 1.7 10^10 places the check then squares on
// 3 2^28 rather than 2^30, its peak 23.3 GB rather than 28.6. Where transformlength(limbs) is past
// the longest transform, the modulus is 10^(19 limbs) - 1, limbs not a transform length: that
// square is taken whole, in pieces, and folded.
struct squaremodulus {
  std::size_t length;  // L
  std::size_t low;     // c, 0 for the first form
};

squaremodulus modulusfor(std::size_t limbs);

// x (len L + c) := M - x for M = 10^(19 c) (10^(19 L) - 1), 0 < x < M: the nines' complement is
// 10^(19 (L + c)) - 1 - x, from which 10^(19 c) - 1 more is taken.
void negatebelow(declimb* x, squaremodulus modulus);

// f 10^(19 j) - g u^2 modulo M, the squaremodulus, fully reduced (below M), in the first L + c limbs
// of the block returned, which may hold more: the wrapped square's residues, so that the difference
// takes no memory of its own; for u (len n, n >= c), f and g below 10^19, and c <= j; the wrapped
// square by halves on transforms of halvesfrom on.
bigblock<declimb> differencemod(squaremodulus modulus, const declimb* u, std::size_t n, declimb g, declimb f,
                                std::size_t j, std::size_t halvesfrom);
