// Reading the files a user brings to be checked: pieces at offsets, where a listing stands in a file
// from its first and last bytes alone, where it differs from phi, and the verdicts' lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/root/rootdigits.h"

// The dialogue's result file begins so; its fifth line is the listing.
constexpr std::string_view reportstart = "Phi produced by Korvint Phi calculator\n";

// buffer := count bytes of fd from offset; 0, or errno (EIO where the file ends before them).
int readat(int fd, char* buffer, std::size_t count, std::uint64_t offset);

// What a byte is, for the messages: 'x', a line break, a carriage return, or byte 0xNN.
std::string bytename(char c);

// Where the listing of the regular file fd (of size bytes) stands, from its first and last bytes:
// a plain listing, or the dialogue's result file, of at least one place, the digit 1 and the point
// first. found is false where those bytes do not settle it; the places are then not read.
struct listingplaces {
  bool found = false;
  std::uint64_t begin = 0;  // the offset of its first digit
  std::int64_t places = 0;
};
listingplaces locatelisting(int fd, std::uint64_t size);

// The verdict on a file shown as shown, proven to hold phi truncated to places, on out; status 0.
int provenverdict(std::ostream& out, const std::string& shown, std::int64_t places);

// Characters [at, at + count) of a listing a user brings, into to; false where they cannot be had.
using listingsource = std::function<bool(std::uint64_t at, std::size_t count, char* to)>;

// Where a listing first differs from phi's own listing to one place more (phi of places + 1, for
// a listing of places): its offset (0 the first digit, 1 the point, place i at i + 1), and whether
// it is phi rounded rather than truncated; read false where the source failed.
struct listingdifference {
  bool differs = false;
  bool rounded = false;
  bool read = true;
  std::uint64_t offset = 0;
};
listingdifference differencefrom(const phidigits& phi, const listingsource& listing);

// The verdict on a file shown as shown that differs from phi as difference says, on out; status 1.
int differsverdict(std::ostream& out, const std::string& shown, const listingdifference& difference);
