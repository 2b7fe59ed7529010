// Where a save goes: the rules that turn the name given into the thing written, decided before the
// text exists, so that a save that cannot happen is refused before any work.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

// How the text reaches the target.
enum class saveroute {
  descriptor,  // the name stands for an open descriptor: the text is written through it
  device,      // a device or a pipe in the file system: opened and written as it is
  replace,     // a regular file, earlier or new: replaced whole through a temporary file
};

// A save's target as far as it can be told before the save.
struct savetarget {
  saveroute route = saveroute::replace;
  int fd = -1;             // descriptor: the open descriptor
  std::string path;        // device, replace: the name with its symbolic links followed
  std::string folder;      // replace: path's folder, with its final slash ("" for the current one)
  bool exists = false;     // replace: whether there is an earlier file
  struct stat earlier {};  // replace: the earlier file's status, when it exists
  std::string failure;     // "" or the reason the save cannot go ahead
};

// The target of a save to name. A chain of symbolic links is followed, but not into a name that
// stands for an open descriptor (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N): that descriptor, whatever it is open on (a pipe, a socket, a terminal, a file
// even when deleted), is the target, and one that is not open, or not for writing, fails. A regular
// file's folder must take the temporary file's name; the file, when it exists, must be writable,
// and otherwise its folder must take new files.
savetarget findsavetarget(const std::string& name);

// "" when a save to name could go ahead as far as can be told before the text exists; otherwise the
// reason it would fail, as the save gives it.
std::string checksavetarget(const std::string& name);

// "" when the file system a save to name writes on has room for bytes more, and they are within the
// process's file-size limit, as far as can be told before the text exists; otherwise the reason
// the save would fail, with the figures: "No space left on device (...)", "File too large (...)".
// A file replaced through a temporary file needs room for all of it, one written in place or
// through a descriptor for what goes beyond its end; a device or a pipe is not checked.
std::string checksaveroom(const std::string& name, std::uint64_t bytes);
