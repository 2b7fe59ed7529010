// A run's checkpoint in its scratch folder: a header that names the run and what it holds, and the
// words of its state, with a checksum. Written through a partial file, synced and renamed over the
// one before, so that a checkpoint is whole or absent; a partial file that an ending signal finds
// is removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "system/memory/bigblocks.h"
#include "system/scratch/scratchfolder.h"

// What a checkpoint belongs to: the program's version and the run's count, and the stage of the
// run it holds (a number the run gives it, not 0).
struct checkpointlabel {
  std::string version;
  std::int64_t places = 0;
  std::uint64_t stage = 0;
};

// The bytes a checkpoint of words words takes.
std::uint64_t checkpointbytes(std::size_t words);

// Words (len n) of a checkpoint: its words are its parts' one after another.
struct wordspan {
  const std::uint64_t* words;
  std::size_t n;
};

// Writes parts as folder's checkpoint labelled label; "" or the reason it could not be written,
// the partial file removed then. An ending signal meanwhile removes the partial file.
std::string writecheckpoint(const scratchfolder& folder, const checkpointlabel& label,
                            const std::vector<wordspan>& parts);

// A checkpoint read back: whether there was one; and either why it cannot be used ("its checksum
// fails", "it belongs to another count", ...), or its stage and its words, in parts.
struct checkpointread {
  bool present = false;
  std::string unusable;
  std::uint64_t stage = 0;
  std::vector<bigblock<std::uint64_t>> parts;
};

// The lengths of the parts of a checkpoint of stage that a run takes; none for a stage it does not.
using checkpointparts = std::function<std::vector<std::size_t>(std::uint64_t stage)>;

// folder's checkpoint, used where its version and count are label's and its words those of the
// parts that partsof gives its stage; a partial one that a killed run left is removed.
checkpointread readcheckpoint(const scratchfolder& folder, const checkpointlabel& label,
                              const checkpointparts& partsof);

// Removes folder's checkpoint and any partial one.
void dropcheckpoint(const scratchfolder& folder);

// From now on an ending signal (see dropscratchonending) takes folder, which holds a checkpoint
// where holding: one written since holds one.
void watchscratch(const scratchfolder& folder, bool holding);

// No folder is watched from now on.
void unwatchscratch();

// Removes the partial checkpoint being written, where there is one, and the watched folder with its
// lock where it holds no checkpoint. Safe in a signal handler.
void dropscratchonending();
