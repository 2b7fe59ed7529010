/*
 * Keeps one temporary file's path in static storage, where a signal handler can reach it without
 * allocating. Making a file marks it live; dropping unlinks it, keeping only clears the mark.
 */
#include "system/saving/temporaryfile.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

constexpr char temporaryname[] = ".phi-save-XXXXXX";

volatile std::sig_atomic_t temporarylive = 0;
char temporary[PATH_MAX];

// Whether a thread is making the temporary file now, and which.
std::atomic<bool> making{false};
pthread_t maker;

}  // namespace

int temporaryfits(const std::string& folder) {
  // With its NUL byte, a path the system takes fits in PATH_MAX bytes.
  const std::size_t length = (folder.empty() ? 2 : folder.size()) + sizeof temporaryname - 1;
  // An empty folder counts 2 for "./", so 2 + 16 = 18.
  return length < PATH_MAX ? 0 : ENAMETOOLONG;
}

int maketemporary(const std::string& folder) {
  if (const int error = temporaryfits(folder)) {
    errno = error;
    return -1;
  }
  const std::string pattern = (folder.empty() ? "./" : folder) + temporaryname;
  sigset_t every;
  sigset_t earlier;
  sigfillset(&every);
  ::pthread_sigmask(SIG_BLOCK, &every, &earlier);
  // Set before making, so that a handler that sees making true reads a valid thread.
  maker = ::pthread_self();
  making = true;
  std::memcpy(temporary, pattern.c_str(), pattern.size() + 1);
  const int fd = ::mkstemp(temporary);
  const int error = errno;
  if (fd >= 0) temporarylive = 1;
  making = false;
  ::pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
  // Signals held back are handled at the unmasking, and their handlers may change errno.
  errno = error;
  return fd;
}

const char* temporarypath() { return temporary; }

void droptemporary() {
  // Unlinked before the mark is cleared: a signal in between repeats the unlink rather than
  // leaving the file.
  if (temporarylive) ::unlink(temporary);
  temporarylive = 0;
}

void keeptemporary() { temporarylive = 0; }

bool handtomaker(int signalnumber) {
  if (!making.load() || ::pthread_equal(maker, ::pthread_self())) return false;
  return ::pthread_kill(maker, signalnumber) == 0;
}
