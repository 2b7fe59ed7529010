#include <csignal>
#include <iostream>

#include "dialogue.h"

int main() {
  // A file-size limit must fail the save with a message, not end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const int status = rundialogue(std::cin, std::cout, std::cerr);
  holdconsole();
  return status;
}
