#include "engine/transform/columns.h"

#include <algorithm>
#include <atomic>

#include "engine/testhooks.h"
#include "engine/traffic.h"
#include "engine/transform/levels.h"
#include "system/memory/bigblocks.h"
#include "system/running/threads.h"
#include "tuning.h"

namespace {

std::atomic<std::size_t> columnsfrom{0};  // 0: by the threads that run at once

// The column groups of a range run side by side, on one worker a thread at the most: a worker
// takes the groups in turn, each through all of its levels in its own buffer, which stays in its
// thread's cache. A thread runs one worker at a time (a worker's levels share nothing further). The
// first worker of each range always runs, and the others, the extra ones, only while fewer than
// extracolumnbuffers(ranges) of them hold buffers in all ranges, for ranges that run at once (the
// ranges of one transform, convolveprime's ranges): the buffers held at once are then
// no more than one for each thread that can run, or one a range where the ranges are more,
// however many threads are asked for.
std::size_t columnworkers(std::size_t groups) {
  return std::min(groups, static_cast<std::size_t>(threadsinuse()));
}

// The buffers extra workers hold now.
std::atomic<std::size_t> extrasheld{0};

// Whether worker i of a range runs: the first always, an extra one while fewer than most extra
// buffers are held, counting its own then.
bool takecolumnbuffer(std::size_t i, std::size_t most) {
  if (i == 0) return true;
  for (std::size_t held = extrasheld.load(); held < most;) {
    if (extrasheld.compare_exchange_weak(held, held + 1)) return true;
  }
  return false;
}

}  // namespace

std::size_t groupcolumns(std::size_t rows) {
  return std::min(cacheblock, std::max(leastcolumns, columnbuffer / rows));
}

bool runsbycolumns(std::size_t size, std::size_t distance) {
  if (distance < cacheblock) return false;
  const std::size_t from = columnsfrom.load();
  if (from != 0) return size >= from;
  return size >= (threadsatonce() >= manycolumnthreads ? columnrangemanyfrom : columnrangefrom);
}

std::size_t extracolumnbuffers(std::size_t ranges) {
  const auto running = static_cast<std::size_t>(threadsatonce());
  return running > ranges ? running - ranges : 0;
}

void bycolumns(u64* x, std::size_t begin, std::size_t end, std::size_t ranges,
               const std::function<void(u64*, std::size_t, std::size_t)>& levels) {
  const std::size_t rows = (end - begin) / cacheblock;
  const std::size_t columns = groupcolumns(rows);
  const std::size_t groups = cacheblock / columns;
  const std::size_t most = extracolumnbuffers(ranges);
  movebytes(traffic::columns, 16 * (end - begin));
  std::atomic<std::size_t> next{0};
  parallelfor(columnworkers(groups), [&](std::size_t i) {
    if (!takecolumnbuffer(i, most)) return;
    bigblock<u64> buffer;
    for (std::size_t group; (group = next.fetch_add(1, std::memory_order_relaxed)) < groups;) {
      if (buffer.size() == 0) buffer = bigblock<u64>(rows * columns);
      const std::size_t column = group * columns;
      for (std::size_t r = 0; r < rows; ++r) {
        std::copy_n(x + begin + r * cacheblock + column, columns, buffer.data() + r * columns);
      }
      levels(buffer.data(), rows * columns, columns);
      for (std::size_t r = 0; r < rows; ++r) {
        std::copy_n(buffer.data() + r * columns, columns, x + begin + r * cacheblock + column);
      }
    }
    buffer = bigblock<u64>();
    if (i != 0) extrasheld.fetch_sub(1);
  });
}

void usecolumnsfrom(std::size_t length) { columnsfrom = length; }
