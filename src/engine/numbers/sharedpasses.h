// The linear passes over decimal numbers (see decimal.h) in pieces on the threads: each the same
// result as its serial form, the pieces' carries passed on after.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/numbers/decimal.h"

// Linear passes over at least this many limbs are shared between the threads (decmul1shared and the
// others). Left on one, they took some 10 % of the root's time at 10^6 places (perf record of
// build/bench/multiply_bench --benchmark_filter=BM_root/1000000); a pass of 2^15 limbs takes about
// 0.1 ms, several times what handing half of it to another thread costs.
constexpr std::size_t decsharedpass = std::size_t{1} << 15;

// w := u (len n) * f over n limbs, f < 2^63, as decmul1, in pieces on the threads for long
// operands; returns the limb carried out. w may be u.
declimb decmul1shared(declimb* w, const declimb* u, std::size_t n, declimb f);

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
