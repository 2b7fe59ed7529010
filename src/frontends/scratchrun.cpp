#include "frontends/scratchrun.h"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <utility>

#include "engine/numbers/decimal.h"
#include "engine/root/sqrt5.h"
#include "system/output/quoting.h"
#include "system/saving/savesignals.h"
#include "system/scratch/checkpoints.h"

namespace {

std::atomic<int> stopafter{0};

// The least time between checkpoints, in seconds: a run shorter than that loses less by an
// interruption than its checkpoints would cost. Measure: bench/pairs.py of phi --scratch=DIR N
// against phi N with this at 0: 1.27 times the time at 10^9 places (1.3 s on 15 cores of an AMD
// EPYC), 1.02 at 10^10 (16 s).
constexpr double checkpointinterval = 1.0;

std::atomic<double> interval{checkpointinterval};

}  // namespace

void stopaftercheckpoints(int count) { stopafter = count; }

void checkpointsevery(double seconds) { interval = seconds < 0 ? checkpointinterval : seconds; }

std::string scratchname(std::int64_t places) { return "phi-scratch-" + std::to_string(places); }

std::uint64_t scratchbytes(std::int64_t places) {
  // The checkpoint before stays until the next is whole.
  const auto k = static_cast<std::size_t>((places + decdigits - 1) / decdigits);
  return 2 * checkpointbytes(largeststate(k));
}

scratchrun::scratchrun(const std::string& dir, std::int64_t places, std::ostream& err, bool checkpoints)
    : folder_(openscratch(dir, scratchname(places))),
      places_(places),
      err_(err),
      keeping_(checkpoints),
      last_(std::chrono::steady_clock::now()) {
  if (!folder_.failure.empty()) return;
  alsodroponending(dropscratchonending);
  if (!keeping_) {
    watchscratch(folder_, scratchholds(folder_, "checkpoint"));
    return;
  }
  const checkpointlabel label{PHI_VERSION, places, 0};
  const auto k = static_cast<std::size_t>((places + decdigits - 1) / decdigits);
  checkpointread read = readcheckpoint(folder_, label, [k](std::uint64_t stage) { return stageparts(k, stage); });
  morebytes_ = scratchbytes(places);
  if (read.present && read.unusable.empty()) {
    std::size_t words = 0;
    for (const bigblock<declimb>& part : read.parts) words += part.size();
    morebytes_ -= std::min(morebytes_, checkpointbytes(words));
    keeper_.state.stage = read.stage;
    keeper_.state.parts = std::move(read.parts);
    err << "phi: going on from the checkpoint in " << quoted(folder_.path) << std::endl;
  } else if (read.present) {
    err << "phi: the checkpoint in " << quoted(folder_.path) << " is not used: " << read.unusable << std::endl;
    dropcheckpoint(folder_);
  }
  // A signal before the first checkpoint takes the folder too.
  watchscratch(folder_, keeper_.state.stage != 0);
  keeper_.keep = [this](std::size_t stage, const std::vector<statepart>& parts) {
    keeper_.settle();
    const auto now = std::chrono::steady_clock::now();
    if (!keeping_ || std::chrono::duration<double>(now - last_).count() < interval.load()) return;
    last_ = now;
    std::vector<wordspan> words;
    for (const statepart& part : parts) words.push_back({part.limbs, part.n});
    writer_ = std::thread([this, stage, words] {
      failure_ = writecheckpoint(folder_, {PHI_VERSION, places_, stage}, words);
    });
  };
  keeper_.settle = [this] {
    if (!writer_.joinable()) return;
    writer_.join();
    if (!failure_.empty()) {
      err_ << "phi: cannot keep a checkpoint in " << quoted(folder_.path) << ": " << failure_
           << "; the run goes on without" << std::endl;
      keeping_ = false;
      return;
    }
    if (++kept_ == stopafter.load()) throw stoppedaftercheckpoint{};
  };
}

scratchrun::~scratchrun() {
  if (writer_.joinable()) writer_.join();
  closescratch(folder_);
}

void scratchrun::finish(int status, std::ostream& err) {
  if (!folder_.failure.empty()) return;
  unwatchscratch();
  if (status == 0 || !scratchholds(folder_, "checkpoint")) {
    removescratch(folder_);
    return;
  }
  err << "phi: the checkpoint in " << quoted(folder_.path) << " is kept: the same command goes on from it"
      << std::endl;
  closescratch(folder_);
}
