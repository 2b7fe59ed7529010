// Phi's listing and the root digits of the decimal engine against GMP's exact integer square root and
// decimal conversion, on every form of the transform's kernels, and the fallbacks to the exact path.
#include "engine/root/rootdigits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/product/products.h"
#include "engine/testhooks.h"
#include "test_support.h"

namespace {

// Phi's listing for places by the engine, written in pieces of varied sizes that begin and end
// within limbs and within the leading "1.", and how its root came out.
std::string engine(std::int64_t places, rootoutcome& outcome, const rootfaults& faults = {}) {
  rootoptions options;
  options.faults = faults;
  phidigits phi;
  outcome = computephi(places, phi, options);
  const std::uint64_t length = philength(phi);
  std::string text(static_cast<std::size_t>(length), '?');
  const std::size_t sizes[] = {1, 2, 7, 19, 20, 38, 1000, 65536};
  std::size_t piece = 0;
  for (std::uint64_t at = 0; at < length; ++piece) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(sizes[piece % 8], length - at));
    writephi(phi, at, count, &text[static_cast<std::size_t>(at)]);
    at += count;
  }
  return text;
}

// The same listing from GMP's exact root.
std::string exact(std::int64_t places) {
  std::string text(static_cast<std::size_t>(places) + 3, '?');
  sqrt5digitsexact(places, &text[1]);
  phifromroot(places, &text[0]);
  text.resize(places == 0 ? 1 : static_cast<std::size_t>(places) + 2);
  return text;
}

// The root digits the dialogue takes, as text, and how its root came out.
std::string cells(std::int64_t places, rootoutcome& outcome, const rootfaults& faults = {}) {
  std::vector<std::int32_t> digits(static_cast<std::size_t>(places) + 1, -1);
  rootoptions options;
  options.faults = faults;
  outcome = sqrt5cells(places, digits.data(), options);
  std::string text;
  for (std::int64_t i = places; i >= 0; --i) text += static_cast<char>('0' + digits[static_cast<std::size_t>(i)]);
  return text;
}

std::string exactroot(std::int64_t places) {
  std::string text(static_cast<std::size_t>(places) + 1, '?');
  sqrt5digitsexact(places, &text[0]);
  return text;
}

// The first position at which a and b differ, for a failure message.
std::string firstdifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "first difference at digit " + std::to_string(i) + " of " + std::to_string(a.size());
}

// The engine against the exact path at every count up to 3,000, on each of setups.
void everycountuptothreethousand(const std::vector<enginesetup>& setups) {
  for (const enginesetup& setup : setups) {
    const EngineInUse inuse(setup);
    for (std::int64_t places = 0; places <= 3000; ++places) {
      rootoutcome outcome = rootoutcome::failed;
      const std::string digits = engine(places, outcome);
      ASSERT_EQ(digits, exact(places)) << places << " places, " << setup.name();
      ASSERT_EQ(outcome, rootoutcome::proven) << places << " places, " << setup.name();
    }
  }
}

TEST(RootDigits, EveryCountUpToThreeThousand) {
  everycountuptothreethousand(enginesetups());
  if (HasFatalFailure()) return;
  for (std::int64_t places = 0; places <= 3000; ++places) {
    rootoutcome outcome = rootoutcome::failed;
    ASSERT_EQ(cells(places, outcome), exactroot(places)) << places << " places, as cells";
    ASSERT_EQ(outcome, rootoutcome::proven) << places << " places, as cells";
  }
}

// The products and squares that take the least memory, forced from short operands on: products
// and squares by halves, their primes recombined in turn, on three primes (long operands folded for
// each prime) and on four (folded as they are loaded), every count up to 3,000 on the portable
// kernels and the fastest, and random counts.
TEST(RootDigits, PrimesInTurnAndHalvesAgainstTheExactPath) {
  const struct {
    const char* name;
    std::size_t fourfrom;
  } ways[] = {{"three primes in turn", 0}, {"four primes in turn", 1}};
  const struct restore {
    ~restore() {
      usefourprimesfrom(0);
      usehalvesfrom(0);
    }
  } restoring;
  const unsigned seed = std::random_device{}();
  std::mt19937_64 random(seed);
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    usefourprimesfrom(way.fourfrom);
    usehalvesfrom(256);
    const std::vector<enginesetup> setups = enginesetups();
    everycountuptothreethousand({setups.front(), setups.back()});
    if (HasFatalFailure()) return;
    for (int i = 0; i < 4; ++i) {
      const std::int64_t places = std::uniform_int_distribution<std::int64_t>(3000, 400000)(random);
      const std::string expected = exact(places);
      rootoutcome outcome = rootoutcome::failed;
      const std::string digits = engine(places, outcome);
      EXPECT_TRUE(digits == expected) << places << " places (random seed " << seed << "): "
                                      << firstdifference(digits, expected);
      EXPECT_EQ(outcome, rootoutcome::proven) << places << " places";
    }
  }
}

