/*
 * Checks the computation of phi's decimals through the digits of the square root of 5, using
 * working numbers that all runs share. Each run resets that shared state, sets DecPlace, prepares
 * the remainder and extracts the root; phifinalize then turns the root into phi for philisting.
 * Listings are compared with a stored fixture, and the two extraction routines with each other.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "described/phi.h"
#include "test_support.h"

namespace {

class PhiEngine : public ::testing::Test {
 protected:
  void SetUp() override { resetworkingset(); }
  void TearDown() override { resetworkingset(); }

  // Runs one computation of the given number of places through the given extraction.
  static void run(int places, void (*extract)() = calc) {
    resetworkingset();
    startroot();
    DecPlace = places;
    startremainder();
    extract();
  }

  static std::string listing(int places) {
    run(places);
    phifinalize();
    return philisting();
  }

  // Returns a copy, because the next run overwrites ans.
  static std::vector<int> rootcells() { return std::vector<int>(ans.digit, ans.digit + ans.len); }
};

TEST_F(PhiEngine, ListingIsPhiTruncated) {
  const int counts[] = {-5, 0, 1, 2, 3, 4, 10, 60, digitlooplimit, digitlooplimit + 1, 3000, 20000};
  for (int places : counts) EXPECT_EQ(listing(places), fixtureprefix(places)) << places << " places";
  EXPECT_EQ(listing(60), "1.618033988749894848204586834365638117720309179805762862135448");
  // Phi goes on 1.618, so rounding would give 1.62 here.
  EXPECT_EQ(listing(2), "1.61");
  EXPECT_EQ(listing(0), "1");
}

TEST_F(PhiEngine, FirstStepFromTheStartState) {
  run(1, calcbydigits);
  // Taking 2 * 2 from 5 leaves 1, carried on as 100; 42 * 2 = 84 fits, so the next root digit is
  // 2, and the remaining 16 is carried on as 1600.
  EXPECT_EQ(text(ans), "22");
  EXPECT_EQ(text(divi), "1600");
  EXPECT_EQ(text(buff), "84");    // 42 * 2, the amount taken from 100
  EXPECT_EQ(text(buff2), "129");  // 43 * 3, the first trial product not below 100
}

TEST_F(PhiEngine, NumbersHaveTheirStatedLengthsAfterARun) {
  for (auto extract : {calcbydigits, calcbyroot}) {
    for (int places : {0, 4, 60, 3000}) {
      run(places, extract);
      phifinalize();
      EXPECT_EQ(ans.len, places + 1) << places;
      EXPECT_EQ(phi.len, places + 1) << places;
      EXPECT_GE(divi.len, 1) << places;
      // The remainder is at most twice the root, below 10^(places + 1), and two more zeros are
      // appended: 1600 after one place fills all four cells allowed.
      EXPECT_LE(divi.len, places + 3) << places;
      EXPECT_EQ(phi.digit[places], 1) << places;
    }
  }
}

TEST_F(PhiEngine, WholeRootEqualsDigitLoopCellForCell) {
  std::vector<int> counts;
  for (int places = -2; places <= 400; ++places) counts.push_back(places);
  for (int places : {digitlooplimit - 1, digitlooplimit, digitlooplimit + 1, 2500, 4001}) counts.push_back(places);
  for (int places : counts) {
    run(places, calcbydigits);
    const std::vector<int> bydigits = rootcells();
    run(places, calcbyroot);
    ASSERT_EQ(rootcells(), bydigits) << places << " places";
  }
}

TEST_F(PhiEngine, CapacityListingExtendsEverySmallerOne) {
  const std::string full = listing(maxdecplace);
  // The two extra characters are the leading 1 and the decimal point.
  ASSERT_EQ(full.size(), static_cast<std::size_t>(maxdecplace) + 2);
  EXPECT_EQ(full.substr(0, fixturelisting().size()), fixturelisting());
  for (int places : {digitlooplimit + 7, 123457, maxdecplace - 1}) {
    EXPECT_EQ(listing(places), full.substr(0, static_cast<std::size_t>(places) + 2)) << places;
  }
}

}  // namespace
