// A run of the command line with --scratch=DIR: its folder of its own inside DIR, the checkpoints
// its root keeps there, taken up again by the same command after an interruption, and the folder
// removed once the listing is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/root/rootkeeper.h"
#include "engine/root/storedroot.h"
#include "system/scratch/scratchfolder.h"

// The name of a run's folder inside DIR: the count names it, so that the same command finds it.
std::string scratchname(std::int64_t places);

// The most bytes a run of places keeps in its folder at once: its checkpoint and the next one
// being written beside it.
std::uint64_t scratchbytes(std::int64_t places);

// The scratch space that bytes() names for a computation past memory with products by halves alone
// (see usepointsproducts): the least it can be taken with. Products at points are in use after.
std::uint64_t leaststoredbytes(const std::function<std::uint64_t()>& bytes);

// "" where dir's file system has room for more bytes and the scratch space that bytes() names, with
// products at points or else by halves alone, which are then in use; else the failure, naming the
// lesser space.
std::string takestoredroom(const std::string& dir, std::uint64_t more, const std::function<std::uint64_t()>& bytes);

class scratchrun {
 public:
  // Opens the folder of a run of places in dir, locked; failure() says why it cannot be had.
  // Takes back its checkpoint where it has a usable one, saying so on err in one line, or why it
  // is not used: a root's in memory, or, for a run past memory (past), its stored numbers, kept
  // in the folder under names of their own beside a checkpoint that names them.
  scratchrun(const std::string& dir, std::int64_t places, std::ostream& err, bool past = false);
  ~scratchrun();
  scratchrun(const scratchrun&) = delete;
  scratchrun& operator=(const scratchrun&) = delete;

  // "" or the whole line, without "phi: ", that says why the folder cannot be had.
  const std::string& failure() const { return folder_.failure; }

  // Where the root keeps its long steps and starts from; none past memory.
  rootkeeper* keeper() { return past_ ? nullptr : &keeper_; }

  // Where a root past memory keeps its stored numbers and starts from; none in memory.
  storedkeeper* stored() { return past_ ? &storedkeeper_ : nullptr; }

  // The folder, open, and its path.
  int folder() const { return folder_.fd; }
  const std::string& path() const { return folder_.path; }

  // The bytes more the run's folder may take: scratchbytes, less those of a checkpoint taken back.
  std::uint64_t morebytes() const { return morebytes_; }

  // The run has ended with status: the folder is removed where the listing was written (0) or where
  // it holds no checkpoint; otherwise it is kept, and err says so in one line.
  void finish(int status, std::ostream& err);

 private:
  // The stored numbers of a checkpoint past memory, taken back: false, and why not in failure_.
  bool takebackstored(const std::vector<std::uint64_t>& words, std::uint64_t stage);

  // Removes the stored numbers the checkpoint does not name.
  void dropstalestored();

  // Keeps the stored numbers of stage as the run's checkpoint past memory; none for stage 0.
  void keepstored(std::size_t stage, const std::vector<const storednumber*>& parts, bool negative);

  scratchfolder folder_;
  std::int64_t places_;
  bool past_;
  rootkeeper keeper_;
  storedkeeper storedkeeper_;
  std::vector<std::string> storednames_;  // the names of the stored numbers of the checkpoint
  std::ostream& err_;
  bool keeping_ = true;
  int kept_ = 0;
  std::uint64_t morebytes_ = 0;
  std::chrono::steady_clock::time_point last_;  // when the run began, or the last checkpoint was taken
  std::thread writer_;     // writes the checkpoint handed to keep, while the root goes on
  std::string failure_;    // why the last one could not be written
};

// Thrown by a run's keeper after as many checkpoints as stopaftercheckpoints set: a run stopped
// there, as an interrupted one, for tests.
struct stoppedaftercheckpoint {};

// Stops every run with --scratch after count checkpoints from now on (0: never), for tests.
void stopaftercheckpoints(int count);

// Keeps a checkpoint only once seconds have passed since the run began or since the last one, from
// now on (a negative count: the default, checkpointinterval); tests take every one with 0.
void checkpointsevery(double seconds);
