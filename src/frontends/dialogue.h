// The console dialogue: asks for the count, reports phi and the time, saves on request.
#pragma once

#include <ctime>
#include <iosfwd>

// The rule above and below the listing in the result file.
inline constexpr char filerule[] = "______________________________________________________";

// Runs the dialogue once, reading white-space separated items from in and writing the transcript to
// out and failures to err; assumes the working set is in its constructed state. Returns the exit
// status: 0, or 1 when a requested save or a write to out failed.
int rundialogue(std::istream& in, std::ostream& out, std::ostream& err);

// Returns once calendar, polled every 20 ms, has moved on by three whole seconds (2 to 3 s of real
// time), or once three seconds have passed on the monotonic clock, whichever comes first: a clock
// set back cannot stretch the hold.
void holdconsole(std::time_t (*calendar)(std::time_t*) = std::time);
