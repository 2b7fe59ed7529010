/*
 * Passes text to a consumer as views, straight from memory when it is held whole, otherwise
 * through one buffer refilled for each piece.
 */
#include "textpieces.h"

#include <algorithm>
#include <cstring>

#include "bigblocks.h"

textsource wholetext(std::string_view text) {
  textsource source;
  source.size = text.size();
  source.whole = text.data();
  source.fill = [text](std::uint64_t offset, std::size_t count, char* buffer) {
    std::memcpy(buffer, text.data() + offset, count);
  };
  return source;
}

bool eachpiece(const textsource& text, const std::function<bool(std::string_view piece)>& take) {
  if (text.whole != nullptr) return take(std::string_view(text.whole, text.size));
  constexpr std::size_t piece = std::size_t{1} << 20;
  bigblock<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(text.size, piece)));
  // 2.5 MiB goes out as 1, 1 and 0.5 MiB; with size 0 take is not called and the result is true.
  // The next fill overwrites the view, so take must not keep it.
  for (std::uint64_t at = 0; at < text.size; at += piece) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, text.size - at));
    text.fill(at, count, buffer.data());
    if (!take(std::string_view(buffer.data(), count))) return false;
  }
  return true;
}
