#include "engine/transform/pieces.h"

#include <algorithm>
#include <atomic>

#include "engine/transform/levels.h"
#include "system/running/threads.h"

namespace {

// Passes over the whole array that touch each residue alone or with a partner at a fixed distance
// (the load, the twists, the radix-3 step, a level of root 1, the bias) run in pieces, four a
// thread, over arrays of at least this many residues (512 KiB); called within a share of the pool,
// their pieces go to the threads that have no other work. Timing phi 10000000 on two AMD EPYC
// cores with the AVX2 kernels (21 runs of each, alternated, medians, each through the same shell
// script): in pieces from 2^16 residues 163 ms, from 2^18 172 ms, from 2^20 186 ms, never 180 ms.
// Measure again by changing it and timing the same way.
constexpr std::size_t defaultpiecesfrom = std::size_t{1} << 16;

std::atomic<std::size_t> piecesfrom{defaultpiecesfrom};

}  // namespace

// The starts of the pieces of [0, count) that inpieces takes, and count after them: whole multiples
// of grain, four pieces a thread where threads are in use and count reaches piecesfrom, else one.
std::vector<std::size_t> piecestarts(std::size_t count, std::size_t grain) {
  const std::size_t units = (count + grain - 1) / grain;
  const std::size_t pieces = count < piecesfrom.load() ? 1 : sharedpieces(units, 1);
  std::vector<std::size_t> starts(pieces + 1, count);
  for (std::size_t i = 0; i < pieces; ++i) starts[i] = std::min(count, pieceof(units, pieces, i).first * grain);
  return starts;
}

// body(i, a, b) for each piece i, [a, b) = [starts[i], starts[i + 1]), the pieces shared out
// between threads.
void inpieces(const std::vector<std::size_t>& starts,
              const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
  parallelfor(starts.size() - 1, [&](std::size_t i) { body(i, starts[i], starts[i + 1]); });
}

// body(a, b) for each piece [a, b) of [0, count) that piecestarts gives, shared out between threads;
// a short pass at once, with no list of pieces.
void inpieces(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
  if (count < piecesfrom.load()) {
    body(0, count);
    return;
  }
  inpieces(piecestarts(count, grain), [&](std::size_t, std::size_t a, std::size_t b) { body(a, b); });
}

void inunits(std::size_t begin, std::size_t end, std::size_t unit, passes run,
             const std::function<void(std::size_t, std::size_t)>& pass) {
  if (run == passes::here || end - begin < piecesfrom.load() || end - begin < 2 * unit) {
    pass(begin, end);
    return;
  }
  inpieces(end - begin, unit, [&](std::size_t a, std::size_t b) { pass(begin + a, begin + b); });
}

void usepiecesfrom(std::size_t length) { piecesfrom = length == 0 ? defaultpiecesfrom : length; }
