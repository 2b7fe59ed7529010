/*
 * Runs the command line in process on string streams and returns its output and status.
 */
#include "frontends/commandline_support.h"

#include <sstream>

#include "frontends/commandline.h"

Outcome runcommand(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = runcommandline(args, out, err);
  return {out.str(), err.str(), status};
}
