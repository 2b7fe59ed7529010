// A run's own folder of scratch files inside a folder the user names: made for its owner alone,
// never through a link, checked for owner and type before it is taken again, and locked while a run
// uses it, so that two runs never share it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A run's scratch folder, open and locked; or, where failure is not empty, why it cannot be had.
struct scratchfolder {
  int fd = -1;          // the folder
  int lock = -1;        // its lock file, locked
  std::string path;     // where it is, for messages
  std::string failure;  // "" or a whole message line: "cannot use 'X' for scratch files: REASON"
};

// The folder name (one component) inside dir, made where it is not there, taken again where it is
// a folder of this user's alone, locked for this run.
scratchfolder openscratch(const std::string& dir, const std::string& name);

// "" when dir's file system has room for bytes more; otherwise the reason, with both figures, as a
// whole message line.
std::string checkscratchroom(const std::string& dir, std::uint64_t bytes);

// Whether the folder holds a file name.
bool scratchholds(const scratchfolder& folder, const char* name);

// The names of the folder's files that begin with prefix.
std::vector<std::string> scratchnames(const scratchfolder& folder, const std::string& prefix);

// Removes the folder's files and then the folder, and closes it.
void removescratch(scratchfolder& folder);

// Closes the folder and its lock, leaving its files.
void closescratch(scratchfolder& folder);
