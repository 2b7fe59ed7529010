/*
 * The first thread to arrive cleans up, reports and exits; later ones sleep until the process
 * ends.
 */
#include "system/running/fatal.h"

#include <unistd.h>

#include <atomic>

#include "system/saving/temporaryfile.h"

void outofmemory() {
  static std::atomic_flag reported = ATOMIC_FLAG_INIT;
  if (reported.test_and_set()) {
    // Another thread is ending the process already.
    for (;;) ::pause();
  }
  droptemporary();
  static const char message[] = "phi: out of memory\n";
  // The terminating null is left out.
  static_cast<void>(::write(STDERR_FILENO, message, sizeof message - 1));
  ::_exit(1);
}
