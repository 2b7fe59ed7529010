#include "engine/root/storedroot.h"

#include <algorithm>
#include <cassert>
#include <vector>

#include "engine/numbers/sharedpasses.h"
#include "engine/root/newton.h"
#include "engine/root/storedproof.h"
#include "engine/stored/storedproducts.h"
#include "engine/stored/storedwrapped.h"
#include "system/memory/bigblocks.h"

namespace {

// The index in schedule (scheduleof's) of the precision newtoninverse reaches in memory: the
// longest whose peak fits bytes; the steps above it are stored.
std::size_t inmemoryto(const std::vector<std::size_t>& schedule, std::uint64_t bytes, std::size_t halvesfrom) {
  std::size_t j = 0;
  while (j + 1 < schedule.size() && inversepeakbytes(schedule[j], halvesfrom) > bytes) ++j;
  return j;
}

// work, with its products' progress told to progress (where given) as done rising from from to
// to over the units of storedmulwork that they are expected to take.
storedwork metered(const storedwork& work, rootprogress* progress, std::uint64_t from, std::uint64_t to,
                   std::uint64_t units) {
  storedwork measured = work;
  if (progress == nullptr || units == 0) return measured;
  measured.leafdone = [progress, from, to, units, taken = std::uint64_t{0}](std::uint64_t n) mutable {
    taken = std::min(units, taken + n);
    progress->done = from + static_cast<std::uint64_t>(static_cast<double>(to - from) * static_cast<double>(taken) /
                                                       static_cast<double>(units));
  };
  return measured;
}

// E = B^(2k) - 5 Y^2 for a stored y (len k): |E| in limbs [0, length) of e (len k + 1), above them
// zeros, and whether E is negative (or zero).
struct storederror {
  storednumber e;
  std::uint64_t length = 0;
  bool negative = false;
};

// The error of y (len k >= 2), from its wrapped square s modulo M = B^N - 1, N >= k + 2: E =
// B^(2k mod N) - 5 s modulo M, as B^N is 1 there, and |E| is below B^(k + 1), which
// storedwrapdifference takes. Its square's progress told to progress as from to to.
storederror storederrorof(storedspan y, const storedwork& work, rootprogress* progress, std::uint64_t from,
                          std::uint64_t to) {
  const std::uint64_t k = y.length;
  assert(k >= 2);
  const std::uint64_t length = wrappedlength(k + 2, work.memorybytes);
  storederror error;
  error.e = makestored(work, length);
  const storedspan d = spanof(error.e);
  storedsquarewrapped(d, y, metered(work, progress, from, to, storedsquarewrappedwork(length, k, work.memorybytes)));
  // Its checksum as it is written, for the checkpoint within the step that keeps it.
  error.negative = storedwrapdifference(d, 5, 2 * k % length, work, k + 1);
  assert(storedlimb(d, k + 1) == 0);
  error.e.length = k + 1;
  error.length = k + 1;
  while (error.length > 1 && storedlimb(spanof(error.e), error.length - 1) == 0) --error.length;
  return error;
}

// grown (len next) := f (y B^(next - k) + floor(c / 2)), or less it where negative, over next limbs,
// for y (len k < next), the halved correction's lowest used limbs, c (len l >= used), and f <
// 10^19, and sum := the checksum of its limbs; returns the limb carried out. In one pass from the
// lowest limbs up, each piece of c halved with the parity of the limb above it.
declimb growby(storedspan grown, storedspan y, storedspan c, std::uint64_t used, bool negative, declimb f,
               const storedwork& work, wordsum& sum) {
  const std::uint64_t next = grown.length;
  const std::uint64_t low = next - y.length;
  const std::size_t piece = storedpiece(work);
  bigblock<declimb> a(static_cast<std::size_t>(std::min<std::uint64_t>(piece, next)));
  bigblock<declimb> b(a.size() + 1);
  declimb carry = 0;
  declimb multiple = 0;  // carried in f's multiple
  for (std::uint64_t at = 0; at < next; at += piece) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, next - at));
    // a := limbs [at, at + n) of y B^low.
    const auto zeros = static_cast<std::size_t>(at < low ? std::min<std::uint64_t>(n, low - at) : 0);
    deczeroshared(a.data(), zeros);
    if (zeros < n) storedread(partof(y, at + zeros - low, n - zeros), a.data() + zeros);
    // b := limbs [at, at + n) of floor(c / 2), within used.
    const auto within = static_cast<std::size_t>(at < used ? std::min<std::uint64_t>(n, used - at) : 0);
    if (within > 0) {
      const bool above = at + within < c.length;
      storedread(partof(c, at, within + (above ? 1 : 0)), b.data());
      const declimb odd = above ? b[within] & 1 : 0;
      dechalveshared(b.data(), b.data(), within);
      b[within - 1] += odd * (decbase / 2);
    }
    deczeroshared(b.data() + within, n - within);
    // At most one of the two carries is 1, as in storedpass.
    const declimb out = negative ? decsubshared(a.data(), a.data(), n, b.data(), n)
                                 : decaddshared(a.data(), a.data(), n, b.data(), n);
    carry = out | (negative ? decsub1(a.data(), a.data(), n, carry) : decadd1(a.data(), a.data(), n, carry));
    if (f != 1) {
      const declimb carried = decmul1shared(a.data(), a.data(), n, f);
      multiple = carried + decadd1(a.data(), a.data(), n, multiple);
    }
    storedwrite(partof(grown, at, n), a.data());
    sum.take(a.data(), n);
  }
  assertnocarry(carry);
  return multiple;
}

