#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "engine/kernels/transformkernels.h"
#include "frontends/commandline.h"
#include "frontends/dialogue.h"
#include "frontends/progressline.h"
#include "system/output/consoleout.h"
#include "system/running/fatal.h"

// With arguments phi is the command line; without, the console dialogue, held open at its end.
int main(int argc, char** argv) {
  // A file-size limit must fail the write with a message, not end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // Memory that runs out anywhere, in any thread, ends the run with one line and status 1.
  std::set_new_handler(outofmemory);
  fdoutbuf console(STDOUT_FILENO);
  // A long listing from either front end crosses a pipe in few reads.
  console.widenpipe();
  std::ostream out(&console);
  // Tests and benchmarks force a set of the transform's kernels.
  if (const char* kernels = std::getenv("PHI_KERNELS")) {
    const std::string failure = usekernelsnamed(kernels);
    if (!failure.empty()) {
      std::cerr << "phi: PHI_KERNELS: " << failure << std::endl;
      return 2;
    }
  }
  if (argc > 1) {
    consoleterminals terminals;
    if (::isatty(STDERR_FILENO)) {
      terminals.progress = STDERR_FILENO;
      terminals.outputonterminal = ::isatty(STDOUT_FILENO);
      terminals.erasesline = termerases(std::getenv("TERM"));
    }
    return runcommandline(std::vector<std::string>(argv + 1, argv + argc), out, std::cerr, terminals);
  }
  const int status = rundialogue(std::cin, out, std::cerr);
  holdconsole();
  return status;
}
