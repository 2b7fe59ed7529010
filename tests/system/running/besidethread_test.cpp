// The thread beside the work: jobs run in the order asked, off the caller's thread, a fault comes
// back to the one who waits, and a job that goes out of scope is waited for first.
#include "system/running/besidethread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(BesideThread, JobsRunInTurnAndTheirFaultsComeBack) {
  std::vector<int> order;
  std::thread::id ranon;
  besidejob first([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    order.push_back(1);
    ranon = std::this_thread::get_id();
  });
  besidejob second([&] { order.push_back(2); });
  besidejob failing([] { throw std::runtime_error("beside"); });
  runbeside(first);
  runbeside(second);
  runbeside(failing);
  awaitbeside(second);
  awaitbeside(first);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_NE(ranon, std::this_thread::get_id());
  EXPECT_THROW(awaitbeside(failing), std::runtime_error);
  // A job asked from a job runs there at once, not after the one asking.
  bool inner = false;
  besidejob nested([&] {
    besidejob within([&] { inner = true; });
    runbeside(within);
    awaitbeside(within);
  });
  runbeside(nested);
  awaitbeside(nested);
  EXPECT_TRUE(inner);
}

TEST(BesideThread, AJobLeftIsWaitedFor) {
  std::atomic<bool> finished{false};
  {
    besidejob slow([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      finished = true;
    });
    runbeside(slow);
  }
  EXPECT_TRUE(finished);
}

}  // namespace
