// The decimal digits of the square root of five, in one piece, for both front ends.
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

// out[0 .. places] := the places + 1 decimal digits of floor(sqrt(5) * 10^places), as characters;
// assumes places >= 0 and room for places + 2 characters
// (the last may be overwritten).
void sqrt5digits(std::int64_t places, char* out, rootprogress* progress = nullptr);

// text[0 .. places + 1] := phi's listing for the root digits held in text[1 .. places + 1]: "1", then
// "." and places digits of phi truncated when places > 0. Works in place in one pass.
void phifromroot(std::int64_t places, char* text);
