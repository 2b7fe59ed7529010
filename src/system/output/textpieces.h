// Text to be written out: held whole, or made piece by piece as it is taken.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// Text of size bytes, held whole or made piece by piece: fill(offset, count, buffer) writes bytes
// [offset, offset + count) into buffer, for any range, in any order and as often as asked.
struct textsource {
  std::uint64_t size = 0;
  std::function<void(std::uint64_t offset, std::size_t count, char* buffer)> fill;
  const char* whole = nullptr;  // the text itself, when it is held whole
  // Set by fill where it could not make its text: nothing it made from then on is handed on.
  const std::atomic<bool>* broken = nullptr;
};

// The source of text held whole; text must outlive it.
textsource wholetext(std::string_view text);

// Hands text to take in order, whole when it is held whole, otherwise made a piece at a time, a
// mebibyte for each thread (up to 16), the next piece made while take has this one; stops early
// when take returns false, and returns whether it did not. take runs on one thread at a time, in
// order, but not always on the caller's. Stops, and returns false, once the text is broken.
bool eachtextpiece(const textsource& text, const std::function<bool(std::string_view piece)>& take);
