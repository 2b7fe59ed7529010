// The passes over a transform's whole array in pieces, four a thread: where a pass is shared out and
// how its pieces fall.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

// The starts of the pieces of [0, count) that sharepass takes, and count after them: whole multiples
// of grain, four pieces a thread where threads are in use and count reaches piecesfrom, else one.
std::vector<std::size_t> piecestarts(std::size_t count, std::size_t grain);

// body(i, a, b) for each piece i, [a, b) = [starts[i], starts[i + 1]), the pieces shared out
// between threads.
void sharepieces(const std::vector<std::size_t>& starts,
                 const std::function<void(std::size_t, std::size_t, std::size_t)>& body);

// Whether a pass over count residues is shared out in pieces (sharepass).
bool sharespass(std::size_t count);

// body(a, b) for each piece [a, b) of [0, count) that piecestarts gives, shared out between threads;
// a short pass at once, with no list of pieces. A template, as most calls (the twists of each cache
// block) run at once: they then take no block of memory for the body.
template <typename Body>
void sharepass(std::size_t count, std::size_t grain, const Body& body) {
  if (!sharespass(count)) {
    body(0, count);
    return;
  }
  sharepieces(piecestarts(count, grain), [&](std::size_t, std::size_t a, std::size_t b) { body(a, b); });
}

// How the passes of a level over a range run: in pieces shared out between threads where there
// are several (shareunits), or all on the calling thread (a column group's buffer, which stays in
// its cache).
enum class passes { shared, here };

// Whether a pass over size residues in units of unit is shared out in pieces (shareunits).
bool sharesunits(std::size_t size, std::size_t unit);

// pass(a, b) for each piece [a, b) of [begin, end) whose bounds lie whole units from begin, shared
// out between threads as sharepass shares a pass when run is shared; a short range at once. A
// template, as most calls (those within a cache block) run at once.
template <typename Pass>
void shareunits(std::size_t begin, std::size_t end, std::size_t unit, passes run, const Pass& pass) {
  if (run == passes::here || !sharesunits(end - begin, unit)) {
    pass(begin, end);
    return;
  }
  sharepass(end - begin, unit, [&](std::size_t a, std::size_t b) { pass(begin + a, begin + b); });
}
