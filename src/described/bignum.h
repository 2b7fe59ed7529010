// Fixed-capacity decimal numbers: one decimal digit per cell, least significant first.
#pragma once

#include <cstddef>
#include <cstdint>

// Cells in every number; a run of n places needs n + 3 of them.
constexpr std::int32_t bignumcapacity = 1000200;

// A number's alignment, and so its size's multiple: 2 MiB, so that its cells lie in whole huge
// pages when they are faulted in at once. Unaligned, the first and last mebibyte or so of a number
// stayed in 4 KiB pages, whose first writes cost several microseconds each on the virtual machines
// measured (the dialogue at 1,000,197 places spent about 5 ms in them).
constexpr std::size_t bignumalignment = std::size_t{1} << 21;

// A non-negative decimal number. Normalised: live cells 0..len-1 hold 0..9 and the top cell is
// non-zero, except zero itself (len 1, cell 0 holding 0). Cells at or past len are 0 where read.
struct alignas(bignumalignment) bignum {
  std::int32_t digit[bignumcapacity];
  std::int32_t len;

  // Every cell 0, length 0; constant, so a static bignum costs nothing until it is touched.
  constexpr bignum() : digit{}, len(0) {}
};

// The number of decimal places asked for; defined with the working set of the phi engine.
extern std::int32_t DecPlace;

// Sets cells 0..DecPlace+1 of n to 0 (none when DecPlace < -1) and its length to 0.
void clean(bignum* n);

// b = a * x for 0 <= x, with a normalised; a and b may be the same record. Assumes the final
// carry is below 10 (any x <= 10, or x = 20 with a leading digit of at most 4).
void multiply(bignum* a, bignum* b, std::int32_t x);

// Whether a > b, for normalised a and b.
bool isbigger(const bignum* a, const bignum* b);

// Borrows ten into cell i from the nearest non-zero cell above it; the zero cells between become 9
// and a top cell that falls to 0 is dropped from the length. Assumes such a non-zero cell exists.
void balance(bignum* n, std::int32_t i);

// out = |a - b| for normalised a and b, normalised (equal operands give zero). out may be a third
// record or the larger operand, never the smaller one.
void diff(bignum* a, bignum* b, bignum* out);
