#include "engine/stored/storednumbers.h"

#include <algorithm>
#include <cassert>

#include "engine/numbers/sharedpasses.h"
#include "system/memory/bigblocks.h"

storednumber makestored(const storedwork& work, std::uint64_t length) {
  return {std::make_unique<scratchfile>(work.folder, work.path), 0, length};
}

storedspan spanof(const storednumber& u) { return {u.file.get(), u.at, u.length}; }

storedspan partof(storedspan s, std::uint64_t from, std::uint64_t count) {
  assert(from + count <= s.length);
  return {s.file, s.at + from, count};
}

void storedread(storedspan u, declimb* to) {
  if (u.length > 0) u.file->read(u.at * sizeof(declimb), to, u.length * sizeof(declimb));
}

void storedwrite(storedspan w, const declimb* from) {
  if (w.length > 0) w.file->write(w.at * sizeof(declimb), from, w.length * sizeof(declimb));
}

std::size_t storedpiece(const storedwork& work) {
  assert(work.memorybytes >= minstoredmemory);
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(std::uint64_t{1} << 20, work.memorybytes / 16 / sizeof(declimb)));
}

void storedzero(storedspan w, const storedwork& work) {
  const std::size_t piece = storedpiece(work);
  bigblock<declimb> zeros(static_cast<std::size_t>(std::min<std::uint64_t>(piece, w.length)));
  deczeroshared(zeros.data(), zeros.size());
  for (std::uint64_t at = 0; at < w.length; at += piece) {
    storedwrite(partof(w, at, std::min<std::uint64_t>(piece, w.length - at)), zeros.data());
  }
}

namespace {

// The pass w := u op v + carry of storedadd (add) or of a subtraction (less the borrow carry),
// carry or borrow passed on between pieces; past v's end only while the carry lasts where w is u.
declimb storedpass(storedspan w, storedspan u, storedspan v, bool add, const storedwork& work, declimb carry = 0) {
  assert(w.length == u.length && u.length >= v.length);
  const bool inplace = w.file == u.file && w.at == u.at;
  const std::size_t piece = storedpiece(work);
  bigblock<declimb> a(static_cast<std::size_t>(std::min<std::uint64_t>(piece, u.length)));
  bigblock<declimb> b(static_cast<std::size_t>(std::min<std::uint64_t>(piece, v.length)));
  std::uint64_t at = 0;
  while (at < v.length) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, v.length - at));
    storedread(partof(u, at, n), a.data());
    storedread(partof(v, at, n), b.data());
    // At most one of the two carries is 1: a sum that carried out leaves at most 10^(19 n) - 2.
    const declimb out =
        add ? decaddshared(a.data(), a.data(), n, b.data(), n) : decsubshared(a.data(), a.data(), n, b.data(), n);
    carry = out | (add ? decadd1(a.data(), a.data(), n, carry) : decsub1(a.data(), a.data(), n, carry));
    storedwrite(partof(w, at, n), a.data());
    at += n;
  }
  // The rest of u: a limb at a time at first, as the carry mostly ends in the first.
  for (std::size_t n = 1; at < u.length && (carry != 0 || !inplace); at += n, n = std::min(2 * n, piece)) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(inplace ? n : piece, u.length - at));
    storedread(partof(u, at, n), a.data());
    carry = add ? decadd1(a.data(), a.data(), n, carry) : decsub1(a.data(), a.data(), n, carry);
    storedwrite(partof(w, at, n), a.data());
  }
  return carry;
}

}  // namespace

declimb storedsum(declimb* s, storedspan u, storedspan v, const storedwork& work) {
  assert(u.length >= v.length);
  storedread(u, s);
  const std::size_t piece = storedpiece(work);
  bigblock<declimb> b(static_cast<std::size_t>(std::min<std::uint64_t>(piece, v.length)));
  declimb carry = 0;
  for (std::uint64_t at = 0; at < v.length; at += piece) {
    const auto c = static_cast<std::size_t>(std::min<std::uint64_t>(piece, v.length - at));
    storedread(partof(v, at, c), b.data());
    // At most one of the two carries is 1, as in storedpass.
    carry = decaddshared(s + at, s + at, c, b.data(), c) | decadd1(s + at, s + at, c, carry);
  }
  const auto rest = static_cast<std::size_t>(u.length - v.length);
  return decadd1(s + v.length, s + v.length, rest, carry);
}

