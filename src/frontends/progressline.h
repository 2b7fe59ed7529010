// The progress line of a long run on a terminal: one percentage for the whole run that never goes
// back, the time so far and an estimate of the time left, rewritten in place within the terminal's
// width.
#pragma once

#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

#include "system/running/progress.h"

// The share of the whole run done when the engine reports done of total in phase.
double runfraction(int phase, std::uint64_t done, std::uint64_t total);

// The share at which phase ends.
double phaseend(int phase);

// What the line shows between reports: the last reported share, when it came, and the share shown.
struct progressfollow {
  double reported = 0;
  double reportedat = 0;
  double shown = 0;
};

// Follows the share reported at now seconds from the start: between reports the share moves on at
// the run's average rate so far, never past cap, and it never goes back. Returns the share shown.
double follow(progressfollow& f, double reported, double cap, double now);

// Seconds as m:ss, or h:mm:ss from an hour.
std::string clocktime(double seconds);

// The line for share done in phase after elapsed seconds, with an estimate of what is left once
// one can be made, short of the last of columns columns: where it does not fit, whole fields are
// left out, the time so far first, then the phase, the estimate and the program's name, and last
// the percentage ("" when not even that fits).
std::string progresstext(int phase, double share, double elapsed, int columns);

// Whether a terminal of type term (the TERM variable; null when unset) erases to the end of a line
// on "\033[K"; a dumb or unknown one does not.
bool termerases(const char* term);

// Shows progress on a terminal from a thread of its own, from half a second into the run, every
// tenth of a second, and clears the line when stopped. terminal is the descriptor err writes to
// (for its width); -1 shows nothing. Where the terminal cannot erase (erase false), what is left of
// a longer line is cleared with spaces.
class progressdisplay {
 public:
  progressdisplay(std::ostream& err, const rootprogress& progress, int terminal, bool erase = true);
  ~progressdisplay() { stop(); }
  progressdisplay(const progressdisplay&) = delete;
  progressdisplay& operator=(const progressdisplay&) = delete;
  // Clears the line and shows no more; returns once the line is cleared.
  void stop();

 private:
  void show();
  // What clears the rest of the line after written characters, where the last line was longer.
  std::string clearing(std::size_t written);

  std::ostream& err_;
  const rootprogress& progress_;
  int terminal_;
  bool erase_;
  std::size_t shown_ = 0;  // the length of the line last written, where the terminal cannot erase
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};
