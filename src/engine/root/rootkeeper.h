// What a long root keeps between runs: Newton's approximation after a step, handed to a keeper
// that holds it where the run can be taken up again, and given back at the start of the next run.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "engine/numbers/decimal.h"
#include "system/memory/bigblocks.h"

// What a root keeps, in parts: Newton's approximation y of stage limbs after a step of a root's
// schedule; within the step to next, y of k limbs, |E| of k + 1 and E's sign as a word (stage
// midstep(next)); or the root r itself, of k + 1 limbs, before its check (stage rootstage); none
// for stage 0.
struct rootstate {
  std::size_t stage = 0;
  std::vector<bigblock<declimb>> parts;
};

// The stage of a root before its check.
constexpr std::size_t rootstage = ~std::size_t{0};

// The stage within Newton's step to next, its square taken and its product not.
constexpr std::size_t midstep(std::size_t next) { return next | std::size_t{1} << 62; }

// Whether stage is within a step, and the precision of that step.
constexpr bool ismidstep(std::size_t stage) { return (stage >> 62) == 1; }
constexpr std::size_t midstepto(std::size_t stage) { return stage & ~(std::size_t{1} << 62); }

// Limbs of a state: n of them at limbs.
struct statepart {
  const declimb* limbs;
  std::size_t n;
};

// Where a root keeps its state: keep(stage, parts) takes the state's parts, which stay as they are
// until settle returns, after each long step of Newton's iteration, within the longest, and for
// the root before its check; and state, where set, is where the root starts (and is emptied then),
// when it is a stage the root keeps with parts of the lengths it keeps. settle may throw to end
// the run there.
struct rootkeeper {
  std::function<void(std::size_t stage, const std::vector<statepart>& parts)> keep;
  std::function<void()> settle;
  rootstate state;
};
