// The root of five and phi's limbs past memory: Newton's first steps in memory, as far as they fit
// it, then the longer ones on numbers stored in scratch files, each product taken by storedmul in
// pieces that fit the memory given; the root, its check (storedchecksqrt5) and phi's limbs stored
// too.
//
// A step from y (len k) to next takes E = B^(2k) - 5 Y^2 from a wrapped square of y modulo
// B^N - 1, N >= k + 2 (storedwrapped.h: about half the work of the whole square in pieces): as
// |E| < 10 B^k < B^(k + 1) (see newton.cpp), E's residue D is E where E >= 0 and B^N - 1 + E,
// its top limb nines, where not. The step then goes on as grownby does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/root/rootkeeper.h"
#include "engine/root/sqrt5.h"
#include "engine/stored/storednumbers.h"

// What a root past memory keeps between runs, in the stages a root in memory keeps (see
// rootkeeper.h): Newton's y after each stored step; within each, once its square is taken, y and
// |E| (of len k + 1) with E's sign; and 5y, the root within it, before the check; and within the
// check, 5y and the halves of r's wrapped square as they are made (checkstage). Each part is a
// stored number of its own, from its file's start.
struct storedstate {
  std::size_t stage = 0;
  std::vector<storednumber> parts;
  bool negative = false;
};

// Where a root past memory keeps its state: keep(stage, parts, negative) may make the parts
// durable, and leaves them as they are; keep(0, ...) when the numbers kept last are to change, so
// that no state is left that would not hold. state, where set, is where the root starts (and is
// emptied then): a stage that storedparts gives parts for, its parts of those lengths. keep may
// throw to end the run there.
struct storedkeeper {
  std::function<void(std::size_t stage, const std::vector<const storednumber*>& parts, bool negative)> keep;
  storedstate state;
};

// The stages within the check past memory, for the wrapped square of r by halves of h limbs: once
// its square modulo 10^(19 h) + 1 is taken (step 1: 5y and s2), and once the one modulo
// 10^(19 h) - 1 is too (step 2: 5y, s2 and s1). Bits 62 and 63 set and 61 clear: no other stage's.
constexpr std::size_t checkstage(std::size_t h, int step) {
  return std::size_t{3} << 62 | static_cast<std::size_t>(step - 1) << 60 | h;
}
constexpr bool ischeckstage(std::size_t stage) {
  return stage != rootstage && (stage >> 62) == 3 && (stage >> 61 & 1) == 0;
}
constexpr std::size_t checkhalfof(std::size_t stage) { return stage & ((std::size_t{1} << 60) - 1); }
constexpr int checkstepof(std::size_t stage) { return static_cast<int>(stage >> 60 & 1) + 1; }

// The lengths of the parts of stage that phistored(.., k, ..) keeps; none for a stage it keeps not.
std::vector<std::uint64_t> storedparts(std::size_t k, std::size_t stage);

// phi := the root r = floor(sqrt(5) 10^(19 k)) (len k + 1, its top limb 2) for k >= 1, of which
// floor(phi 10^(19 k)) is floor(r / 2) + 10^(19 k) / 2, as a stored number of work's, where it is
// proven; the outcome as sqrt5limbs has it (faults as it takes them), phi left empty where not
// proven. Its memory within work's; reports to progress as sqrt5limbs does; keeps
// its state with keeper, and starts from it, where given. Throws scratchfault.
rootoutcome phistored(storednumber& phi, std::size_t k, const storedwork& work, const rootfaults& faults = {},
                      rootprogress* progress = nullptr, storedkeeper* keeper = nullptr);

// The most bytes of scratch files phistored(.., k, work) holds at once, for work's memorybytes.
std::uint64_t phistoredbytes(std::size_t k, std::uint64_t memorybytes);
