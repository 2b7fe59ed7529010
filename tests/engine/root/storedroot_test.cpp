// Phi past memory: Newton's long steps, the root's check and the listing on numbers stored in
// scratch files, in a memory small enough that the longest steps and the check are stored and
// their products go in pieces, against GMP's listing.
#include "engine/root/storedroot.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/limbs_support.h"
#include "engine/root/rootdigits.h"
#include "test_support.h"

namespace {

// phi's listing as writephi writes it, in pieces of 100,000 characters.
std::string listingof(const phidigits& phi) {
  std::string text(philength(phi), '\0');
  for (std::uint64_t at = 0; at < text.size(); at += 100000) {
    writephi(phi, at, static_cast<std::size_t>(std::min<std::uint64_t>(100000, text.size() - at)), &text[at]);
  }
  return text;
}

TEST(StoredRoot, ListingsAgainstGmp) {
  // In 1 MiB: at 1,000,001 places the steps from 13,159 limbs on and the check are stored, their
  // longer products in pieces; at 40,001, a count whose lowest limb is short by eighteen places,
  // the check alone.
  for (const enginesetup& setup : enginesetups()) {
    const EngineInUse engine(setup);
    for (const std::int64_t places : {std::int64_t{1000001}, std::int64_t{40001}}) {
      SCOPED_TRACE(setup.name() + ", " + std::to_string(places) + " places");
      const StoredWork stored(minstoredmemory);
      rootoptions options;
      options.stored = &stored.work();
      phidigits phi;
      const std::uint64_t written = scratchmoved().written;
      ASSERT_EQ(computephi(places, phi, options), rootoutcome::proven);
      // 5y and the root's square at the least; at the longer count two steps too, each its
      // square, error, product and next y, and the pieces of each.
      const std::uint64_t k = static_cast<std::uint64_t>(places / 19);
      EXPECT_GT(scratchmoved().written - written, 8 * (places > 100000 ? 20 : 3) * k);
      EXPECT_EQ(phi.limbs.size(), 0u);
      ASSERT_EQ(phi.stored.length, static_cast<std::uint64_t>((places + 18) / 19 + 1));
      EXPECT_TRUE(listingof(phi) == gmplisting(places));
    }
  }
}

TEST(StoredRoot, AFaultIsNoListing) {
  const StoredWork stored(minstoredmemory);
  for (const rootfaults faults : {rootfaults{true, false}, rootfaults{false, true}}) {
    rootoptions options;
    options.stored = &stored.work();
    options.faults = faults;
    phidigits phi;
    EXPECT_EQ(computephi(100000, phi, options), faults.boundary ? rootoutcome::boundary : rootoutcome::failed);
    EXPECT_FALSE(phiholds(phi));
  }
}

TEST(StoredRoot, ScratchModelCoversEveryStage) {
  // At least the check's root, its wrapped square and its half's whole square, and no more than
  // about seven times the root's length.
  for (const std::size_t k : {std::size_t{15790}, std::size_t{1} << 24, std::size_t{2631578948}}) {
    for (const std::uint64_t memory : {minstoredmemory, std::uint64_t{2} << 30}) {
      const std::uint64_t bytes = phistoredbytes(k, memory);
      EXPECT_GE(bytes, 8 * (3 * k + 4)) << k;
      EXPECT_LE(bytes, 8 * (7 * k + 100)) << k;
    }
  }
}

}  // namespace
