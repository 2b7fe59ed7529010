// The text of phi --help, and the sizes it shows beside the command line's own estimates.
#pragma once

#include <cstdint>
#include <string>

// The bytes of the listing of places from place from on (0: the whole listing), its line break
// included: place i stands at offset i + 1, after the first digit and the point.
std::uint64_t listingbytes(std::int64_t places, std::int64_t from);

// The text of phi --help.
std::string helptext();