// The y' (len next) that y (len k) and its error give, as growby takes it, or f y' (len next + 1)
// for f > 1: the product leaves out the lowest dropped limbs of each operand; the error goes once
// the product has it. The product's progress told to progress as from to to.
storednumber storedgrown(storedspan y, std::uint64_t next, storederror& error, declimb f, const storedwork& work,
                         rootprogress* progress, std::uint64_t from, std::uint64_t to) {
  const std::uint64_t k = y.length;
  assert(k < next && next <= 2 * k - 1);
  const std::uint64_t elength = error.length;
  const std::uint64_t dropped = std::min(2 * k - 1 - next, elength - 1);
  const std::uint64_t plength = k + elength - 2 * dropped;
  storednumber product = makestored(work, plength);
  const storedwork measured =
      metered(work, progress, from, to, storedmulwork(k - dropped, elength - dropped, false, work.memorybytes));
  storedmul(spanof(product), partof(y, dropped, k - dropped), partof(spanof(error.e), dropped, elength - dropped),
            measured);
  error.e = storednumber();
  const std::uint64_t shift = 3 * k - next - 2 * dropped;
  const std::uint64_t clength = plength > shift ? std::min(plength - shift, next) : 0;
  storednumber grown = makestored(work, f == 1 ? next : next + 1);
  const storedspan correction = clength > 0 ? partof(spanof(product), shift, plength - shift) : storedspan{};
  // Its checksum as it is written, for the checkpoint that keeps it (see scratchfile::summed).
  wordsum sum;
  const declimb carried =
      growby(partof(spanof(grown), 0, next), y, correction, clength, error.negative, f, work, sum);
  if (f != 1) {
    storedwrite(partof(spanof(grown), next, 1), &carried);
    sum.take(&carried, 1);
  }
  grown.file->summed(sum);
  return grown;
}

}  // namespace

std::vector<std::uint64_t> storedparts(std::size_t k, std::size_t stage) {
  if (stage == rootstage) return {k + 2};
  if (ischeckstage(stage)) {
    // The wrapped square's N = 2h is at least k + 2 and below 2 (k + 1), where it goes by halves.
    const std::uint64_t h = checkhalfof(stage);
    if (2 * h < k + 2 || h > k) return {};
    if (checkstepof(stage) == 1) return {k + 2, h + 1};
    return {k + 2, h + 1, h};
  }
  const std::vector<std::size_t> schedule = scheduleof(k + 1);
  const std::size_t precision = ismidstep(stage) ? midstepto(stage) : stage;
  const auto at = std::find(schedule.begin(), schedule.end(), precision);
  if (at == schedule.end() || at + 1 == schedule.end()) return {};
  if (ismidstep(stage)) return {*(at + 1), *(at + 1) + 1};
  return {precision};
}

