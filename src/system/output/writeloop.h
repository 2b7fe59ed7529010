// Writing text to a descriptor whole, through short writes and interruptions.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "system/output/textpieces.h"

// Writes all of data to fd, resuming after short writes and interruptions, adding each chunk's
// length to written when given; returns 0 or the errno of the failed write.
int writeall(int fd, std::string_view data, std::atomic<std::uint64_t>* written = nullptr);

// Writes all of text to fd as writeall does, piece by piece (eachtextpiece); 0 or the errno of the
// failed write, EIO where the text broke.
int writesource(int fd, const textsource& text, std::atomic<std::uint64_t>* written = nullptr);
