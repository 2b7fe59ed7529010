// The decimal digits of the square root of five and of phi, for both front ends: from the decimal
// engine, proven, or from GMP's exact path where the engine could not prove them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/numbers/decimal.h"
#include "engine/root/sqrt5.h"
#include "engine/root/storedroot.h"
#include "engine/stored/storednumbers.h"
#include "system/memory/bigblocks.h"

// How the engine runs: faults to force (for tests), where to report progress and to keep the
// root's state.
struct rootoptions {
  rootfaults faults;
  rootprogress* progress = nullptr;
  rootkeeper* keeper = nullptr;        // where the root keeps its long steps, and starts from
  const storedwork* stored = nullptr;  // where a root whose peak is past its memory keeps its numbers
  storedkeeper* storedkeep = nullptr;  // where such a root keeps its state, and starts from
};

// Phi to a number of places, ready to be listed: "1", then "." and places digits of phi truncated
// when places > 0.
struct phidigits {
  std::int64_t places = 0;
  bigblock<declimb> limbs;  // floor(phi 10^(19 k)), k = ceil(places / 19), in k + 1 limbs, when proven
  // Past memory, when proven there: the root r (len k + 1), the limbs floor(r / 2) + 10^(19 k) / 2.
  storednumber stored;
  std::string exact;        // the whole listing, when the engine could not prove the root
};

// The most places the engine computes: k = ceil(places / 19) limbs of the root, at most maxrootlimbs.
constexpr std::int64_t maxphiplaces = 1000000000000000;
static_assert((maxphiplaces + decdigits - 1) / decdigits == maxrootlimbs, "the root's limbs for the most places");

// The most memory a process that computes phi to places (0 to maxphiplaces) and lists it holds at
// once, in bytes, at most a few percent above it: the root's blocks (sqrt5footprint) and the rest
// of the process.
std::uint64_t phipeakbytes(std::int64_t places);

// Computes phi to places >= 0 into phi. Returns how the engine's root came out: the digits are its
// own when proven, and otherwise from GMP's exact root. With options.stored, a count whose peak
// (phipeakbytes) is past the stored work's memory is computed on stored numbers (see storedroot.h),
// the limbs stored; the digits are then the engine's when proven, and none otherwise: GMP's exact
// root would not fit either.
rootoutcome computephi(std::int64_t places, phidigits& phi, const rootoptions& options = {});

// Whether phi holds a listing: it does unless it was computed on stored numbers and not proven.
bool phiholds(const phidigits& phi);

// The length of phi's listing: 1, or places + 2.
std::uint64_t philength(const phidigits& phi);

// Writes characters [offset, offset + count) of phi's listing into text, within its length; from
// stored limbs, reads them on the calling thread and throws scratchfault where it cannot.
void writephi(const phidigits& phi, std::uint64_t offset, std::size_t count, char* text);

// Writes the places + 1 decimal digits of floor(sqrt(5) * 10^places) as digit cells, least
// significant first (cells[places - i] is digit i, the leading 2 at cells[places]); assumes
// places >= 0. Returns how the engine's root came out, as computephi does.
rootoutcome sqrt5cells(std::int64_t places, std::int32_t* cells, const rootoptions& options = {});

// The places + 1 digits of floor(sqrt(5) * 10^places) into text, most significant first, from GMP
// alone: mpz_sqrt of 5 * 10^(2 * places) and mpz_get_str.
void sqrt5digitsexact(std::int64_t places, char* text);

// Faults every run of the engine takes besides those of its options: lets a test force the
// fallbacks through a front end.
extern rootfaults forcedrootfaults;

// The one line a front end writes to standard error when the engine's check failed.
extern const char* const checkfailednotice;

// Where a listing's places come from: digits(at, count, text) := places at + 1 to at + count as
// decimal digits, or false where it cannot give them (they are no digits, or cannot be read). Safe
// from any thread.
using placesource = std::function<bool(std::uint64_t at, std::size_t count, char* text)>;

// The limbs of 10^e (2L - 10^places), k + 1 of them for k = ceil(places / 19) and e = 19 k - places,
// for the listing L whose digit is first and whose places digits gives (places >= 1), taken in
// pieces on the threads; an empty block where 2L < 10^places or digits fails.
bigblock<declimb> philimbs(char first, std::int64_t places, const placesource& digits);

// Whether r, philimbs of a listing of places >= 1, is that of phi truncated, proven
// (checkphilimbs) without computing phi. The faults of options (and forcedrootfaults) apply:
// corrupt changes r's lowest limb before the check.
bool provephilimbs(bigblock<declimb>& r, std::int64_t places, const rootoptions& options = {});

// Turns the root digits held in text[1 .. places + 1] into phi's listing from text[0], as
// writephi writes it. In place, one pass.
void phifromroot(std::int64_t places, char* text);