rootoutcome phistored(storednumber& phi, std::size_t k, const storedwork& work, const rootfaults& faults,
                      rootprogress* progress, storedkeeper* keeper) {
  assert(k >= 1);
  phi = storednumber();
  // The holes between blocks keep no pages past the work's memory.
  const blockreuse reusing(blocksinuse().now + work.memorybytes);
  startphase(progress, rootprogress::root, k + 1);
  const std::vector<std::size_t> schedule = scheduleof(k + 1);
  const std::size_t halvesfrom = roothalvesfor(k);
  const std::size_t stage = keeper == nullptr ? 0 : keeper->state.stage;
  const auto keep = [keeper](std::size_t at, const std::vector<const storednumber*>& parts, bool negative) {
    if (keeper != nullptr) keeper->keep(at, parts, negative);
  };
  storednumber y;
  storednumber fivey;
  storederror kept;  // the error of a state within a step
  std::size_t from = schedule.size();
  const bool atcheck = stage == rootstage || ischeckstage(stage);
  wrappedhalves halves;
  if (atcheck) {
    fivey = std::move(keeper->state.parts[0]);
    if (ischeckstage(stage)) halves.s2 = std::move(keeper->state.parts[1]);
    if (ischeckstage(stage) && checkstepof(stage) == 2) halves.s1 = std::move(keeper->state.parts[2]);
  } else if (stage != 0) {
    // A state after the step to schedule[i], or within it.
    const std::size_t precision = ismidstep(stage) ? midstepto(stage) : stage;
    from = static_cast<std::size_t>(std::find(schedule.begin(), schedule.end(), precision) - schedule.begin());
    assert(storedparts(k, stage).size() == keeper->state.parts.size());
    y = std::move(keeper->state.parts[0]);
    if (ismidstep(stage)) {
      kept.e = std::move(keeper->state.parts[1]);
      kept.negative = keeper->state.negative;
      kept.length = kept.e.length;
      while (kept.length > 1 && storedlimb(spanof(kept.e), kept.length - 1) == 0) --kept.length;
      ++from;
    }
  } else {
    from = inmemoryto(schedule, work.memorybytes, halvesfrom);
    y = makestored(work, schedule[from]);
    bigblock<declimb> inmemory;
    newtoninverse(inmemory, schedule[from], halvesfrom, progress);
    storedwrite(spanof(y), inmemory.data());
  }
  if (keeper != nullptr) keeper->state = storedstate();
  if (progress != nullptr && from < schedule.size()) progress->done = schedule[from];
  for (std::size_t i = from; i-- > 0 && !atcheck;) {
    const bool takenback = kept.length != 0;
    // The square is about half of the step's work.
    const std::uint64_t half = (schedule[i + 1] + schedule[i]) / 2;
    storederror error = takenback ? std::move(kept) : storederrorof(spanof(y), work, progress, schedule[i + 1], half);
    kept.length = 0;
    if (progress != nullptr) progress->done = half;
    if (!takenback) keep(midstep(schedule[i]), {&y, &error.e}, error.negative);
    // The last step makes 5y and the limb carried out.
    if (i == 0) {
      fivey = storedgrown(spanof(y), schedule[i], error, 5, work, progress, half, schedule[i]);
      y = storednumber();
    } else {
      y = storedgrown(spanof(y), schedule[i], error, 1, work, progress, half, schedule[i]);
    }
    if (progress != nullptr) progress->done = schedule[i];
    if (i > 0) keep(schedule[i], {&y}, false);
  }
  if (!atcheck) {
    // 5y and the limb carried out, where no step above memory made it; its limbs above the guard
    // are r, as sqrt5limbs takes them.
    if (fivey.file == nullptr) {
      fivey = makestored(work, k + 2);
      const declimb carried = storedmul1(partof(spanof(fivey), 0, k + 1), spanof(y), 5, work);
      storedwrite(partof(spanof(fivey), k + 1, 1), &carried);
      y = storednumber();
    }
    const declimb guard = storedlimb(spanof(fivey), 0);
    if (faults.boundary || guard < 11 || guard > decbase - 12) {
      // The same numbers would come to the same again: no checkpoint is left.
      keep(0, {}, false);
      return rootoutcome::boundary;
    }
    keep(rootstage, {&fivey}, false);
  }
  if (progress != nullptr) progress->done = k + 1;
  const storedspan r = partof(spanof(fivey), 1, k + 1);
  if (faults.corrupt) {
    const declimb lowest = storedlimb(r, 0);
    const declimb changed = lowest == 0 ? 1 : lowest - 1;
    storedwrite(partof(r, 0, 1), &changed);
  }
  // The check: its wrapped square's products as nine tenths, then its passes.
  startphase(progress, rootprogress::check, 10);
  halves.kept = [&](const wrappedhalves& made) {
    std::vector<const storednumber*> parts{&fivey, &made.s2};
    if (made.s1.file != nullptr) parts.push_back(&made.s1);
    keep(checkstage(static_cast<std::size_t>(made.s2.length - 1), static_cast<int>(parts.size()) - 1), parts, false);
  };
  const std::uint64_t squarework = halves.s2.file != nullptr ? 0 : storedcheckwork(k, work.memorybytes);
  const bool proven = storedchecksqrt5(r, metered(work, progress, 0, 9, squarework), &halves);
  halves = wrappedhalves();
  if (progress != nullptr) progress->done = 10;
  if (!proven) {
    // A checkpoint that holds a root that fails is none to go on from.
    keep(0, {}, false);
    return rootoutcome::failed;
  }
  // The listing's limbs are made from r as they are written: the checkpoint, which holds r, holds
  // while it is written.
  phi = std::move(fivey);
  phi.at = 1;
  phi.length = k + 1;
  return rootoutcome::proven;
}

