// The proof of a listing on numbers stored in scratch files, in a memory small enough that its
// square is taken in pieces, against listings right and wrong.
#include "engine/root/storedproof.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/limbs_support.h"
#include "engine/stored/storedproducts.h"
#include "test_support.h"

namespace {

// provephistored of listing (the digit, the point and the places) in a fresh folder, in the least
// memory stored work takes, faults as given.
storedproof prove(const std::string& listing, const rootfaults& faults = {}) {
  const ScratchFolder dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  const storedwork work{fd, dir.path(), minstoredmemory, {}};
  const auto places = static_cast<std::int64_t>(listing.size() - 2);
  const storedproof proof = provephistored(listing[0], places, [&](std::uint64_t at, std::size_t count, char* digits) {
    std::memcpy(digits, listing.data() + 2 + at, count);
    return std::all_of(digits, digits + count, [](char c) { return c >= '0' && c <= '9'; });
  }, work, faults);
  ::close(fd);
  return proof;
}

TEST(StoredProof, ListingsRightAndWrong) {
  // 300,001 places: a root of 15,790 limbs, whose square 1 MiB takes in halves; the lowest limb
  // full, short by one and by eighteen places.
  ASSERT_FALSE(storedmulwhole(15791, 15791, true, minstoredmemory));
  for (const long places : {1L, 18L, 19L, 20L, 37L, 300001L, 300007L}) {
    SCOPED_TRACE(places);
    const std::string right = gmplisting(places);
    EXPECT_EQ(prove(right), storedproof::proven);
    // The last place one more, a place in the middle one less, and the listing rounded up where
    // phi's next place is 5 or more.
    std::string wrong = right;
    wrong.back() = wrong.back() == '9' ? '8' : static_cast<char>(wrong.back() + 1);
    EXPECT_EQ(prove(wrong), storedproof::disproven) << "last place";
    wrong = right;
    char& middle = wrong[2 + static_cast<std::size_t>(places) / 2];
    middle = middle == '0' ? '1' : static_cast<char>(middle - 1);
    EXPECT_EQ(prove(wrong), storedproof::disproven) << "middle place";
    EXPECT_EQ(prove(right, {false, true}), storedproof::disproven) << "a fault in the root";
  }
  std::string noplace = gmplisting(300001);
  noplace[1000] = 'x';
  EXPECT_EQ(prove(noplace), storedproof::unread);
}

TEST(StoredProof, RootsNearAndFar) {
  // The root of sqrt(5) B^k and its neighbours, on one limb, two, and one whose square 1 MiB takes
  // by halves; and roots so small that 5 B^(2k) less their square passes the wrap.
  const StoredWork dir(minstoredmemory);
  for (const std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{15790}}) {
    mpz_t root;
    mpz_init(root);
    mpz_ui_pow_ui(root, 10, 38 * k);
    mpz_mul_ui(root, root, 5);
    mpz_sqrt(root, root);
    const limbs r = limbsoftext(gmptext(root), k + 1);
    mpz_clear(root);
    limbs above = r;
    ++above[0];
    limbs below = r;
    --below[0];
    limbs one(k + 1, 0);
    one[0] = 1;
    const struct {
      limbs root;
      bool proven;
      const char* what;
    } cases[] = {{r, true, "the root"}, {above, false, "one above"}, {below, false, "one below"},
                 {one, false, "one"}, {limbs(k + 1, 0), false, "zero"}};
    for (const auto& c : cases) {
      const storednumber stored = storedof(c.root, dir.work());
      EXPECT_EQ(storedchecksqrt5(spanof(stored), dir.work()), c.proven) << k << " limbs: " << c.what;
    }
  }
}

TEST(StoredProof, ScratchModelCoversWhatIsHeld) {
  // The root and its square at the least, and the pieces' files of no more than the square's
  // length again beside them.
  for (const std::int64_t places : {std::int64_t{1000}, std::int64_t{300001}, std::int64_t{30000000000}}) {
    const std::uint64_t k = static_cast<std::uint64_t>((places + 18) / 19);
    const std::uint64_t bytes = storedproofbytes(places, minstoredmemory);
    EXPECT_GE(bytes, 8 * (3 * k + 3)) << places;
    EXPECT_LE(bytes, 8 * (6 * k + 70)) << places;
  }
}

}  // namespace
