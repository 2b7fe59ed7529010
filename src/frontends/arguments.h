// The numbers the command line takes: counts in decimal digits, and sizes of memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// text as a count of what (a plural, for messages) from 0 to most, when it is decimal digits only
// (leading zeros allowed); otherwise none, with problem the usage error that says why.
std::optional<std::int64_t> parsecount(const std::string& text, std::int64_t most, const std::string& what,
                                       std::string& problem);

// text as a size in bytes, as sort -S takes one: decimal digits, a fraction after a point allowed,
// then K, M, G, T, P or E for that power of 1024 (k too), or nothing for bytes; 1.5T is 1.5 2^40
// bytes, rounded down. None, with problem the usage error that says why, for anything else, for no
// bytes at all, and for a size past 2^64 - 1 bytes; what names the size in messages.
std::optional<std::uint64_t> parsesize(const std::string& text, const std::string& what, std::string& problem);
