// The signals that would end the process during a save: the temporary file goes first, and a file
// written in place is finished before the process ends.
#pragma once

#include <signal.h>

#include <cstddef>

// For its lifetime, a signal that would end the process (every one whose default action does so and
// that a handler can catch, but for those it ignores) removes the live temporary file and then ends
// the process by the same signal; the earlier dispositions come back at its end.
class cleanuphandlers {
 public:
  cleanuphandlers();
  ~cleanuphandlers();
  cleanuphandlers(const cleanuphandlers&) = delete;
  cleanuphandlers& operator=(const cleanuphandlers&) = delete;

 static constexpr std::size_t most = 96;  // room for every signal the system has

 private:
  struct sigaction earlier_[most] {};
  bool installed_[most] = {};
};

// From now on, an ending signal that cleanuphandlers takes also calls drop (safe in a signal
// handler: it removes a partial file of its own), before the temporary file goes.
void alsodroponending(void (*drop)());

// While one lives, under cleanuphandlers, a signal sent to end the process (not one raised by a
// fault) waits: at its end the first such signal ends the process, as it would have at once.
class heldsignals {
 public:
  heldsignals();
  ~heldsignals();
  heldsignals(const heldsignals&) = delete;
  heldsignals& operator=(const heldsignals&) = delete;
};
