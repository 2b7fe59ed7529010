/*
 * Stores the counts before the phase, so a reader seeing the new phase finds its total.
 */
#include "system/running/progress.h"

void startphase(rootprogress* progress, rootprogress::phasekind p, std::uint64_t total) {
  if (progress == nullptr) return;
  progress->done = 0;
  progress->total = total;
  progress->phase = p;
}
