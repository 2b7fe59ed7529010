// The progress line: one share for the whole run that never goes back, the time so far and what is
// left, within the terminal's width.
#include <gtest/gtest.h>

#include <string>

#include "frontends/progressline.h"

namespace {

// previous is carried from one phase into the next, so the first share of a phase must be at least
// the last share of the phase before it.
TEST(ProgressLine, ShareOfTheRunGrowsThroughThePhasesWithoutGoingBack) {
  double previous = -1;
  for (int phase : {rootprogress::root, rootprogress::check, rootprogress::writing}) {
    // 150 of 100 is more work than was announced; the share must still stop at the end of its
    // phase.
    for (std::uint64_t done : {0, 1, 50, 99, 100, 150}) {
      const double share = runfraction(phase, done, 100);
      EXPECT_GE(share, previous) << "phase " << phase << ", done " << done;
      EXPECT_LE(share, phaseend(phase));
      previous = share;
    }
  }
  EXPECT_EQ(runfraction(rootprogress::root, 0, 100), 0.0);
  EXPECT_EQ(runfraction(rootprogress::writing, 100, 100), 1.0);
}

// The calls share f, and each depends on what the ones before it left there, so their order
// matters.
TEST(ProgressLine, ShareMovesOnBetweenReportsButNeverPastTheCapNorBack) {
  progressfollow f;
  EXPECT_EQ(follow(f, 0.0, 0.5, 0.5), 0.0) << "nothing reported, nothing made up";
  EXPECT_DOUBLE_EQ(follow(f, 0.1, 0.5, 1.0), 0.1);
  // 0.1 reported after 1 second gives 0.1 a second; one more second without a new report adds 0.1.
  EXPECT_DOUBLE_EQ(follow(f, 0.1, 0.5, 2.0), 0.2) << "the run's rate so far: 0.1 a second";
  // At that rate 29 more seconds would give 3.0, so the cap of 0.5 decides.
  EXPECT_DOUBLE_EQ(follow(f, 0.1, 0.5, 30.0), 0.5) << "held at the cap";
  EXPECT_DOUBLE_EQ(follow(f, 0.3, 0.6, 31.0), 0.5) << "a report below what was shown does not take it back";
  EXPECT_LE(follow(f, 0.9, 0.95, 1000.0), 1.0);
}

TEST(ProgressLine, TextShowsShareTimesAndFitsTheTerminal) {
  struct Case {
    const char* name;
    int phase;
    double share;
    double elapsed;
    int columns;
    std::string expected;
  };
  // With a quarter done in 45 s, the other three quarters take 3 * 45 = 135 s, shown as 2:15. As
  // the columns shrink, the time so far goes first, then the phase, the estimate and at last the
  // "phi: ".
  const Case cases[] = {
      {"no estimate yet", rootprogress::root, 0.005, 0.7, 80, "phi: 0% computing the square root, 0:01"},
      {"an estimate", rootprogress::root, 0.25, 45, 80, "phi: 25% computing the square root, 0:45, about 2:15 left"},
      {"hours", rootprogress::check, 0.5, 4000, 80, "phi: 50% checking the root, 1:06:40, about 1:06:40 left"},
      {"done", rootprogress::writing, 1.0, 10, 80, "phi: 100% writing, 0:10"},
      {"no room for the time so far", rootprogress::root, 0.25, 45, 55, "phi: 25% computing the square root, about 2:15 left"},
      {"no room for the phase", rootprogress::root, 0.25, 45, 40, "phi: 25%, about 2:15 left"},
      {"no room for the estimate", rootprogress::root, 0.25, 45, 25, "phi: 25%"},
      {"the phase without an estimate", rootprogress::check, 0.005, 0.7, 30, "phi: 0% checking the root"},
      {"the percentage alone", rootprogress::root, 0.25, 45, 8, "25%"},
      {"no room at all", rootprogress::root, 0.25, 45, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = progresstext(c.phase, c.share, c.elapsed, c.columns);
    EXPECT_EQ(text, c.expected);
    // Strictly less, so one column stays free: "phi: 25%" has 8 characters and does not fit in 8
    // columns, nor does "25%" in 3.
    EXPECT_LT(text.size(), static_cast<std::size_t>(c.columns));
  }
}

TEST(ProgressLine, TerminalsThatEraseToTheEndOfALine) {
  struct Case {
    const char* name;
    const char* term;
    bool erases;
  };
  // A null term stands for a variable that is not set, and must be accepted like an empty one.
  const Case cases[] = {{"xterm", "xterm-256color", true}, {"dumb", "dumb", false}, {"unset", nullptr, false},
                        {"empty", "", false}};
  for (const Case& c : cases) EXPECT_EQ(termerases(c.term), c.erases) << c.name;
}

}  // namespace
