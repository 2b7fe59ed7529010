// Wrapped products and squares with their primes taken in turn in one array of residues, and the
// halves of products and squares in their own block.
#pragma once

#include <cstddef>

#include "engine/numbers/decimal.h"
#include "engine/product/recombination.h"
#include "engine/transform/primes.h"

// w (len L + 1) := the product modulo 10^(19 L) - 1 (fully reduced, in the first L limbs) or, when
// negacyclic, + 1 (at most 10^(19 L)), from its carried coefficients W (w's first L limbs) and T
// (top, above them), raised by bias where negacyclic or balanced.
void settlewrapped(declimb* w, std::size_t length, const u64* top, bool negacyclic, const balancing& bias);

// w (len L + 1) := (w + the part of u (len n) * v (len m), n, m <= L + 1, that their top limbs
// a = u_L and b = v_L (0 where shorter) add to u' v', the product of their lowest L limbs that w
// holds) modulo 10^(19 L) - s: with s = 10^(19 L) (1, or -1 when negacyclic) the product is
// u' v' + s (a v' + b u') + ab. w is fully reduced (cyclic, in its first L limbs) or at most
// 10^(19 L), in and out.
void addtoplimbs(declimb* w, std::size_t length, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                 bool negacyclic);

// w (len L + 1) := u (len n) * v (len m) modulo 10^(19 L) - 1 (fully reduced, in the first L limbs)
// or, when negacyclic, + 1 (at most 10^(19 L)), on primes primes in turn, other the scratch of v's
// transform (none for a square, v == u), of L words, or L + 1 where v is folded on three primes.
// Four primes fold operands of up to mostfolded L limbs as they are loaded (convolveinturn). Three
// (convolvethree) fold a square's operand longer than L, and a product's operands longer than L
// where either is longer than L + 1, u's into kept (len L, a cyclic fold) where given, v's into
// other; operands of L + 1 limbs are otherwise taken as their lowest L, and their top limbs' part
// added after (addtoplimbs). A negacyclic fold of 10^(19 L), which is -1 modulo 10^(19 L) + 1, is
// taken apart: the product is then 1 for a square or two such, and otherwise minus the other's
// fold.
void wrappedinturn(declimb* w, std::size_t length, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                   bool negacyclic, u64* other, int primes, declimb* kept = nullptr);

// w (len 2h + 1) := u (len n) * v (len m), n, m <= h + 1, v possibly u, modulo 10^(19 h) - 1 (fully
// reduced, in the first h limbs) and modulo 10^(19 h) + 1 (at most 10^(19 h), in the h + 1 above
// them), as joinhalves takes them, in turn on primes primes. The second comes first, v's transform
// in w's lower half while it runs; then the first into that half, by halves where quartersinturn
// (their operands folded, on the primes inturnprimes gives them; their join takes the limb above
// as scratch, the second's lowest, which is put back). Beside w, the second half takes one prime's
// residues and their fractions, h + h / 8 words, and the first, by halves, v's transform and one
// prime's residues of h / 2 each, and their fractions: neither s1 nor all the primes' residues
// beside the block, so that the product holds 3h + h / 8 words at the most.
void halvesinturn(declimb* w, std::size_t half, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                  int primes);

// w (len L + 1) := u (len n) squared mod (10^(19 L) - 1), fully reduced, in its first L limbs, the
// limb above them scratch, where squaresinturn(L, n, halvesfrom): by halves where byhalves(L,
// halvesfrom), the first into w's first h limbs (by halves again where it can, with the limb above
// as scratch), the second into the h + 1 above them, joined in place, each in turn on the primes
// inturnprimes gives; otherwise whole on four primes. No block of their own beside w, but the
// residues of one prime. Exact with the operand's limbs up to mostfolded L: on four primes a folded
// limb is then a sum of at most mostfolded limbs, and a coefficient at most L 2^12 10^38 < 2^170 in
// magnitude, as convolveinturn asks; three primes fold it first.
void squareinturn(declimb* w, std::size_t length, const declimb* u, std::size_t n, std::size_t halvesfrom);
