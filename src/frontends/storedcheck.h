// The check of a listing whose proof does not fit in memory, with --scratch=DIR: its numbers in
// scratch files of a folder of its own inside DIR, which goes once the verdict is known.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "engine/stored/storednumbers.h"

// The program's own memory beside its blocks: its code, libraries, stacks and tables (as
// phipeakbytes counts them).
constexpr std::uint64_t programbytes = std::uint64_t{16} << 20;

// The least memory a process that works on stored numbers can have: the program's own and the
// least the work takes.
constexpr std::uint64_t leaststoredroom = programbytes + minstoredmemory;

// The memory stored work may take where the process can have room bytes, at least
// leaststoredroom: all but the program's own.
std::uint64_t storedmemoryfor(std::uint64_t room);

// The scratch bytes a check of a file of size bytes takes with memory bytes for its work: its
// proof, or phi to one place more where that fails.
std::uint64_t storedcheckbytes(std::uint64_t size, std::uint64_t memory);

// Proves whether the regular file fd (of size bytes, shown so in messages) holds phi truncated, its
// numbers in a folder of its own in dir, memory bytes for their work: one line on out or err and
// the status, as checklistingfile has them. Where the file's first and last bytes do not show a
// listing, nothing: the file is then read whole, or refused for memory.
std::optional<int> checkpastmemory(int fd, std::uint64_t size, const std::string& shown, const std::string& dir,
                                   std::uint64_t memory, std::ostream& out, std::ostream& err);
