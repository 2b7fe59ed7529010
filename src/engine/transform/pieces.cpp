/*
 * Cuts a pass over an array into pieces for the threads, by one threshold that all callers share.
 */
#include "engine/transform/pieces.h"

#include <algorithm>
#include <atomic>

#include "engine/testhooks.h"
#include "engine/transform/levels.h"
#include "system/running/threads.h"
#include "tuning.h"

namespace {

std::atomic<std::size_t> piecesfrom{arraypiecesfrom};

}  // namespace

std::vector<std::size_t> piecestarts(std::size_t count, std::size_t grain) {
  // Rounded up, so that a short last unit counts: count 10 with grain 4 makes 3 units, and a piece
  // from unit 2 starts at 8.
  const std::size_t units = (count + grain - 1) / grain;
  const std::size_t pieces = count < piecesfrom.load() ? 1 : sharedpieces(units, 1);
  // The entry after the last piece keeps count, so that piece ends at 10, not 12.
  std::vector<std::size_t> starts(pieces + 1, count);
  for (std::size_t i = 0; i < pieces; ++i) starts[i] = std::min(count, pieceof(units, pieces, i).first * grain);
  return starts;
}

void sharepieces(const std::vector<std::size_t>& starts,
                 const std::function<void(std::size_t, std::size_t, std::size_t)>& body) {
  parallelfor(starts.size() - 1, [&](std::size_t i) { body(i, starts[i], starts[i + 1]); });
}

bool sharespass(std::size_t count) { return count >= piecesfrom.load(); }

bool sharesunits(std::size_t size, std::size_t unit) { return sharespass(size) && size >= 2 * unit; }

// Zero restores the default threshold.
void usepiecesfrom(std::size_t length) { piecesfrom = length == 0 ? arraypiecesfrom : length; }
