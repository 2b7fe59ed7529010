// The proofs of a root and of a listing of phi whose numbers do not fit in memory, on numbers
// stored in scratch files: the difference 5 B^(2k) - r^2 modulo 10^(19 N) - 1 from a wrapped
// square of r (storedwrapped.h), as the proof in memory takes it, then its bound and its identity
// modulo random primes (which a fault in the square would not meet) in one pass over r and it. A
// listing's r, the limbs of 10^e (2L - 10^places) that philimbs gives, is built from its places a
// piece at a time.
#pragma once

#include <cstdint>

#include "engine/root/rootdigits.h"
#include "engine/stored/storednumbers.h"
#include "engine/stored/storedwrapped.h"

// What a proof on stored numbers comes to: the listing is phi truncated; it is not (or its root's
// square was not right); its places could not all be read as digits.
enum class storedproof { proven, disproven, unread };

// Whether the listing of places >= 1, its first digit first and its places from digits, is phi
// truncated, as provephilimbs proves it, its numbers in work's folder and its memory within
// work's. faults.corrupt changes r's lowest limb before the check. Throws scratchfault.
storedproof provephistored(char first, std::int64_t places, const placesource& digits, const storedwork& work,
                           const rootfaults& faults = {});

// Whether r (len k + 1) is floor(sqrt(5) 10^(19 k)), as checksqrt5 proves it in memory:
// 0 <= 5 B^(2k) - r^2 <= 2 r, on stored numbers; the halves of r's wrapped square kept in halves
// where given, and not taken again where it holds them (see storedwrapped.h). Throws scratchfault.
bool storedchecksqrt5(storedspan r, const storedwork& work, wrappedhalves* halves = nullptr);

// What storedchecksqrt5 of r (len k + 1) tells work's leafdone in all (see storedmulwork), given
// memorybytes and no halves given back.
std::uint64_t storedcheckwork(std::uint64_t k, std::uint64_t memorybytes);

// The most bytes of scratch files provephistored(.., places, .., work) holds at once, for work's
// memorybytes.
std::uint64_t storedproofbytes(std::int64_t places, std::uint64_t memorybytes);
