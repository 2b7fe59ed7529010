#include "frontends/scratchrun.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <utility>

#include "engine/numbers/decimal.h"
#include "engine/root/sqrt5.h"
#include "engine/stored/storedproducts.h"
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

// A checkpoint past memory is labelled with its stage and this bit, which no stage of a root in
// memory has but rootstage, which takes none past memory.
constexpr std::uint64_t storedmark = std::uint64_t{1} << 61;

// The label of a stage past memory.
std::uint64_t storedlabel(std::size_t stage) { return (stage == rootstage ? 0 : stage) | storedmark; }

// Whether a label is a stage's past memory, and that stage.
bool isstoredlabel(std::uint64_t label) { return label != rootstage && (label & storedmark) != 0; }
std::size_t storedstageof(std::uint64_t label) {
  const std::uint64_t stage = label & ~storedmark;
  return stage == 0 ? rootstage : stage;
}

// The name of part i of a checkpoint past memory of stage.
std::string storedname(std::size_t stage, std::size_t i) {
  return "stored-" + std::to_string(stage) + "-" + std::to_string(i);
}

}  // namespace

void stopaftercheckpoints(int count) { stopafter = count; }

void checkpointsevery(double seconds) { interval = seconds < 0 ? checkpointinterval : seconds; }

std::string scratchname(std::int64_t places) { return "phi-scratch-" + std::to_string(places); }

std::uint64_t scratchbytes(std::int64_t places) {
  // The checkpoint before stays until the next is whole.
  const auto k = static_cast<std::size_t>((places + decdigits - 1) / decdigits);
  return 2 * checkpointbytes(largeststate(k));
}

scratchrun::scratchrun(const std::string& dir, std::int64_t places, std::ostream& err, bool past)
    : folder_(openscratch(dir, scratchname(places))),
      places_(places),
      past_(past),
      err_(err),
      last_(std::chrono::steady_clock::now()) {
  if (!folder_.failure.empty()) return;
  alsodroponending(dropscratchonending);
  const checkpointlabel label{PHI_VERSION, places, 0};
  const auto k = static_cast<std::size_t>((places + decdigits - 1) / decdigits);
  if (past_) {
    // The checkpoint's words: E's sign, then each stored number's length and checksum.
    checkpointread read = readcheckpoint(folder_, label, [k](std::uint64_t stage) {
      const std::size_t parts = isstoredlabel(stage) ? storedparts(k, storedstageof(stage)).size() : 0;
      return parts == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{1 + 2 * parts};
    });
    const auto taken = [&] {
      const std::vector<std::uint64_t> words(read.parts[0].data(), read.parts[0].data() + read.parts[0].size());
      return takebackstored(words, storedstageof(read.stage));
    };
    if (read.present && read.unusable.empty() && taken()) {
      err << "phi: going on from the checkpoint in " << quoted(folder_.path) << std::endl;
    } else if (read.present) {
      err << "phi: the checkpoint in " << quoted(folder_.path) << " is not used: "
          << (read.unusable.empty() ? failure_ : read.unusable) << std::endl;
      failure_.clear();
      dropcheckpoint(folder_);
    }
    dropstalestored();
    watchscratch(folder_, storedkeeper_.state.stage != 0);
    storedkeeper_.keep = [this](std::size_t stage, const std::vector<const storednumber*>& parts, bool negative) {
      keepstored(stage, parts, negative);
    };
    return;
  }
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

bool scratchrun::takebackstored(const std::vector<std::uint64_t>& words, std::uint64_t stage) {
  const auto k = static_cast<std::size_t>((places_ + decdigits - 1) / decdigits);
  const std::vector<std::uint64_t> lengths = storedparts(k, stage);
  storedstate state{stage, {}, words[0] != 0};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const std::string name = storedname(stage, i);
    try {
      storednumber part{std::make_unique<scratchfile>(folder_.fd, folder_.path, name), 0, lengths[i]};
      if (words[1 + 2 * i] != lengths[i] || part.file->size() < lengths[i] * sizeof(declimb)) {
        failure_ = "it is cut short";
        return false;
      }
      if (part.file->checksum(lengths[i]) != words[2 + 2 * i]) {
        failure_ = "its checksum fails";
        return false;
      }
      state.parts.push_back(std::move(part));
    } catch (const scratchfault&) {
      failure_ = "its numbers cannot be read";
      return false;
    }
    storednames_.push_back(name);
  }
  storedkeeper_.state = std::move(state);
  return true;
}

void scratchrun::dropstalestored() {
  // Any stored number the checkpoint does not name: one a run left while it kept the next.
  for (const std::string& name : scratchnames(folder_, "stored-")) {
    if (std::find(storednames_.begin(), storednames_.end(), name) == storednames_.end()) {
      ::unlinkat(folder_.fd, name.c_str(), 0);
    }
  }
}

void scratchrun::keepstored(std::size_t stage, const std::vector<const storednumber*>& parts, bool negative) {
  const auto now = std::chrono::steady_clock::now();
  if (stage == 0) {
    // The numbers change from here on: no checkpoint is left that would not hold.
    dropcheckpoint(folder_);
    storednames_.clear();
    dropstalestored();
    watchscratch(folder_, false);
    return;
  }
  if (!keeping_ || std::chrono::duration<double>(now - last_).count() < interval.load()) return;
  last_ = now;
  std::vector<std::uint64_t> words{negative ? 1u : 0u};
  std::vector<std::string> names;
  std::string failure;
  try {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      names.push_back(storedname(stage, i));
      parts[i]->file->keepas(folder_.fd, names.back());
      words.push_back(parts[i]->length);
      words.push_back(parts[i]->file->checksum(parts[i]->length));
    }
    failure = writecheckpoint(folder_, {PHI_VERSION, places_, storedlabel(stage)}, {{words.data(), words.size()}});
  } catch (const scratchfault& fault) {
    failure = fault.what();
  }
  if (!failure.empty()) {
    err_ << "phi: cannot keep a checkpoint in " << quoted(folder_.path) << ": " << failure
         << "; the run goes on without" << std::endl;
    keeping_ = false;
    storednames_.clear();
    dropcheckpoint(folder_);
    dropstalestored();
    return;
  }
  storednames_ = names;
  dropstalestored();
  watchscratch(folder_, true);
  if (++kept_ == stopafter.load()) throw stoppedaftercheckpoint{};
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

std::uint64_t leaststoredbytes(const std::function<std::uint64_t()>& bytes) {
  usepointsproducts(false);
  const std::uint64_t least = bytes();
  usepointsproducts(true);
  return least;
}

std::string takestoredroom(const std::string& dir, std::uint64_t more, const std::function<std::uint64_t()>& bytes) {
  usepointsproducts(true);
  if (checkscratchroom(dir, more + bytes()).empty()) return "";
  usepointsproducts(false);
  return checkscratchroom(dir, more + bytes());
}
