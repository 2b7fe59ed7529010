// The progress line of a long run on a terminal: one percentage for the whole run that never goes
// back, the time so far and an estimate of the time left, rewritten in place within the terminal's
// width.
#pragma once

#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

#include "rootdigits.h"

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
// one can be made, cut to fit columns columns without reaching the last.
std::string progresstext(int phase, double share, double elapsed, int columns);

// Shows progress on a terminal from a thread of its own, from half a second into the run, every
// tenth of a second, and clears the line when stopped. terminal is the descriptor err writes to
// (for its width); -1 shows nothing.
class progressdisplay {
 public:
  progressdisplay(std::ostream& err, const rootprogress& progress, int terminal);
  ~progressdisplay() { stop(); }
  progressdisplay(const progressdisplay&) = delete;
  progressdisplay& operator=(const progressdisplay&) = delete;
  // Clears the line and shows no more; returns once the line is cleared.
  void stop();

 private:
  void show();

  std::ostream& err_;
  const rootprogress& progress_;
  int terminal_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};
