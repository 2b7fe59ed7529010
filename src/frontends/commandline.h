// The command line for scripts: phi [-o FILE] PLACES, phi --help, phi --version.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "engine/root/rootdigits.h"

// The most decimal places the command line computes: as many as the engine reaches. Before any
// work, a count whose estimated memory the process cannot have is refused.
constexpr std::int64_t maxplaces = maxphiplaces;

// The terminals of a run: the descriptor of the terminal that err writes to, for a progress line
// (-1 for none), and whether out writes to that terminal too.
struct consoleterminals {
  int progress = -1;
  bool outputonterminal = false;
  bool erasesline = true;  // whether that terminal erases to the end of a line ("\033[K")
};

// Runs phi with args, the words after the program name: phi's listing for PLACES and a line break
// go to out, or to the file named by -o, whose target is checked before computing; each failure is
// one line on err. Shows a progress line on err, rewritten in place, when terminals.progress is a
// terminal and the run lasts, and clears it before out writes to the same terminal. Returns the
// exit status: 0, 1 when the listing could not be written or saved, 2 for a usage error.
int runcommandline(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const consoleterminals& terminals = {});
