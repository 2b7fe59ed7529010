// The check of a listing whose proof does not fit in memory, with --scratch=DIR: its numbers in
// scratch files of a folder of its own inside DIR, which goes once the verdict is known.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

// The memory stored work may take where the process can have room bytes: all but the program's
// own (16 MiB, or half of room where that is less), and never below minstoredmemory.
std::uint64_t storedmemoryfor(std::uint64_t room);

// The scratch bytes a check of a file of size bytes takes with memory bytes for its work.
std::uint64_t storedcheckbytes(std::uint64_t size, std::uint64_t memory);

// Proves whether the regular file fd (of size bytes, shown so in messages) holds phi truncated, its
// numbers in a folder of its own in dir, memory bytes for their work: one line on out or err and
// the status, as checklistingfile has them. Where the file's first and last bytes do not show a
// listing, nothing: the file is then read whole, or refused for memory.
std::optional<int> checkpastmemory(int fd, std::uint64_t size, const std::string& shown, const std::string& dir,
                                   std::uint64_t memory, std::ostream& out, std::ostream& err);
