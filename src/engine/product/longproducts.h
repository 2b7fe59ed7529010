// Products and wrapped squares longer than the longest transform, in pieces that each fit it.
//
// Balanced operands take Karatsuba's three products of their halves' size, u0 v0, u1 v1 and
// (u0 + u1)(v0 + v1), each in pieces again where it does not fit; an operand at least twice as
// long as the other is taken in parts, each part times the other a product of its own. Three
// products of half the size cost about three quarters of the one they replace, as the transform's
// cost grows a little faster than its length: a product 2^j times longer than the longest transform
// costs about (3 / 2)^j times as much as the same on a transform long enough. A wrapped square
// takes the three products of its halves that its modulus folds together, in two blocks of its
// length, rather than the whole square and Karatsuba's sums.
#pragma once

#include <cstddef>

#include "engine/numbers/decimal.h"
#include "engine/product/products.h"
#include "system/memory/bigblocks.h"

// w := u (len n) * v (len m), n, m >= 1, into n + m limbs, each piece on a transform of at most
// longesttransform or by the schoolbook method, products of pieces by halves on transforms of
// halvesfrom on; v may be u (a square, and its pieces squares). w aliases neither.
void decmulinpieces(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                    std::size_t halvesfrom);

// The most words of big blocks decmulinpieces(w, u, n, v, m, halvesfrom) takes beside w at once, a
// square when square.
std::size_t piecesfootprint(std::size_t n, std::size_t m, bool square, std::size_t halvesfrom);

// u (len n) squared mod (10^(19 L) - 1), fully reduced, in the first L limbs of the block returned,
// which holds at least L + 1 + spare, for L past the longest transform, any length there, and
// n >= 1, an operand longer than L folded first into a block of L limbs beside it. With
// h = ceil(L / 2) and u = u0 + u1 10^(19 h), the square is u0^2 + u1^2 10^(19 (2h - L)) + 2 u0 u1
// 10^(19 h) modulo it, as 10^(19 L) is 1: u0^2 in the block, u1^2 and then 2 u0 u1 in one beside
// it of at most L + 1 limbs, each added in; its pieces by halves on transforms of halvesfrom on.
bigblock<declimb> decsquarewrappedinpieces(std::size_t length, const declimb* u, std::size_t n, std::size_t spare,
                                           std::size_t halvesfrom);

// The memory of decsquarewrappedinpieces(length, u, n, spare, halvesfrom), as productwords counts
// a product's.
productwords squarewrappedinpiecesfootprint(std::size_t length, std::size_t n, std::size_t spare,
                                            std::size_t halvesfrom);
