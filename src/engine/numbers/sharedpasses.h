// The linear passes over decimal numbers (see decimal.h) in pieces on the threads, from decsharedpass
// limbs on (tuning.h): each the same result as its serial form, the pieces' carries passed on after.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/numbers/decimal.h"
#include "tuning.h"

// w := u (len n) * f over n limbs, f < 2^63, as decmul1, in pieces on the threads for long
// operands; returns the limb carried out. w may be u.
declimb decmul1shared(declimb* w, const declimb* u, std::size_t n, declimb f);

// w := the nines' complement of u (len n) * f over n limbs, f < 2^63, as decninemul1, in pieces on
// the threads for long operands; returns the limb carried out of the product. w may be u.
declimb decninemul1shared(declimb* w, const declimb* u, std::size_t n, declimb f);

// w := w (len n) - u (len n) * f over n limbs, f < 10^19, as decsubmul1, in pieces on the threads
// for long operands; returns the limb borrowed out (at most f). w aliases nothing in u.
declimb decsubmul1shared(declimb* w, const declimb* u, std::size_t n, declimb f);

// w := floor(u (len n) / 2), as decdiv1, in pieces on the threads for long operands; w may be u.
void dechalveshared(declimb* w, const declimb* u, std::size_t n);

// w := u (len n) + v (len m) over n limbs, n >= m, as decadd, in pieces on the threads for long
// operands; returns the carry out. w may be u or v.
declimb decaddshared(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m);

// w := u (len n) - v (len m) over n limbs, n >= m, as decsub, in pieces on the threads for long
// operands; returns the borrow out. w may be u or v.
declimb decsubshared(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m);

// w := u (len n), in pieces on the threads for long ones; w and u do not overlap.
void deccopyshared(declimb* w, const declimb* u, std::size_t n);

// w := 0 (len n), in pieces on the threads for long ones.
void deczeroshared(declimb* w, std::size_t n);

// u[0, n - 1) := u[1, n), each limb moved down one, in pieces on the threads for long ones.
void decdownshared(declimb* u, std::size_t n);

// u (len n) mod q, as decmod, in pieces on the threads for long operands: each piece's residue,
// then the pieces' residues joined from the top down by 10^(19 size) mod q.
std::uint64_t decmodshared(const declimb* u, std::size_t n, std::uint64_t q);

// w := 10^(19 n) - 1 - u (len n), the nines' complement, in pieces on the threads for long ones;
// w may be u.
void decnineshared(declimb* w, const declimb* u, std::size_t n);
