// The decimal digits of the square root of five, in one piece, for both front ends.
//
// The root is found in binary fixed point by Newton's iteration and turned into decimal by
// multiplications alone (a scaled remainder tree), on up to two threads. Every digit is proven:
// where the bits that decide a digit are too close to a boundary to be sure, the run falls back to
// GMP's exact integer square root and decimal conversion.
#pragma once

#include <atomic>
#include <cstdint>

// How far a long computation has got, for a progress display: the phase and done out of total
// units of it. Written by the engine, read by any thread.
struct rootprogress {
  enum phase_t { root, digits, writing };
  std::atomic<int> phase{root};
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{1};
};

// Starts phase p of progress (when given) with total units, none done.
void startphase(rootprogress* progress, rootprogress::phase_t p, std::uint64_t total);

// Where the digits go: characters in order (text[i] is digit i, the leading 2 first), or digit
// cells least significant first (cells[places - i] is digit i).
struct digitsink {
  char* text = nullptr;
  std::int32_t* cells = nullptr;
};

// How the engine runs: its threads (1 or 2), and the guard bits carried beyond what the digits need
// (fewer than 17 make every boundary test fail, which forces the exact path; for tests).
struct rootoptions {
  int threads = 2;
  int guardbits = 128;
  rootprogress* progress = nullptr;
};

// Writes the places + 1 decimal digits of floor(sqrt(5) * 10^places) to sink; assumes places >= 0
// and room for them. Returns true when the fast path proved them, false when they came from the
// exact path.
bool sqrt5digits(std::int64_t places, const digitsink& sink, const rootoptions& options = {});

// The same digits from GMP alone: mpz_sqrt of 5 * 10^(2 * places) and mpz_get_str.
void sqrt5digitsexact(std::int64_t places, const digitsink& sink);

// Turns the root digits held in text[1 .. places + 1] into phi's listing from text[0]: "1", then "."
// and places digits of phi truncated when places > 0 (1 or places + 2 characters). In place, one pass.
void phifromroot(std::int64_t places, char* text);
