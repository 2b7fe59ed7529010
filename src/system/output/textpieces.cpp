#include "system/output/textpieces.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "system/memory/bigblocks.h"
#include "system/running/threads.h"
#include "tuning.h"

namespace {

// The bytes of a piece: textpiecebytes for each thread that can run at once (threadsatonce), which
// each make about that much of it, so that a piece's making is not outweighed by waking them.
std::size_t textpiece() {
  return textpiecebytes * static_cast<std::size_t>(std::min(threadsatonce(), textpiecethreads));
}

}  // namespace

textsource wholetext(std::string_view text) {
  textsource source;
  source.size = text.size();
  source.whole = text.data();
  source.fill = [text](std::uint64_t offset, std::size_t count, char* buffer) {
    std::memcpy(buffer, text.data() + offset, count);
  };
  return source;
}

bool eachtextpiece(const textsource& text, const std::function<bool(std::string_view piece)>& take) {
  if (text.whole != nullptr) return take(std::string_view(text.whole, text.size));
  const std::size_t piece = textpiece();
  const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(text.size, piece));
  bigblock<char> made(first);
  bigblock<char> making(text.size > piece ? piece : 0);
  const auto broken = [&text] { return text.broken != nullptr && text.broken->load(); };
  text.fill(0, first, made.data());
  if (broken()) return false;
  for (std::uint64_t at = 0; at < text.size; at += piece) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, text.size - at));
    const std::uint64_t next = at + count;
    bool taken = true;
    // The caller makes the next piece, with the threads that join it, while another thread (or the
    // caller after it) hands this one on.
    parallelinvoke({[&] {
                      if (next < text.size) {
                        text.fill(next, static_cast<std::size_t>(std::min<std::uint64_t>(piece, text.size - next)),
                                  making.data());
                      }
                    },
                    [&] {
                      for (std::size_t i = 0; i < count && taken; i += handedtext) {
                        taken = take(std::string_view(made.data() + i, std::min(handedtext, count - i)));
                      }
                    }});
    if (!taken || broken()) return false;
    std::swap(made, making);
  }
  return true;
}
