// Helpers shared by the tests: digit numbers from and to text, the fixture, scratch folders.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "described/bignum.h"

// A heap-held number (4 MB is too large for the stack) holding the decimal text, or zero.
std::unique_ptr<bignum> number(const std::string& text = "");

// The live cells of n as decimal text, most significant first.
std::string text(const bignum& n);

// The fixture listing: "1." and 20,000 decimal places of phi, truncated.
const std::string& fixturelisting();

// The fixture listing cut to the given number of places ("1" for none).
std::string fixtureprefix(int places);

// A fresh, empty folder that is removed with the returned object.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }
  // The contents of the file name within the folder, or "<missing>".
  std::string read(const std::string& name) const;
  // The names in the folder, sorted, space separated.
  std::string listing() const;

 private:
  std::string path_;
};

// The figure after the first "Produced in " of the text, or "".
std::string timefigure(const std::string& text);

// The text with a well-formed time figure (digits, a point, three decimals) masked as #.###,
// and any listing longer than the fixture cut to the fixture's part and a count of the digits
// past it.
std::string normalise(const std::string& text);

// A listing of places as normalise leaves it.
std::string expectedlisting(int places);

// The console transcript up to the save question, for the count as shown and the places listed.
std::string transcript(const std::string& shown, int places);

// The result file, as normalise leaves it, for the count as shown and the places listed.
std::string report(const std::string& shown, int places);

// The notice of a count above the capacity.
std::string capacitynotice();

// Starts body in a forked child, as the unprivileged user nobody when the tests run as root (so that
// permissions hold); body's result is the child's exit code. The child's process id, or -1.
pid_t startchild(const std::function<int()>& body, bool unprivileged = false);

// Runs body as startchild does and returns the child's wait status.
int inchild(const std::function<int()>& body, bool unprivileged = false);

// Everything fd gives until its end (or, for a terminal, until the program on it has ended).
std::string readtoend(int fd);

// The uid and gid of the user nobody.
constexpr unsigned nobodyid = 65534;

// Phi's listing to places decimals, from GMP's integer square root alone:
// floor((10^places + isqrt(5 * 10^(2 * places))) / 2) with a point after its first digit.
std::string gmplisting(long places);

// One way the decimal engine can run: a form of the transform's kernels, on a number of threads
// (more than one sharing even the smallest transforms, so that small tests take the threaded path).
struct enginesetup {
  const struct transformkernels* kernels;
  int threads;
  // "portable kernels, 1 thread" and the like, for failure messages.
  std::string name() const;
};

// Every form of the kernels this processor runs, the portable one first, each on 1, 2, 3 and 8
// threads.
std::vector<enginesetup> enginesetups();

// Runs with count threads for its lifetime, then as before.
class ThreadsInUse {
 public:
  explicit ThreadsInUse(int count);
  ~ThreadsInUse();
  ThreadsInUse(const ThreadsInUse&) = delete;
  ThreadsInUse& operator=(const ThreadsInUse&) = delete;

 private:
  int earlier_;
};

// Makes the engine run as setup for its lifetime, then as before it.
class EngineInUse {
 public:
  explicit EngineInUse(const enginesetup& setup);
  ~EngineInUse();
  EngineInUse(const EngineInUse&) = delete;
  EngineInUse& operator=(const EngineInUse&) = delete;

 private:
  const struct transformkernels& earlier_;
  ThreadsInUse threads_;
};

// The mount of a small tmpfs on a folder for the life of the object, where the process may mount.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& at);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};
