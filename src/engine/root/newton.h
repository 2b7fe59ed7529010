// The steps of Newton's iteration for 1/sqrt(5): where each starts, and the products by halves
// that a root of a given length takes.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/numbers/decimal.h"
#include "system/memory/bigblocks.h"
#include "engine/root/rootkeeper.h"
#include "system/running/progress.h"

// The precision a Newton step to next starts from: the least, (next + 2) / 2, or a little more
// (a sixteenth of next at most) where that lets the step's product take a shorter transform and
// the step's transforms come to a sixteenth less at the least, which outweighs the steps below
// growing by as much.
std::size_t startfor(std::size_t next);

// The precisions of newtoninverse(y, k, ...), from k down to the start: each at most twice the one
// below it, less one; that of any precision in it is its own tail from there.
std::vector<std::size_t> scheduleof(std::size_t k);

// The transform length from which a root of k + 1 limbs takes its products and squares by halves:
// those as long as its check's square, or as its last Newton step's product where that is
// shorter, from roothalvesfrom on (or from halvesfromnow, if lower). Where the last product is the
// shorter, taken whole it would set the peak: at 1,084,458,118 places, 2.13 GB in the model on
// three primes, against 1.33 GB by halves.
std::size_t roothalvesfor(std::size_t k);

// The lengths of the parts of the state of stage that newtoninverse(y, k, ...) hands its keeper
// (y after a long step, or y, its error and the error's sign within one of the longest); none where
// it keeps no such stage.
std::vector<std::size_t> stepparts(std::size_t k, std::size_t stage);

// y := an approximation of 10^(19 k) / sqrt(5) as k limbs, within 2 of it, as inversesqrt5 (see
// sqrt5.h), its products and squares by halves on transforms of halvesfrom on. With keeper, from
// the state it holds where that is a step of this schedule, and each long step's y handed to it.
void newtoninverse(bigblock<declimb>& y, std::size_t k, std::size_t halvesfrom, rootprogress* progress,
                   rootkeeper* keeper = nullptr);