declimb storedadd(storedspan w, storedspan u, storedspan v, const storedwork& work) {
  return storedpass(w, u, v, true, work);
}

declimb storedaddto(storedspan w, storedspan v, const storedwork& work) { return storedpass(w, w, v, true, work); }

declimb storedsub(storedspan w, storedspan u, storedspan v, const storedwork& work) {
  return storedpass(w, u, v, false, work);
}

declimb storedaddlimb(storedspan w, declimb c, const storedwork& work) {
  return storedpass(w, w, storedspan{}, true, work, c);
}

declimb storedsublimb(storedspan w, declimb c, const storedwork& work) {
  return storedpass(w, w, storedspan{}, false, work, c);
}

namespace {

// body(a, n) := the piece of u at [at, at + n) read into a, and written to w after it, each piece
// of storedpiece(work) limbs in turn from the lowest.
template <typename Body>
void eachpiece(storedspan w, storedspan u, const storedwork& work, const Body& body) {
  assert(w.length == u.length);
  const std::size_t piece = storedpiece(work);
  bigblock<declimb> a(static_cast<std::size_t>(std::min<std::uint64_t>(piece, u.length)));
  for (std::uint64_t at = 0; at < u.length;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, u.length - at));
    storedread(partof(u, at, n), a.data());
    body(a.data(), n);
    storedwrite(partof(w, at, n), a.data());
    at += n;
  }
}

}  // namespace

declimb storedmul1(storedspan w, storedspan u, declimb f, const storedwork& work) {
  declimb carry = 0;
  eachpiece(w, u, work, [&](declimb* a, std::size_t n) {
    const declimb out = decmul1shared(a, a, n, f);
    carry = out + decadd1(a, a, n, carry);
  });
  return carry;
}

void storednines(storedspan w, const storedwork& work) {
  eachpiece(w, w, work, [](declimb* a, std::size_t n) { decnineshared(a, a, n); });
}

namespace {

// The sign of u - v for u (len n) and v, v's limbs read where given and otherwise 0 but for its
// lowest, c: from the top limbs down, a limb at a time at first, as the top limbs mostly differ.
int comparefromtop(storedspan u, const storedspan* v, declimb c, const storedwork& work) {
  assert(v == nullptr || v->length == u.length);
  const std::size_t piece = storedpiece(work);
  bigblock<declimb> a(static_cast<std::size_t>(std::min<std::uint64_t>(piece, u.length)));
  bigblock<declimb> b(a.size());
  if (v == nullptr) deczeroshared(b.data(), b.size());
  std::uint64_t end = u.length;
  for (std::size_t n = 1; end > 0; n = std::min(2 * n, piece)) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, end));
    end -= count;
    storedread(partof(u, end, count), a.data());
    if (v != nullptr) storedread(partof(*v, end, count), b.data());
    if (v == nullptr && end == 0) b[0] = c;
    if (const int sign = deccmp(a.data(), b.data(), count)) return sign;
  }
  return 0;
}

}  // namespace

int storedcompare(storedspan u, storedspan v, const storedwork& work) { return comparefromtop(u, &v, 0, work); }

int storedcomparelimb(storedspan u, declimb c, const storedwork& work) {
  return comparefromtop(u, nullptr, c, work);
}

bool storedsame(storedspan u, storedspan v) { return u.file == v.file && u.at == v.at && u.length == v.length; }

declimb storedlimb(storedspan u, std::uint64_t i) {
  declimb limb = 0;
  storedread(partof(u, i, 1), &limb);
  return limb;
}
