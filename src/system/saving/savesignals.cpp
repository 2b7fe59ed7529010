#include "system/saving/savesignals.h"

#include <csignal>
#include <iterator>

#include "system/saving/temporaryfile.h"

namespace {

// The signals whose default action ends the process and that a handler can catch: the classic ones
// and the real-time range. Filled once, before the first save.
int endingsignals[cleanuphandlers::most];
std::size_t endingcount = 0;

// What an ending signal removes besides the temporary file, where set.
void (*volatile alsodrop)() = nullptr;

// While set, the signals that holdable allows are recorded in held rather than acted on.
volatile std::sig_atomic_t holding = 0;
volatile std::sig_atomic_t held = 0;

// Fills endingsignals, once.
void listendingsignals() {
  static const bool listed = [] {
    const int fixed[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
                         SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ,
                         SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
                         SIGSTKFLT,
#endif
#ifdef SIGPOLL
                         SIGPOLL,
#endif
#ifdef SIGPWR
                         SIGPWR,
#endif
    };
    for (int signalnumber : fixed) endingsignals[endingcount++] = signalnumber;
    for (int signalnumber = SIGRTMIN; signalnumber <= SIGRTMAX && endingcount < std::size(endingsignals);
         ++signalnumber) {
      endingsignals[endingcount++] = signalnumber;
    }
    return true;
  }();
  static_cast<void>(listed);
}

// Whether signalnumber may wait: a signal raised by a fault would be raised again at once.
bool holdable(int signalnumber) {
  switch (signalnumber) {
    case SIGILL: case SIGTRAP: case SIGABRT: case SIGBUS: case SIGFPE: case SIGSEGV: case SIGSYS:
      return false;
    default:
      return true;
  }
}

extern "C" void endsave(int signalnumber) {
  if (holding && holdable(signalnumber)) {
    if (held == 0) held = signalnumber;
    return;
  }
  // A temporary file being made on another thread is recorded there once made: that thread takes
  // the signal then, and removes it.
  if (handtomaker(signalnumber)) return;
  if (alsodrop != nullptr) alsodrop();
  droptemporary();
  ::signal(signalnumber, SIG_DFL);
  ::raise(signalnumber);
}

}  // namespace

cleanuphandlers::cleanuphandlers() {
  listendingsignals();
  struct sigaction action {};
  action.sa_handler = endsave;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < endingcount; ++i) sigaddset(&action.sa_mask, endingsignals[i]);
  for (std::size_t i = 0; i < endingcount; ++i) {
    ::sigaction(endingsignals[i], nullptr, &earlier_[i]);
    installed_[i] = earlier_[i].sa_handler != SIG_IGN && ::sigaction(endingsignals[i], &action, nullptr) == 0;
  }
}

cleanuphandlers::~cleanuphandlers() {
  for (std::size_t i = 0; i < endingcount; ++i) {
    if (installed_[i]) ::sigaction(endingsignals[i], &earlier_[i], nullptr);
  }
}

void alsodroponending(void (*drop)()) { alsodrop = drop; }

heldsignals::heldsignals() { holding = 1; }

heldsignals::~heldsignals() {
  holding = 0;
  const int signalnumber = held;
  held = 0;
  if (signalnumber != 0) ::raise(signalnumber);
}
