// The fast root digits against GMP's exact integer square root and decimal conversion.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rootdigits.h"

namespace {

// The root digits of places by the fast engine, and whether it proved them itself.
std::string fast(std::int64_t places, int threads, bool& proved, int guardbits = 128) {
  // Room for places + 1 digits, the one before the point included, and one spare character that is
  // dropped before returning. The '?' fill makes a digit that was never written show up as a
  // difference.
  std::string text(static_cast<std::size_t>(places) + 2, '?');
  digitsink sink;
  // The sink points into text's own buffer, so text must not be resized until the digits are
  // written.
  sink.text = &text[0];
  rootoptions options;
  options.threads = threads;
  options.guardbits = guardbits;
  proved = sqrt5digits(places, sink, options);
  text.pop_back();
  return text;
}

// The buffer is laid out as in fast, so the two results can be compared as whole strings.
std::string exact(std::int64_t places) {
  std::string text(static_cast<std::size_t>(places) + 2, '?');
  digitsink sink;
  sink.text = &text[0];
  sqrt5digitsexact(places, sink);
  text.pop_back();
  return text;
}

// The first position at which a and b differ, for a failure message.
std::string firstdifference(const std::string& a, const std::string& b) {
  // Where one string is the start of the other, i stops at the shorter length.
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "first difference at digit " + std::to_string(i) + " of " + std::to_string(a.size());
}

TEST(RootDigits, EveryCountUpToThreeThousand) {
  for (int threads : {1, 2}) {
    for (std::int64_t places = 0; places <= 3000; ++places) {
      bool proved = false;
      const std::string digits = fast(places, threads, proved);
      const std::string expected = exact(places);
      ASSERT_EQ(digits, expected) << places << " places, " << threads << " threads";
      ASSERT_TRUE(proved) << places << " places, " << threads << " threads";
    }
  }
}

TEST(RootDigits, LargerCountsOnOneAndTwoThreads) {
  std::vector<std::int64_t> counts = {1999, 2000, 2001, 4000, 4001, 8001, 99999, 100000, 100001, 1000197};
  // Powers 12, 14, 16, 18 and 20, each with its two neighbours: 4095, 4096, 4097 and so on up to
  // 1048577.
  for (int power = 12; power <= 20; power += 2) {
    for (std::int64_t side : {-1, 0, 1}) counts.push_back((std::int64_t{1} << power) + side);
  }
  // A new seed on each run; the failure message prints it so that the same counts can be drawn
  // again.
  const unsigned seed = std::random_device{}();
  std::mt19937_64 random(seed);
  for (int i = 0; i < 4; ++i) counts.push_back(std::uniform_int_distribution<std::int64_t>(3000, 400000)(random));
  for (std::int64_t places : counts) {
    const std::string expected = exact(places);
    for (int threads : {1, 2}) {
      bool proved = false;
      const std::string digits = fast(places, threads, proved);
      // Compared inside EXPECT_TRUE so that a failure reports the first differing position, not
      // two strings of up to a million digits.
      EXPECT_TRUE(digits == expected) << places << " places, " << threads << " threads (random seed " << seed
                                      << "): " << firstdifference(digits, expected);
      EXPECT_TRUE(proved) << places << " places, " << threads << " threads";
    }
  }
}

TEST(RootDigits, TenMillionPlaces) {
  const std::string expected = exact(10000000);
  for (int threads : {1, 2}) {
    bool proved = false;
    const std::string digits = fast(10000000, threads, proved);
    EXPECT_TRUE(digits == expected) << threads << " threads: " << firstdifference(digits, expected);
    EXPECT_TRUE(proved);
  }
}

// With too few guard bits every boundary test fails, and the digits come from the exact path.
TEST(RootDigits, UnsureBoundaryFallsBackToTheExactPath) {
  for (std::int64_t places : {1, 50, 2000, 30001}) {
    for (int threads : {1, 2}) {
      // Starts as true, so the false expected below can only come from the call.
      bool proved = true;
      const std::string digits = fast(places, threads, proved, 8);
      EXPECT_FALSE(proved) << places << " places";
      EXPECT_EQ(digits, exact(places)) << places << " places";
    }
  }
}

// Phi is (1 + root) / 2, cut off and not rounded: 2.23 gives 3.23 / 2 = 1.615, so 1.61.
TEST(RootDigits, PhiFromRootHalvesInPlace) {
  struct Case {
    const char* name;
    std::string root;  // the root digits, at text[1 ..]
    std::string phi;
  };
  const Case cases[] = {
      {"no places", "2", "1"},
      {"one place", "22", "1.6"},
      {"two places, truncated", "223", "1.61"},
      {"ten places", "22360679774", "1.6180339887"},
  };
  for (const Case& c : cases) {
    // The '?' is the character before the root's digits; phi starts there, which makes room for
    // its point: "?22" becomes "1.6".
    std::string text = "?" + c.root;
    phifromroot(static_cast<std::int64_t>(c.root.size()) - 1, &text[0]);
    // Only phi's own length is compared, since with no places the text is one character longer
    // than "1".
    EXPECT_EQ(text.substr(0, c.phi.size()), c.phi) << c.name;
  }
}

}  // namespace
