/* mkstemp as the C library makes it, then 1.5 s more before it returns, as on a slow file system:
   preloaded by the tests, so that a signal can arrive while a temporary file is made. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

int mkstemp(char* pattern) {
  void* found = dlsym(RTLD_NEXT, "mkstemp");
  int (*made)(char*);
  memcpy(&made, &found, sizeof made);
  const int fd = made(pattern);
  struct timespec rest = {1, 500000000};
  while (nanosleep(&rest, &rest) != 0) {
  }
  return fd;
}
