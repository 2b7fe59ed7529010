#include "frontends/scratchrun.h"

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

}  // namespace

void stopaftercheckpoints(int count) { stopafter = count; }

std::string scratchname(std::int64_t places) { return "phi-scratch-" + std::to_string(places); }

std::uint64_t scratchbytes(std::int64_t places) {
  // The root's last state has k + 1 limbs (see newtoninverse); the one before it stays until the
  // next is whole.
  const auto k = static_cast<std::size_t>((places + decdigits - 1) / decdigits);
  return 2 * checkpointbytes(k + 1);
}

scratchrun::scratchrun(const std::string& dir, std::int64_t places, std::ostream& err)
    : folder_(openscratch(dir, scratchname(places))), places_(places), err_(err) {
  if (!folder_.failure.empty()) return;
  alsodroponending(droppartialcheckpoint);
  const checkpointlabel label{PHI_VERSION, places, 0};
  checkpointread read = readcheckpoint(folder_, label);
  const auto k = static_cast<std::size_t>((places + decdigits - 1) / decdigits);
  const std::size_t limbs = read.stage == rootstage ? k + 1 : read.stage;
  if (read.present && read.unusable.empty() && (!keepsstage(k, read.stage) || read.words.size() != limbs)) {
    read.unusable = "it holds no stage of this run";
  }
  if (read.present && read.unusable.empty()) {
    keeper_.state.stage = read.stage;
    keeper_.state.y = std::move(read.words);
    err << "phi: going on from the checkpoint in " << quoted(folder_.path) << std::endl;
  } else if (read.present) {
    err << "phi: the checkpoint in " << quoted(folder_.path) << " is not used: " << read.unusable << std::endl;
    dropcheckpoint(folder_);
  }
  keeper_.keep = [this](std::size_t stage, const declimb* y, std::size_t n) {
    keeper_.settle();
    if (!keeping_) return;
    writer_ = std::thread([this, stage, y, n] {
      failure_ = writecheckpoint(folder_, {PHI_VERSION, places_, stage}, y, n);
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
  if (status == 0 || !scratchholds(folder_, "checkpoint")) {
    removescratch(folder_);
    return;
  }
  err << "phi: the checkpoint in " << quoted(folder_.path) << " is kept: the same command goes on from it"
      << std::endl;
  closescratch(folder_);
}
