// The decimal digits of the square root of five, in one piece, for both front ends: from the
// decimal engine, proven, or from GMP's exact path where the engine could not prove them.
#pragma once

#include <cstdint>

#include "decimalroot.h"

// Where the digits go: characters in order (text[i] is digit i, the leading 2 first), or digit
// cells least significant first (cells[places - i] is digit i).
struct digitsink {
  char* text = nullptr;
  std::int32_t* cells = nullptr;
};

// How the engine runs: faults to force (for tests) and where to report progress.
struct rootoptions {
  rootfaults faults;
  rootprogress* progress = nullptr;
};

// Writes the places + 1 decimal digits of floor(sqrt(5) * 10^places) to sink; assumes places >= 0
// and room for them. Returns how the engine's root came out: the digits are its own when proven,
// and otherwise GMP's exact ones.
rootoutcome sqrt5digits(std::int64_t places, const digitsink& sink, const rootoptions& options = {});

// The same digits from GMP alone: mpz_sqrt of 5 * 10^(2 * places) and mpz_get_str.
void sqrt5digitsexact(std::int64_t places, const digitsink& sink);

// Faults every run of sqrt5digits takes besides those of its options: lets a test force the
// fallbacks through a front end.
extern rootfaults forcedrootfaults;

// The one line a front end writes to standard error when the engine's check failed.
extern const char* const checkfailednotice;

// Turns the root digits held in text[1 .. places + 1] into phi's listing from text[0]: "1", then "."
// and places digits of phi truncated when places > 0 (1 or places + 2 characters). In place, one pass.
void phifromroot(std::int64_t places, char* text);
