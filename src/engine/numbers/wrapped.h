// Arithmetic modulo 10^(19 L) - 1 ("wrapped") and 10^(19 L) + 1 ("nega"), on decimal numbers of L
// limbs (L + 1 modulo the second, whose residues run to 10^(19 L) itself): the sums, folds,
// negations and halvings around wrapped products, and the join of a product's two halves.
#pragma once

#include <cstddef>

#include "engine/numbers/decimal.h"

// w (len L) := 0 when it is the modulus 10^(19 L) - 1 itself (all nines), which is 0 modulo it.
void wrapnormalise(declimb* w, std::size_t length);

// w (len L) := -w mod (10^(19 L) - 1), fully reduced; w is below the modulus.
void wrapnegate(declimb* w, std::size_t length);

// w (len L, fully reduced) := -f w modulo 10^(19 L) - 1, fully reduced, f < 2^63, in one pass.
void wrapnegmul1(declimb* w, std::size_t length, declimb f);

// w (len L) := (w + c 10^(19 j)) mod (10^(19 L) - 1), fully reduced; j < L, c < 10^19.
void wrapaddlimb(declimb* w, std::size_t length, std::size_t j, declimb c);

// w (len L) := (w + v (len m)) mod (10^(19 L) - 1), fully reduced (below the modulus); w is below
// 10^(19 L) on entry and aliases nothing in v.
void wrapadd(declimb* w, std::size_t length, const declimb* v, std::size_t m);

// w (len L) := (w + v (len m) 10^(19 s)) mod (10^(19 L) - 1), fully reduced, for m <= L and s < L:
// v's limbs from L - s on land at the bottom, as 10^(19 L) is 1. w is below 10^(19 L) on entry and
// aliases nothing in v.
void wrapaddshifted(declimb* w, std::size_t length, const declimb* v, std::size_t m, std::size_t shift);

// Whether u (len n) is zero.
bool iszero(const declimb* u, std::size_t n);

// w (len L + 1, at most 10^(19 L)) := (w + v) mod (10^(19 L) + 1), or (w - v) when subtract, for
// v (len m, m <= L); at most 10^(19 L) again.
void negaadd(declimb* w, std::size_t length, const declimb* v, std::size_t m, bool subtract);

// w (len L + 1, its top limb any) := w mod (10^(19 L) + 1), at most 10^(19 L): its top limb t
// weighs -t.
void negareduce(declimb* w, std::size_t length);

// w (len L + 1) := v (len m) mod (10^(19 L) + 1), at most 10^(19 L): the alternating sum of its
// parts of L limbs, as 10^(19 L) is -1 modulo it, the first two in one pass (their difference, plus
// 10^(19 L) + 1 where it borrows, is in [2, 10^(19 L)] then). w aliases nothing in v.
void negafold(declimb* w, std::size_t length, const declimb* v, std::size_t m);

// w (len L) := v (len m) mod (10^(19 L) - 1), fully reduced: the sum of its parts of L limbs, as
// 10^(19 L) is 1 modulo it, the first two in one pass (their carry out, 10^(19 L), is 1 there). w
// aliases nothing in v.
void wrapfold(declimb* w, std::size_t length, const declimb* v, std::size_t m);

// w (len h + 1, at most 10^(19 h)) := w / 2 modulo 10^(19 h) + 1, an odd modulus: w, or w plus the
// modulus when w is odd, halved.
void negahalve(declimb* w, std::size_t length);

// w (len 2h + 1) := X, in its first 2h limbs, the number below 10^(19 2h) - 1 that is s1 (len h,
// below 10^(19 h) - 1) modulo 10^(19 h) - 1 and s2 (len h + 1, at most 10^(19 h)) modulo
// 10^(19 h) + 1, where s2 is w's first h + 1 limbs, or, when s1 is w's first h, the h + 1 above
// them; the two moduli are coprime as the first is odd. X = s1 + (10^(19 h) - 1) t with
// t = (s1 - s2) / 2 mod (10^(19 h) + 1): X is s1 modulo the first and s1 - 2t = s2 modulo the
// second, as 10^(19 h) - 1 is -2 there; and X <= (10^(19 h) - 2) + (10^(19 h) - 1) 10^(19 h).
void joinhalves(declimb* w, const declimb* s1, std::size_t half);

// w (len L + 1, at most 10^(19 L)) := (w - v (len m, m <= L) f) mod (10^(19 L) + 1), f < 10^19.
void negasubmul1(declimb* w, std::size_t length, const declimb* v, std::size_t m, declimb f);

// w (len L, below 10^(19 L) - 1) := (w + v (len m, m <= L) f) mod (10^(19 L) - 1), fully reduced.
void wrapaddmul1(declimb* w, std::size_t length, const declimb* v, std::size_t m, declimb f);

// x (len L) := u (len n) mod (10^(19 L) - 1), fully reduced, or, when negacyclic, x (len L + 1) :=
// u mod (10^(19 L) + 1), at most 10^(19 L); returns x, which aliases nothing in u.
declimb* foldinto(declimb* x, std::size_t length, const declimb* u, std::size_t n, bool negacyclic);

// w (len L + 1, at most 10^(19 L)) := -w mod (10^(19 L) + 1), at most 10^(19 L).
void neganegate(declimb* w, std::size_t length);
