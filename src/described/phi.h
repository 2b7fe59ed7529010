// The phi engine: the square root of five, digit by digit or in one piece, and phi from it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "described/bignum.h"
#include "engine/root/sqrt5.h"

// The working set, constructed zero in this order before main runs.
extern bignum ans;    // the root so far: floor(sqrt(5) * 10^k) in k + 1 cells after k steps
extern bignum divi;   // the running remainder, already multiplied by 100 for the next step
extern bignum buff;   // the trial divisor 20 * ans + d, then the amount taken from divi
extern bignum buff2;  // the trial product (20 * ans + d) * d
extern bignum phi;    // floor(phi * 10^DecPlace), its leading 1 in the top cell

// The most places the numbers hold: the remainder needs DecPlace + 3 cells.
constexpr std::int32_t maxdecplace = bignumcapacity - 3;

// Counts above this take the whole root at once; up to it the digit loop stays within about a
// millisecond, the resolution of the reported time.
constexpr std::int32_t digitlooplimit = 300;

// Start state, first piece: ans = 2 and divi's cells 1, 0, 0 from position 0 up (length 3).
void startroot();

// Start state, second piece: reverses divi's three live cells, making divi 100.
void startremainder();

// Extends ans to floor(sqrt(5) * 10^DecPlace) (nothing for DecPlace <= 0); assumes the start
// state and DecPlace <= maxdecplace.
void calc();

// The digit-by-digit extraction: DecPlace steps of the schoolbook method on ans, divi, buff, buff2.
void calcbydigits();

// The same ans in one piece, from the root digits of the decimal engine; divi is left as it was.
void calcbyroot();

// How the decimal engine's root came out in the last calcbyroot (proven before any run).
extern rootoutcome lastroot;

// Raises ans's integer digit by one and halves it into phi, truncating.
void phifinalize();

// The text form of phi: its first digit, a point when more follow, then the remaining digits.
std::string philisting();

// Writes the text form of phi to out, as philisting gives it.
void writephilisting(std::ostream& out);

// Returns the working set and DecPlace to their constructed state, assuming the cells in use
// are those of the last run of DecPlace places (used to start a run afresh in one process).
void resetworkingset();