std::uint64_t phistoredbytes(std::size_t k, std::uint64_t memorybytes) {
  const std::vector<std::size_t> schedule = scheduleof(k + 1);
  const std::size_t j = inmemoryto(schedule, memorybytes, roothalvesfor(k));
  const auto mulscratch = [memorybytes](std::uint64_t n, std::uint64_t m, bool square) {
    return storedmulscratch(n, m, square, memorybytes);
  };
  std::uint64_t most = 0;
  for (std::size_t i = j; i-- > 0;) {
    // y and its wrapped square, which becomes E; y, E and the product; y, the product and y' (5y'
    // at the last step), and E while the checkpoint within the step names it.
    const std::uint64_t before = schedule[i + 1];
    const std::uint64_t next = schedule[i];
    const std::uint64_t wrapped = wrappedlength(before + 2, memorybytes);
    const std::uint64_t square = before + storedsquarewrappedscratch(wrapped, before, false, memorybytes);
    const std::uint64_t product = before + wrapped + (2 * before + 1) + mulscratch(before, before + 1, false);
    const std::uint64_t grown = before + wrapped + (2 * before + 1) + next + (i == 0 ? 1 : 0);
    most = std::max({most, square, product, grown});
  }
  // 5y beside y, and the last step's y and E while its checkpoint names them; then r in 5y and
  // its wrapped square.
  const std::uint64_t laststep = j > 0 ? schedule[1] + wrappedlength(schedule[1] + 2, memorybytes) : 0;
  const std::uint64_t fivey = std::uint64_t{schedule[0]} + (k + 2) + laststep;
  const std::uint64_t wrapped = wrappedlength(k + 2, memorybytes);
  // The check's, which is at least 5y and the halves its checkpoint holds while the listing is
  // written.
  const std::uint64_t check = (k + 2) + storedsquarewrappedscratch(wrapped, k + 1, true, memorybytes);
  return std::max({most, fivey, check}) * sizeof(declimb);
}
