/*
 * Helpers for the engine's tests: they convert numbers held as base 10^19 limbs, lowest first, to
 * and from decimal text, GMP integers and stored numbers. Text is the common form, so a product
 * can be compared with GMP's without sharing arithmetic with the engine. The rest makes operands,
 * a seed and a scratch directory for stored work.
 */
#include "engine/limbs_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

// The decimal text of u, without leading zeros ("0" for zero).
std::string textof(const limbs& u) {
  std::string text(u.size() * decdigits, '0');
  decwrite(&text[0], u.data(), u.size());
  const std::size_t first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

// u as a GMP integer.
void togmp(mpz_t value, const limbs& u) { mpz_set_str(value, textof(u).c_str(), 10); }

// The decimal text of a GMP integer.
std::string gmptext(const mpz_t value) {
  // mpz_sizeinbase leaves out the sign and the terminating null, hence the 2 extra characters; the
  // resize below cuts off what was not used.
  std::string text(mpz_sizeinbase(value, 10) + 2, '\0');
  mpz_get_str(&text[0], 10, value);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Cuts the text into groups of 19 digits from its end, so 20 digits give one full limb and a
// second holding the first digit. Missing limbs stay 0, and digits beyond n limbs are dropped.
limbs limbsoftext(const std::string& text, std::size_t n) {
  limbs u(n, 0);
  std::size_t end = text.size();
  for (std::size_t i = 0; i < n && end > 0; ++i) {
    const std::size_t begin = end > 19 ? end - 19 : 0;
    u[i] = std::stoull(text.substr(begin, end - begin));
    end = begin;
  }
  return u;
}

limbs makenumber(std::size_t n, kind k, std::mt19937_64& random) {
  limbs u(n);
  for (declimb& limb : u) {
    switch (k) {
      case kind::random:
        limb = random() % decbase;
        break;
      case kind::nines:
        limb = decbase - 1;
        break;
      case kind::sparse:
        limb = random() % 8 == 0 ? random() % decbase : 0;
        break;
    }
  }
  // A nonzero top limb makes the number truly n limbs long; n must be at least 1.
  if (u.back() == 0) u.back() = 1;
  return u;
}

// u * v by GMP as text.
std::string gmpproduct(const limbs& u, const limbs& v) {
  mpz_t a, b;
  mpz_inits(a, b, nullptr);
  togmp(a, u);
  togmp(b, v);
  mpz_mul(a, a, b);
  std::string text = gmptext(a);
  mpz_clears(a, b, nullptr);
  return text;
}

std::uint64_t seed() {
  // Drawn once per process, so every caller gets the same seed.
  static const std::uint64_t chosen = std::random_device{}();
  return chosen;
}

storednumber storedof(const limbs& u, const storedwork& work) {
  storednumber s = makestored(work, u.size());
  storedwrite(spanof(s), u.data());
  return s;
}

limbs limbsof(storedspan s) {
  limbs u(s.length);
  storedread(s, u.data());
  return u;
}

StoredWork::StoredWork(std::uint64_t memory) : fd_(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY)) {
  work_ = {fd_, dir_.path(), memory, {}};
}

// The body runs before the members are destroyed, so the descriptor is closed while dir_ still
// exists.
StoredWork::~StoredWork() { ::close(fd_); }
