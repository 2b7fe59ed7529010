// Products taken in turn with their transfers beside them, against GMP: squares, the shorter
// operand first, and a batch one of whose products does not fit beside the others (taken one by
// one); and a transfer that fails on the thread beside, which ends the batch with its fault.
#include "engine/stored/storedinturn.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/limbs_support.h"
#include "engine/stored/storedproducts.h"
#include "system/scratch/scratchfiles.h"

namespace {

TEST(StoredInTurn, ProductsAgainstGmp) {
  std::mt19937_64 random(seed());
  const StoredWork dir(minstoredmemory);
  struct shape {
    std::size_t n, m;
  };
  // 20,000 limbs fit 1 MiB alone but not beside another.
  ASSERT_TRUE(storedmulbeside(3000, 3000, false, minstoredmemory));
  ASSERT_FALSE(storedmulbeside(20000, 20000, true, minstoredmemory));
  const std::vector<shape> fitting{{3000, 3000}, {1000, 2500}, {2999, 0}, {1, 1}, {2000, 7}};
  std::vector<shape> mixed = fitting;
  mixed.push_back({20000, 0});
  for (const std::vector<shape>& batch : {fitting, mixed}) {
    SCOPED_TRACE("seed " + std::to_string(seed()) + ", " + std::to_string(batch.size()) + " products");
    std::vector<limbs> us, vs;
    std::vector<storednumber> stored, products;
    std::vector<storedfactors> factors;
    for (const shape& s : batch) {
      us.push_back(makenumber(s.n, kind::random, random));
      vs.push_back(s.m == 0 ? us.back() : makenumber(s.m, kind::nines, random));
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      stored.push_back(storedof(us[i], dir.work()));
      const storedspan u = spanof(stored.back());
      storedspan v = u;
      if (batch[i].m != 0) {
        stored.push_back(storedof(vs[i], dir.work()));
        v = spanof(stored.back());
      }
      products.push_back(makestored(dir.work(), u.length + v.length));
      factors.push_back({spanof(products.back()), u, v});
    }
    std::vector<std::size_t> told;
    storedmulinturn(factors, dir.work(), [&](std::size_t i) { told.push_back(i); });
    ASSERT_EQ(told.size(), batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
      EXPECT_EQ(told[i], i);
      EXPECT_EQ(textof(limbsof(spanof(products[i]))), gmpproduct(us[i], vs[i])) << "product " << i;
    }
  }
}

TEST(StoredInTurn, AFailedTransferEndsTheBatch) {
  std::mt19937_64 random(seed());
  const StoredWork dir(minstoredmemory);
  std::vector<storednumber> stored, products;
  std::vector<storedfactors> factors;
  for (int i = 0; i < 4; ++i) {
    stored.push_back(storedof(makenumber(3000, kind::random, random), dir.work()));
    products.push_back(makestored(dir.work(), 6000));
    factors.push_back({spanof(products.back()), spanof(stored.back()), spanof(stored.back())});
  }
  // The first operands are read here; the next ones, beside, fail.
  failscratchafter(3000 * sizeof(declimb) + 1);
  int told = 0;
  EXPECT_THROW(storedmulinturn(factors, dir.work(), [&](std::size_t) { ++told; }), scratchfault);
  failscratchafter(UINT64_MAX);
  EXPECT_EQ(told, 0);
}

}  // namespace
