#include "engine/root/sqrt5.h"

#include <algorithm>
#include <cassert>

#include "engine/numbers/sharedpasses.h"
#include "engine/root/newton.h"

std::vector<std::size_t> stageparts(std::size_t k, std::size_t stage) {
  if (stage == rootstage) return {k + 1};
  return stepparts(k + 1, stage);
}

std::size_t largeststate(std::size_t k) {
  // The root, or the last step's approximation and its error: the states of the steps below are at
  // most half as long.
  std::size_t within = 0;
  for (const std::size_t part : stageparts(k, midstep(k + 1))) within += part;
  return std::max(k + 1, within);
}

rootoutcome sqrt5limbs(bigblock<declimb>& r, std::size_t k, const rootfaults& faults, rootprogress* progress,
                       rootkeeper* keeper) {
  assert(k >= 1);
  // Each step's blocks and the check's are taken from the memory of earlier multiplications, and
  // the holes between them keep pages up to a share of the peak.
  const std::uint64_t peak = sqrt5footprint(k).peakbytes;
  const blockreuse reusing(blocksinuse().now + peak + peak / holeshare);
  startphase(progress, rootprogress::root, k + 1);
  // A root kept before its check.
  const bool kept = keeper != nullptr && keeper->state.stage == rootstage;
  if (kept) {
    assert(keeper->state.parts.size() == 1 && keeper->state.parts[0].size() == k + 1);
    r = std::move(keeper->state.parts[0]);
    keeper->state = rootstate();
    if (progress != nullptr) progress->done = k + 1;
  } else {
    // One guard limb: 5y is within 10 units of sqrt(5) B^(k + 1), so its limbs above the lowest are
    // the root's unless the lowest is within 10 of a multiple of B.
    bigblock<declimb> y;
    newtoninverse(y, k + 1, roothalvesfor(k), progress, keeper);
    // 5y in y's own limbs and the limb carried out; then its limbs above the guard, moved down one,
    // are r, in y's block: no block of its own beside y, nor in the way of the check's square.
    const declimb carried = decmul1shared(y.data(), y.data(), k + 1, 5);
    const declimb guard = y[0];
    if (faults.boundary || guard < 11 || guard > decbase - 12) return rootoutcome::boundary;
    decdownshared(y.data(), k + 1);
    y[k] = carried;
    r = std::move(y);
  }
  if (faults.corrupt) r[0] = r[0] == 0 ? 1 : r[0] - 1;
  // Kept while the check runs, which only reads it.
  if (keeper != nullptr && !kept) keeper->keep(rootstage, {{r.data(), k + 1}});
  startphase(progress, rootprogress::check, 1);
  const bool proven = checksqrt5(r.data(), k);
  if (keeper != nullptr) keeper->settle();
  if (progress != nullptr) progress->done = 1;
  return proven ? rootoutcome::proven : rootoutcome::failed;
}
