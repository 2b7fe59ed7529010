// The command line run in this process, for the front ends' tests.
#pragma once

#include <string>
#include <vector>

// What a run of the command line wrote to standard output and to standard error, and its status.
struct Outcome {
  std::string out;
  std::string err;
  int status;
};

// runcommandline with args, its streams caught.
Outcome runcommand(const std::vector<std::string>& args);
