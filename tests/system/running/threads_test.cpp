// The pool of threads: every index once on any number of threads, nested calls, the affinity mask,
// and threads that cannot start.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "frontends/commandline.h"
#include "system/output/textpieces.h"
#include "system/running/threads.h"
#include "test_support.h"

namespace {

TEST(Threads, EveryIndexRunsOnceOnAtMostTheThreadsInUse) {
  // Up and down again: threads parked when fewer are in use take no share.
  for (int threads : {1, 8, 3, 5, 2}) {
    const ThreadsInUse using_(threads);
    for (std::size_t count : {0, 1, 2, 7, 1000}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " indices");
      std::vector<std::atomic<int>> runs(count);
      std::mutex lock;
      std::set<std::thread::id> seen;
      parallelfor(count, [&](std::size_t i) {
        runs[i].fetch_add(1);
        const std::lock_guard<std::mutex> guard(lock);
        seen.insert(std::this_thread::get_id());
      });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i;
      EXPECT_LE(seen.size(), static_cast<std::size_t>(threads));
    }
  }
}

// Calls within bodies, three deep: every index once, on the threads in use, and the threads that
// the outer call leaves without work take the inner calls' indices.
TEST(Threads, NestedCallsRunEveryIndexOnceAndShareTheIdleThreads) {
  const ThreadsInUse using_(4);
  std::atomic<int> outer{0};
  std::atomic<int> inner{0};
  std::atomic<int> innermost{0};
  std::mutex lock;
  std::set<std::thread::id> seen;
  const auto task = [&] {
    outer.fetch_add(1);
    parallelfor(32, [&](std::size_t) {
      inner.fetch_add(1);
      {
        const std::lock_guard<std::mutex> guard(lock);
        seen.insert(std::this_thread::get_id());
      }
      parallelfor(3, [&](std::size_t) { innermost.fetch_add(1); });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  };
  parallelinvoke({task, task});
  EXPECT_EQ(outer.load(), 2);
  EXPECT_EQ(inner.load(), 64);
  EXPECT_EQ(innermost.load(), 192);
  EXPECT_LE(seen.size(), 4u);
  EXPECT_GT(seen.size(), 2u) << "the threads left without work by the two tasks took none of their indices";
}

TEST(Threads, PiecesCoverTheRangeInOrder) {
  struct Case {
    const char* name;
    std::size_t count, pieces;
  };
  const Case cases[] = {{"even", 12, 4}, {"uneven", 14, 4}, {"fewer than pieces", 3, 5}, {"one piece", 9, 1}};
  for (const Case& c : cases) {
    std::size_t next = 0;
    for (std::size_t i = 0; i < c.pieces; ++i) {
      const piecerange piece = pieceof(c.count, c.pieces, i);
      EXPECT_EQ(piece.first, next) << c.name << ", piece " << i;
      EXPECT_LE(piece.size, c.count / c.pieces + 1) << c.name << ", piece " << i;
      EXPECT_GE(piece.size, c.count / c.pieces) << c.name << ", piece " << i;
      next += piece.size;
    }
    EXPECT_EQ(next, c.count) << c.name;
  }
}

// Text made in pieces while the one before is handed on comes out whole and in order, in hands of a
// mebibyte at most, on one thread and on several (a mebibyte a thread to a piece: several pieces for
// 33 MiB and more), and stops at once where the taker refuses a piece.
TEST(Threads, TextPiecesAreHandedOnInOrderWhileTheNextIsMade) {
  const std::size_t size = (std::size_t{33} << 20) + 12345;
  std::string expected(size, '?');
  for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<char>('a' + i * 7919 % 26);
  textsource source;
  source.size = size;
  std::atomic<bool> inbounds{true};
  source.fill = [&](std::uint64_t offset, std::size_t count, char* buffer) {
    if (offset + count > size) inbounds = false;
    std::copy_n(expected.data() + offset, std::min<std::uint64_t>(count, size - std::min<std::uint64_t>(offset, size)),
                buffer);
  };
  for (int threads : {1, 2, 3, 8}) {
    const ThreadsInUse inuse(threads);
    std::string taken;
    std::size_t largest = 0;
    EXPECT_TRUE(eachtextpiece(source, [&](std::string_view piece) {
      taken.append(piece);
      largest = std::max(largest, piece.size());
      return true;
    })) << threads << " threads";
    EXPECT_TRUE(taken == expected) << threads << " threads: " << taken.size() << " bytes of " << size;
    EXPECT_LE(largest, std::size_t{1} << 20) << threads << " threads";
    int calls = 0;
    EXPECT_FALSE(eachtextpiece(source, [&](std::string_view) { return ++calls < 3; })) << threads << " threads";
    EXPECT_EQ(calls, 3) << threads << " threads";
  }
  EXPECT_TRUE(inbounds);
}

// The default follows the processors the process may run on, as taskset sets them.
TEST(Threads, DefaultIsTheAffinityMask) {
  const int status = inchild([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) return 3;
    usethreads(0);
    return processorsavailable() == 1 && threadsinuse() == 1 ? 0 : 1;
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  cpu_set_t mask;
  ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
  EXPECT_EQ(processorsavailable(), CPU_COUNT(&mask));
}

// A thread of the pool that cannot start, the first, a middle or the last of seven: the listing is
// still right, on the threads that run. In a fresh process each, as a started thread is kept.
TEST(Threads, ThreadsThatCannotStartLeaveTheListingRight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static int failing = 0;
  for (int attempt : {1, 4, 7}) {
    SCOPED_TRACE("thread start " + std::to_string(attempt) + " of 7 fails");
    failing = attempt;
    const auto run = [] {
      static int attempts = 0;
      poolthreadstart = [](const std::function<void()>& body) {
        if (++attempts == failing) {
          throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        std::thread(body).detach();
      };
      std::ostringstream out;
      std::ostringstream err;
      const int status = runcommandline({"-T", "8", "300000"}, out, err);
      std::exit(status == 0 && attempts >= failing && out.str() == gmplisting(300000) + "\n" ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
