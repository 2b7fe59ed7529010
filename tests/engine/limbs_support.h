// Helpers shared by the engine's tests: decimal numbers of limbs to and from GMP's integers and
// text, numbers made to a pattern, the seed of a run's random numbers, and stored work.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/numbers/decimal.h"
#include "engine/stored/storednumbers.h"
#include "test_support.h"

using limbs = std::vector<declimb>;

// The decimal text of u, without leading zeros ("0" for zero).
std::string textof(const limbs& u);

// u as a GMP integer.
void togmp(mpz_t value, const limbs& u);

// The decimal text of a GMP integer.
std::string gmptext(const mpz_t value);

// The n limbs of a number below 10^(19 n) from its decimal text.
limbs limbsoftext(const std::string& text, std::size_t n);

// What a number of the test is made of.
enum class kind { random, nines, sparse };

// A number of n limbs of kind k, its top limb not zero.

limbs makenumber(std::size_t n, kind k, std::mt19937_64& random);

// u * v by GMP as text.
std::string gmpproduct(const limbs& u, const limbs& v);

// The seed of this run's random numbers, drawn once, for the traces that let a failure be run again.

std::uint64_t seed();

// u in a new stored number of work's.
storednumber storedof(const limbs& u, const storedwork& work);

// The limbs of s.
limbs limbsof(storedspan s);

// Stored work (see storednumbers.h) in a fresh folder of the test's own, its memory bytes.
class StoredWork {
 public:
  explicit StoredWork(std::uint64_t memory);
  ~StoredWork();
  StoredWork(const StoredWork&) = delete;
  StoredWork& operator=(const StoredWork&) = delete;
  const storedwork& work() const { return work_; }

 private:
  ScratchFolder dir_;
  int fd_;
  storedwork work_;
};
