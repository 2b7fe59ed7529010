// What a long root keeps between runs: Newton's approximation after a step, handed to a keeper
// that holds it where the run can be taken up again, and given back at the start of the next run.
#pragma once

#include <cstddef>
#include <functional>

#include "engine/numbers/decimal.h"
#include "system/memory/bigblocks.h"

// What a root keeps: Newton's approximation y of stage limbs after a step of a root's schedule, or
// the root r itself, of k + 1 limbs, before its check (stage rootstage); none for stage 0.
struct rootstate {
  std::size_t stage = 0;
  bigblock<declimb> y;
};

// The stage of a root before its check.
constexpr std::size_t rootstage = ~std::size_t{0};

// Where a root keeps its state: keep(stage, y, n) takes y (len n), which stays as it is until
// settle returns, after each long step of Newton's iteration and for the root before its check; and
// state, where set, is where the root starts (and is emptied then), when it is a stage of the root's
// schedule. settle may throw to end the run there.
struct rootkeeper {
  std::function<void(std::size_t stage, const declimb* y, std::size_t n)> keep;
  std::function<void()> settle;
  rootstate state;
};
