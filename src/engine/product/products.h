// Products of decimal numbers by number-theoretic transforms, exact by construction.
//
// Each limb is one coefficient. The convolution is taken modulo three primes just below 2^50 (four
// for long operands) and put together by the Chinese remainder theorem: a coefficient of the
// product of u (len n) and v (len m) is a sum of at most min(n, m) products of two limbs, so it is
// below min(n, m) (10^19 - 1)^2, and it is exact while that stays below the product P of the primes.
//
// Operands too long for that on three primes are taken in balanced form: every limb but the top
// one as a digit in [-10^19 / 2, 10^19 / 2], a limb from 10^19 / 2 up less 10^19 with one carried
// into the limb above, and the top one in [0, 10^19]. A coefficient is then at most
// (min(n, m) + 3) 10^38 / 4 in magnitude, the products of two digits being at most 10^38 / 4 but
// for the one or two that hold a top limb. Each is raised by a bias beta = gamma (10^19 - 1) with
// gamma = floor(floor((P - 1) / 2) / 10^19), and so exact while it stays within beta: it then lies
// in [0, 2 beta], below P. Sum_j beta 10^(19 j) over the positions carried is
// gamma (10^(19 K) - 1), taken off again after the carries.
//
// Wrapped products and squares on four primes, and the halves of the longest products and squares
// on three or four, take the primes one after another in one array of residues, each recombined into
// the limbs in turn (see addprimeinturn): one prime's residues are held at once rather than all.
// Four primes fold long operands as they are loaded; three take balanced digits, long operands
// folded first for each prime in the array that prime loads them into, with a lower bias (see
// threeinturnlimit). A product by halves takes its second half first and the first after it, by
// halves again where it can, in the same block (see halvesinturn).
#pragma once

#include <cstddef>

#include "engine/numbers/decimal.h"
#include "engine/product/plan.h"
#include "system/memory/bigblocks.h"

// w := u (len n) * v (len m), into n + m limbs; n, m >= 1. w aliases neither; v may be u (a square,
// with one forward transform per prime). Past the longest transform, in pieces (decmulinpieces).
void decmul(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m);

// The product of u (len n) and v (len m), n, m >= 1, as decmul computes it, in the first n + m
// limbs of the block returned, which may hold more: a long product is carried out in the memory of
// the transform's residues rather than in a block beside them; by halves on transforms of halvesfrom
// on. v may be u.
bigblock<declimb> decproduct(const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                             std::size_t halvesfrom = halvesfromnow());

// u (len n) squared mod (10^(19 length) - 1), fully reduced (below the modulus), in the first length
// limbs of the block returned, which holds at least length + spare: a long square is carried out in
// the memory of the transform's residues, its operand folded there first when longer than length;
// on four primes, and by halves on three or four, one prime at a time beside the block, and by
// halves both halves in the block. length = transformlength(length), n >= 1; the transform as plan
// takes it where it runs (by default as the sizes take it, those on transforms of halvesfrom on as
// two squares of half the length; tests choose). A length past longesttransform, any length there,
// takes the square in pieces (decsquarewrappedinpieces).
bigblock<declimb> decsquarewrapped(std::size_t length, const declimb* u, std::size_t n, std::size_t spare,
                                   transformplan plan = {}, std::size_t halvesfrom = halvesfromnow());

// The memory a product takes, in words (limbs or residues) of big blocks: held, the block its
// result comes in, and beside, what it takes besides that while it runs.
struct productwords {
  std::size_t held = 0;
  std::size_t beside = 0;
};

// The memory of decproduct(u, n, v, m, halvesfrom), a square when square (v is u).
productwords productfootprint(std::size_t n, std::size_t m, bool square, std::size_t halvesfrom = halvesfromnow());

// The memory of decmul(w, u, n, v, m) besides w, a square when square: all of it beside, as
// productfootprint counts it with halvesfrom.
productwords mulfootprint(std::size_t n, std::size_t m, bool square, std::size_t halvesfrom = halvesfromnow());

// The memory of decsquarewrapped(length, u, n, spare, {}, halvesfrom), as the sizes take it.
productwords squarewrappedfootprint(std::size_t length, std::size_t n, std::size_t spare,
                                    std::size_t halvesfrom = halvesfromnow());

// u (len n) * v (len m) mod (10^(19 length) + 1), fully reduced (at most 10^(19 length)), in the
// first length + 1 limbs of the block returned, which holds at least length + 1 + spare: taken as a
// negacyclic convolution on primes primes in turn, as the second half of a product by halves is
// (primes 0: three where the shorter operand, or length where less, has at most threeinturnlimit
// limbs, and four beyond), a short one whole. length = transformlength(length); v may be u.
bigblock<declimb> decmulnegawrapped(std::size_t length, const declimb* u, std::size_t n, const declimb* v,
                                    std::size_t m, std::size_t spare, int primes = 0);

// w := u (len n) * v (len m) by the transform whatever the sizes, as plan takes it (by default as
// the sizes take it; more primes, or balanced digits on three, than they take is exact too), for
// tests of the transform alone.
void decmulbytransform(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                       transformplan plan = {});
