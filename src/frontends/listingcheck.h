// The check of a listing a user brings: whether a file holds phi truncated to its length, proven
// from the file itself, and where it differs when it does not.
#pragma once

#include <ostream>
#include <string>

// Proves whether the file name ("-": standard input) holds a listing of phi truncated to its
// length, as this program writes it (the first digit, a point and the places, with or without a
// final line break) or as the dialogue's result file holds it. One line on out: that it does, and
// status 0; the first place that differs (and whether the file looks rounded), or the byte at which
// it is not a listing, and status 1. A file that cannot be read, or a proof that fails although
// every place matches, is one line on err and status 1. A regular file whose proof does not fit in
// memory is proven with its numbers in scratch files inside the folder scratch, where given (see
// checkpastmemory), and refused otherwise, the line naming the scratch space it would take.
int checklistingfile(const std::string& name, std::ostream& out, std::ostream& err,
                     const std::string* scratch = nullptr);