// Past a longest transform lowered to 1024 (and to 4096, where the pieces' halves run by halves),
// the root's products, squares and check go in pieces: the listing against the exact path from 10^5
// places on, on the portable kernels on one thread and the fastest on eight, and a listing proven
// without computing phi, and one with a place changed not.
TEST(RootDigits, PiecesPastTheLongestTransformAgainstTheExactPath) {
  const struct restore {
    ~restore() {
      uselongesttransform(0);
      usehalvesfrom(0);
    }
  } restoring;
  const unsigned seed = std::random_device{}();
  std::mt19937_64 random(seed);
  const std::vector<enginesetup> setups = enginesetups();
  for (const std::size_t longest : {std::size_t{1024}, std::size_t{4096}}) {
    uselongesttransform(longest);
    usehalvesfrom(longest == 4096 ? 256 : 0);
    for (const std::int64_t places : {std::int64_t{100000}, std::int64_t{100001},
                                      std::uniform_int_distribution<std::int64_t>(20000, 400000)(random)}) {
      const std::string expected = exact(places);
      for (const enginesetup& setup : {setups.front(), setups.back()}) {
        const EngineInUse inuse(setup);
        SCOPED_TRACE(std::to_string(places) + " places, longest transform " + std::to_string(longest) + ", " +
                     setup.name() + " (random seed " + std::to_string(seed) + ")");
        rootoutcome outcome = rootoutcome::failed;
        const std::string digits = engine(places, outcome);
        EXPECT_TRUE(digits == expected) << firstdifference(digits, expected);
        EXPECT_EQ(outcome, rootoutcome::proven);
        std::string listing = expected;
        for (const bool changed : {false, true}) {
          if (changed) listing[listing.size() / 2] = listing[listing.size() / 2] == '7' ? '8' : '7';
          bigblock<declimb> r = philimbs(listing[0], places, [&](std::uint64_t at, std::size_t count, char* text) {
            std::copy_n(listing.data() + 2 + at, count, text);
            return true;
          });
          ASSERT_GT(r.size(), 0u);
          EXPECT_EQ(provephilimbs(r, places), !changed) << (changed ? "a place changed" : "the listing");
        }
      }
    }
  }
}

// Counts either side of the limbs' edges, of the transform's lengths (a wrapped square of k + 2
// limbs for a root of k limbs) and of the schoolbook threshold, powers of two, random counts, and
// the dialogue's capacity.
TEST(RootDigits, LargerCounts) {
  std::vector<std::int64_t> counts = {3999, 4000, 4001, 99999, 100000, 100001, 1000197};
  for (int power = 12; power <= 20; power += 2) {
    for (std::int64_t side : {-1, 0, 1}) counts.push_back((std::int64_t{1} << power) + side);
  }
  for (int power = 6; power <= 16; power += 2) {
    const std::int64_t edge = 19 * ((std::int64_t{1} << power) - 2);
    for (std::int64_t side : {-19, -1, 0, 1, 19}) counts.push_back(edge + side);
  }
  const unsigned seed = std::random_device{}();
  std::mt19937_64 random(seed);
  for (int i = 0; i < 4; ++i) counts.push_back(std::uniform_int_distribution<std::int64_t>(3000, 400000)(random));
  for (std::int64_t places : counts) {
    const std::string expected = exact(places);
    for (const enginesetup& setup : enginesetups()) {
      const EngineInUse inuse(setup);
      rootoutcome outcome = rootoutcome::failed;
      const std::string digits = engine(places, outcome);
      EXPECT_TRUE(digits == expected) << places << " places, " << setup.name() << " (random seed " << seed
                                      << "): " << firstdifference(digits, expected);
      EXPECT_EQ(outcome, rootoutcome::proven) << places << " places";
    }
  }
}

// The dialogue's capacity as cells, written in halves on two threads.
TEST(RootDigits, CellsAtTheDialoguesCapacity) {
  for (const enginesetup& setup : enginesetups()) {
    const EngineInUse inuse(setup);
    rootoutcome outcome = rootoutcome::failed;
    const std::string digits = cells(1000197, outcome);
    const std::string expected = exactroot(1000197);
    EXPECT_TRUE(digits == expected) << setup.name() << ": " << firstdifference(digits, expected);
    EXPECT_EQ(outcome, rootoutcome::proven) << setup.name();
  }
}

TEST(RootDigits, TenMillionPlaces) {
  const std::string expected = exact(10000000);
  for (const enginesetup& setup : enginesetups()) {
    const EngineInUse inuse(setup);
    rootoutcome outcome = rootoutcome::failed;
    const std::string digits = engine(10000000, outcome);
    EXPECT_TRUE(digits == expected) << setup.name() << ": " << firstdifference(digits, expected);
    EXPECT_EQ(outcome, rootoutcome::proven);
  }
}

// A last limb too close to call, and a root the check refuses, both end in the exact digits.
TEST(RootDigits, ForcedFaultsFallBackToTheExactPath) {
  struct Case {
    const char* name;
    rootfaults faults;
    rootoutcome outcome;
  };
  const Case cases[] = {
      {"boundary", {true, false}, rootoutcome::boundary},
      {"failed check", {false, true}, rootoutcome::failed},
  };
  for (const Case& c : cases) {
    for (std::int64_t places : {1, 50, 2000, 30001}) {
      rootoutcome outcome = rootoutcome::proven;
      const std::string digits = engine(places, outcome, c.faults);
      EXPECT_EQ(outcome, c.outcome) << c.name << ", " << places << " places";
      EXPECT_EQ(digits, exact(places)) << c.name << ", " << places << " places";
      outcome = rootoutcome::proven;
      EXPECT_EQ(cells(places, outcome, c.faults), exactroot(places)) << c.name << ", " << places << " places, as cells";
      EXPECT_EQ(outcome, c.outcome) << c.name << ", " << places << " places, as cells";
    }
  }
}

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
    std::string text = "?" + c.root;
    phifromroot(static_cast<std::int64_t>(c.root.size()) - 1, &text[0]);
    EXPECT_EQ(text.substr(0, c.phi.size()), c.phi) << c.name;
  }
}

}  // namespace
