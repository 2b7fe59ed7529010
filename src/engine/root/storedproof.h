// The proof of a listing of phi whose numbers do not fit in memory, on numbers stored in scratch
// files: r, the limbs of 10^e (2L - 10^places) that philimbs gives, built from the listing's places
// a piece at a time; its square by storedmul; then, in passes over them, the bound the proof in
// memory takes (checkphilimbs), 0 <= 5 B^(2k) - r^2 <= 4 10^e r + 3 10^(2e), on the difference
// itself, and the square modulo random primes, which a fault in its product would not meet.
#pragma once

#include <cstdint>

#include "engine/root/rootdigits.h"
#include "engine/stored/storednumbers.h"

// What a proof on stored numbers comes to: the listing is phi truncated; it is not (or its root's
// square was not right); its places could not all be read as digits.
enum class storedproof { proven, disproven, unread };

// Whether the listing of places >= 1, its first digit first and its places from digits, is phi
// truncated, as provephilimbs proves it, its numbers in work's folder and its memory within
// work's. faults.corrupt changes r's lowest limb before the check. Throws scratchfault.
storedproof provephistored(char first, std::int64_t places, const placesource& digits, const storedwork& work,
                           const rootfaults& faults = {});

// The most bytes of scratch files provephistored(.., places, .., work) holds at once, for work's
// memorybytes.
std::uint64_t storedproofbytes(std::int64_t places, std::uint64_t memorybytes);
