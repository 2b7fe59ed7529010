// Names and operands as messages show them.
#pragma once

#include <cstdint>
#include <string>

// text quoted as a shell would take it back, on one line, as coreutils quotes file names: in single
// quotes ('a b'), in double quotes when it holds a single quote and nothing a shell expands there
// ("it's"), with each run of control characters as $'...' between quoted parts ('a'$'\n''b').
std::string quoted(const std::string& text);

// bytes in decimal units for messages, one decimal from a thousand on: "999 bytes", "2.1 GB".
std::string sizetext(std::uint64_t bytes);
