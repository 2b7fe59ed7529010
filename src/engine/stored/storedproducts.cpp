#include "engine/stored/storedproducts.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <tuple>
#include <vector>

#include "engine/numbers/sharedpasses.h"
#include "engine/product/products.h"
#include "engine/stored/storedinturn.h"
#include "engine/stored/storedpoints.h"
#include "system/memory/bigblocks.h"

namespace {

bool pointsinuse = true;  // see usepointsproducts

// The halvesfrom with which u (len n) * v (len m) is taken in memory whole within bytes: the
// sizes' own choice (halvesfromnow), or else the longest of a few below it that fits, with which
// more of the product goes by halves (about 3.3 to 4.5 words a limb against 7 to 11, at 1.15 to
// 1.8 times the time: a level of pieces fewer costs less); 0 where none fits. Measure: the
// footprints and times of decproduct for 3, 9 and 26 million limbs at each.
std::size_t halvesfitting(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t bytes) {
  // No product beyond what memory can hold at all is asked of the model.
  const std::uint64_t words = bytes / sizeof(declimb);
  if (n + m > words) return 0;
  for (const std::size_t halvesfrom : {halvesfromnow(), std::size_t{1} << 26, std::size_t{1} << 24,
                                       std::size_t{1} << 22, std::size_t{1} << 20}) {
    const productwords product =
        productfootprint(static_cast<std::size_t>(n), static_cast<std::size_t>(m), square, halvesfrom);
    if (n + (square ? 0 : m) + product.held + product.beside <= words) return halvesfrom;
  }
  return 0;
}

// The limbs beside a product of u (len n) * v (len m) in memory that storedmulinturn takes: the
// next one's operands and the one before's result, of no more limbs than its own.
std::uint64_t besidelimbs(std::uint64_t n, std::uint64_t m, bool square) { return n + (square ? 0 : m) + n + m; }

// Whether u (len n) * v (len m) fits bytes whole with the limbs beside it, taken as it would be
// alone (a product taken more by halves for the room is slower than the transfers it hides).
bool besidefitting(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t bytes) {
  const std::uint64_t beside = besidelimbs(n, m, square) * sizeof(declimb);
  const std::size_t halvesfrom = halvesfitting(n, m, square, bytes);
  return halvesfrom != 0 && beside < bytes && halvesfitting(n, m, square, bytes - beside) == halvesfrom;
}

// w := u (len n) * v (len m), read into memory and taken there whole, by halves from halvesfrom.
void productinmemory(storedspan w, storedspan u, storedspan v, bool square, std::size_t halvesfrom) {
  bigblock<declimb> a(static_cast<std::size_t>(u.length));
  storedread(u, a.data());
  bigblock<declimb> b(square ? 0 : static_cast<std::size_t>(v.length));
  if (!square) storedread(v, b.data());
  const bigblock<declimb> product =
      decproduct(a.data(), a.size(), square ? a.data() : b.data(), static_cast<std::size_t>(v.length), halvesfrom);
  storedwrite(w, product.data());
}

// Tells work's leafdone of a product of n and m limbs taken in memory.
void leaf(const storedwork& work, std::uint64_t n, std::uint64_t m) {
  if (work.leafdone) work.leafdone(n + m);
}

// Where u (len n, n >= m) is split for Karatsuba's halves: at h = ceil(n / 2), when v (len m) is
// longer than h; into parts otherwise.
std::uint64_t halfof(std::uint64_t n) { return (n + 1) / 2; }

// The length of u's parts for u (len n) * v (len m), n >= 2h >= m: the longest of n / 2^j, rounded
// up, that fits memory beside v, and never shorter than v.
std::uint64_t partlength(std::uint64_t n, std::uint64_t m, std::uint64_t bytes) {
  std::uint64_t part = n;
  while (part > m && halvesfitting(part, m, false, bytes) == 0) part = std::max(m, halfof(part));
  return part;
}

// w := u (len n) * v (len m), n >= 2h >= m, by the parts of u (see partlength), each times v: one
// that fits memory is taken there and laid on w, its lowest m limbs added to the top of the part
// before it; a longer one in pieces beside w, added into it.
void partsproduct(storedspan w, storedspan u, storedspan v, std::uint64_t bytes, const storedwork& work) {
  const std::uint64_t n = u.length;
  const std::uint64_t m = v.length;
  const std::uint64_t part = partlength(n, m, bytes);
  if (const std::size_t halvesfrom = halvesfitting(part, m, false, bytes)) {
    bigblock<declimb> b(static_cast<std::size_t>(m));
    storedread(v, b.data());
    for (std::uint64_t at = 0; at < n; at += part) {
      const auto c = static_cast<std::size_t>(std::min(part, n - at));
      bigblock<declimb> a(c);
      storedread(partof(u, at, c), a.data());
      bigblock<declimb> product = decproduct(a.data(), c, b.data(), b.size(), halvesfrom);
      leaf(work, c, m);
      a = bigblock<declimb>();
      if (at > 0) {
        const storedspan below = partof(w, at, m);
        bigblock<declimb> top(b.size());
        storedread(below, top.data());
        assertnocarry(decaddshared(product.data(), product.data(), c + b.size(), top.data(), top.size()));
      }
      storedwrite(partof(w, at, c + m), product.data());
    }
    return;
  }
  storedzero(w, work);
  storednumber t = makestored(work, std::min(part, n) + m);
  for (std::uint64_t at = 0; at < n; at += part) {
    const std::uint64_t c = std::min(part, n - at);
    const storedspan p = partof(spanof(t), 0, c + m);
    storedmul(p, partof(u, at, c), v, work);
    assertnocarry(storedaddto(partof(w, at, n + m - at), p, work));
  }
}

// z1 of Karatsuba's halves (see storedmul), stored or in memory.
struct middlesource {
  storedspan stored;
  const declimb* memory = nullptr;  // where not stored
  // to := limbs [at, at + n) of z1.
  void read(std::uint64_t at, std::size_t n, declimb* to) const {
    if (memory != nullptr) {
      std::copy(memory + at, memory + at + n, to);
    } else {
      storedread(partof(stored, at, n), to);
    }
  }
};

// x (len n) := x + plus - less - less2 + carry, carry in [-2, 1]; returns the carry out, in [-2, 1]
// as the sum lies in (-2 10^(19 n) - 2, 2 10^(19 n)).
int joinquarter(declimb* x, const declimb* plus, const declimb* less, const declimb* less2, std::size_t n,
                int carry) {
  int out = static_cast<int>(decaddshared(x, x, n, plus, n));
  out -= static_cast<int>(decsubshared(x, x, n, less, n));
  out -= static_cast<int>(decsubshared(x, x, n, less2, n));
  const auto c = static_cast<declimb>(carry < 0 ? -carry : carry);
  return out + (carry < 0 ? -static_cast<int>(decsub1(x, x, n, c)) : static_cast<int>(decadd1(x, x, n, c)));
}

// w := w + (z1 - z0 - z2) B^h, where w (len l, 3h <= l <= 4h) holds z0 (len 2h) and z2 above it,
// and z1 (len 2h + 2) is below B^(l - h). With w's quarters A0 to A3 of h limbs (A3 of l - 3h) and
// z1's Z0 and Z1 of h limbs and Z2 above them, the sum is A0 + (A1 + Z0 - A0 - A2) B^h + (A2 + Z1 -
// A1 - A3) B^(2h) + (A3 + Z2) B^(3h): the two middle quarters in one pass over the four, each limb
// read before it is written, each quarter with a carry of its own, which then goes into the
// quarters above, as Z2 does. Its pieces' six buffers take half a piece each.
void joinmiddle(storedspan w, std::uint64_t h, const middlesource& z1, const storedwork& work) {
  assert(w.length >= 3 * h && w.length <= 4 * h);
  const std::uint64_t rest = w.length - 3 * h;
  const std::size_t piece = std::max<std::size_t>(1, storedpiece(work) / 2);
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, h));
  bigblock<declimb> a0(size), a1(size), a2(size), a3(size), z0(size), zh(size);
  int carry1 = 0;
  int carry2 = 0;
  for (std::uint64_t at = 0; at < h; at += piece) {
    const auto c = static_cast<std::size_t>(std::min<std::uint64_t>(piece, h - at));
    storedread(partof(w, at, c), a0.data());
    storedread(partof(w, h + at, c), a1.data());
    storedread(partof(w, 2 * h + at, c), a2.data());
    const auto within = static_cast<std::size_t>(at < rest ? std::min<std::uint64_t>(c, rest - at) : 0);
    if (within > 0) storedread(partof(w, 3 * h + at, within), a3.data());
    deczeroshared(a3.data() + within, c - within);
    z1.read(at, c, z0.data());
    z1.read(h + at, c, zh.data());
    carry1 = joinquarter(z0.data(), a1.data(), a0.data(), a2.data(), c, carry1);
    carry2 = joinquarter(zh.data(), a2.data(), a1.data(), a3.data(), c, carry2);
    storedwrite(partof(w, h + at, c), z0.data());
    storedwrite(partof(w, 2 * h + at, c), zh.data());
  }
  // Z2 has min(2, l - 3h) limbs below B^(l - h). The sum fits w: the carries out of the top add up
  // to 0 (one quarter's borrow may come back as the other's carry).
  const auto toplength = static_cast<std::size_t>(std::min<std::uint64_t>(2, rest));
  declimb top[2] = {0, 0};
  z1.read(2 * h, toplength, top);
  const auto addsigned = [&work](storedspan s, int c) {
    const auto magnitude = static_cast<declimb>(c < 0 ? -c : c);
    return c < 0 ? -static_cast<int>(storedsublimb(s, magnitude, work))
                 : static_cast<int>(storedaddlimb(s, magnitude, work));
  };
  const storedspan above = partof(w, 3 * h, rest);
  int net = 0;
  for (std::size_t i = 0; i < toplength; ++i) {
    net += static_cast<int>(storedaddlimb(partof(above, i, rest - i), top[i], work));
  }
  net += addsigned(above, carry2);
  net += addsigned(partof(w, 2 * h, w.length - 2 * h), carry1);
  assert(net == 0);
  static_cast<void>(net);
}

// The middle of Karatsuba's halves (see storedmul) where z1 fits memory, u0 v0 and u1 v1 in w:
// the sums read into memory, z1 taken there and joined to w, so that neither goes to a file.
void middleinmemory(storedspan w, storedspan u, storedspan v, bool square, std::size_t halvesfrom,
                    const storedwork& work) {
  const std::uint64_t n = u.length;
  const std::uint64_t m = v.length;
  const std::uint64_t h = halfof(n);
  bigblock<declimb> z1;
  {
    bigblock<declimb> su(static_cast<std::size_t>(h + 1));
    su[h] = storedsum(su.data(), partof(u, 0, h), partof(u, h, n - h), work);
    bigblock<declimb> sv(square ? 0 : static_cast<std::size_t>(h + 1));
    if (!square) sv[h] = storedsum(sv.data(), partof(v, 0, h), partof(v, h, m - h), work);
    z1 = decproduct(su.data(), su.size(), square ? su.data() : sv.data(), su.size(), halvesfrom);
  }
  leaf(work, h + 1, h + 1);
  joinmiddle(w, h, middlesource{{}, z1.data()}, work);
}

// The pieces with which u (len n) * v (len m), n >= m > ceil(n / 2), is taken at points (see
// storedpoints.h), or 0 for Karatsuba's halves: halves where their middle product fits memory (three
// products of half the length, the least work), else the fewest pieces whose values' products fit,
// else the most that v's length allows (their products taken in pieces again); halves where v is
// too short for three.
int pointsfor(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t bytes) {
  const std::uint64_t h = halfof(n);
  if (!pointsinuse || halvesfitting(h + 1, h + 1, square, bytes) != 0) return 0;
  int most = 0;
  int fitting = 0;
  for (int k = leastpoints; k <= mostpoints; ++k) {
    if (!pointsfit(n, m, k)) continue;
    most = k;
    const std::uint64_t q = pointspiece(n, k) + 1;
    // The fewest whose products are taken in turn with their transfers beside them.
    if (besidefitting(q, q, square, bytes)) return k;
    if (fitting == 0 && halvesfitting(q, q, square, bytes) != 0) fitting = k;
  }
  return fitting != 0 ? fitting : most;
}

// The memory of storedmul's products in memory, given memorybytes: the passes' buffers aside.
std::uint64_t productbytes(std::uint64_t memorybytes) {
  const storedwork work{-1, "", memorybytes, {}};
  return memorybytes - 3 * storedpiece(work) * sizeof(declimb);
}

}  // namespace

void usepointsproducts(bool use) { pointsinuse = use; }

bool storedmulbeside(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t memorybytes) {
  return besidefitting(std::max(n, m), std::min(n, m), square, productbytes(memorybytes));
}

std::size_t storedhalvesfrom(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t memorybytes) {
  return halvesfitting(std::max(n, m), std::min(n, m), square, productbytes(memorybytes));
}

bool storedmulwhole(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t memorybytes) {
  return storedhalvesfrom(n, m, square, memorybytes) != 0;
}

void storedmul(storedspan w, storedspan u, storedspan v, const storedwork& work) {
  const bool square = storedsame(u, v);
  if (u.length < v.length) std::swap(u, v);
  const std::uint64_t n = u.length;
  const std::uint64_t m = v.length;
  assert(m >= 1 && w.length == n + m);
  const std::uint64_t bytes = productbytes(work.memorybytes);
  if (const std::size_t halvesfrom = halvesfitting(n, m, square, bytes)) {
    productinmemory(w, u, v, square, halvesfrom);
    leaf(work, n, m);
    return;
  }
  const std::uint64_t h = halfof(n);
  if (m <= h) {
    partsproduct(w, u, v, bytes, work);
    return;
  }
  if (const int k = pointsfor(n, m, square, bytes)) {
    pointsproduct(w, u, v, k, work);
    return;
  }
  // Karatsuba's halves, as longproducts takes them: z1 = (u0 + u1)(v0 + v1) - u0 v0 - u1 v1, below
  // 2 B^n, added to u0 v0 + u1 v1 B^(2h) at B^h; u0 v0 and u1 v1 first, in w, so that their pieces'
  // files and z1's are not held at once, in turn (storedinturn.h).
  storedmulinturn({{partof(w, 0, 2 * h), partof(u, 0, h), partof(v, 0, h)},
                   {partof(w, 2 * h, n + m - 2 * h), partof(u, h, n - h), partof(v, h, m - h)}},
                  work, [](std::size_t) {});
  if (const std::size_t halvesfrom = halvesfitting(h + 1, h + 1, square, bytes)) {
    middleinmemory(w, u, v, square, halvesfrom, work);
    return;
  }
  storednumber su = makestored(work, h + 1);
  const declimb carry = storedadd(partof(spanof(su), 0, h), partof(u, 0, h), partof(u, h, n - h), work);
  storedwrite(partof(spanof(su), h, 1), &carry);
  storednumber sv;
  if (!square) {
    sv = makestored(work, h + 1);
    const declimb vcarry = storedadd(partof(spanof(sv), 0, h), partof(v, 0, h), partof(v, h, m - h), work);
    storedwrite(partof(spanof(sv), h, 1), &vcarry);
  }
  storednumber z1 = makestored(work, 2 * h + 2);
  storedmul(spanof(z1), spanof(su), square ? spanof(su) : spanof(sv), work);
  su = storednumber();
  sv = storednumber();
  // z1 < B^(n + m - h), as z1 B^h is at most the product.
  joinmiddle(w, h, middlesource{spanof(z1)}, work);
}

namespace {

// A product's sizes, for the model's memo: n, m and whether a square.
using productshape = std::tuple<std::uint64_t, std::uint64_t, bool>;

// storedmulscratch, n >= m, its shapes met before in known.
std::uint64_t scratchof(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t bytes,
                        std::map<productshape, std::uint64_t>& known) {
  if (halvesfitting(n, m, square, bytes) != 0) return 0;
  const productshape shape{n, m, square};
  if (const auto found = known.find(shape); found != known.end()) return found->second;
  const std::uint64_t h = halfof(n);
  std::uint64_t most = 0;
  if (m <= h) {
    const std::uint64_t part = partlength(n, m, bytes);
    const std::uint64_t c = std::min(part, n);
    if (halvesfitting(c, m, false, bytes) == 0)
      most = c + m + scratchof(std::max(c, m), std::min(c, m), false, bytes, known);
  } else if (const int k = pointsfor(n, m, square, bytes)) {
    std::vector<std::uint64_t> products;
    for (const pointsshape& s : pointsproducts(n, m, square, k)) {
      products.push_back(scratchof(s.n, s.m, s.square, bytes, known));
    }
    most = pointsscratch(n, square, k, products);
  } else {
    const std::uint64_t halves = std::max(scratchof(h, h, square, bytes, known),
                                          scratchof(n - h, m - h, square && n - h == m - h, bytes, known));
    const std::uint64_t sums = (square ? 1 : 2) * (h + 1) + 2 * h + 2;
    const bool middle = halvesfitting(h + 1, h + 1, square, bytes) != 0;
    most = middle ? halves : std::max(halves, sums + scratchof(h + 1, h + 1, square, bytes, known));
  }
  known.emplace(shape, most);
  return most;
}

// storedmulwork, n >= m, its shapes met before in known.
std::uint64_t workof(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t bytes,
                     std::map<productshape, std::uint64_t>& known) {
  if (halvesfitting(n, m, square, bytes) != 0) return n + m;
  const productshape shape{n, m, square};
  if (const auto found = known.find(shape); found != known.end()) return found->second;
  const std::uint64_t h = halfof(n);
  std::uint64_t work = 0;
  if (m <= h) {
    const std::uint64_t part = partlength(n, m, bytes);
    for (std::uint64_t at = 0; at < n; at += part) {
      const std::uint64_t c = std::min(part, n - at);
      work += halvesfitting(part, m, false, bytes) != 0 ? c + m
                                                        : workof(std::max(c, m), std::min(c, m), false, bytes, known);
    }
  } else if (const int k = pointsfor(n, m, square, bytes)) {
    for (const pointsshape& s : pointsproducts(n, m, square, k)) work += workof(s.n, s.m, s.square, bytes, known);
  } else {
    work = workof(h, h, square, bytes, known) + workof(n - h, m - h, square && n - h == m - h, bytes, known) +
           (halvesfitting(h + 1, h + 1, square, bytes) != 0 ? 2 * h + 2 : workof(h + 1, h + 1, square, bytes, known));
  }
  known.emplace(shape, work);
  return work;
}

}  // namespace

std::uint64_t storedmulwork(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t memorybytes) {
  std::map<productshape, std::uint64_t> known;
  return workof(std::max(n, m), std::min(n, m), square, productbytes(memorybytes), known);
}

std::uint64_t storedmulscratch(std::uint64_t n, std::uint64_t m, bool square, std::uint64_t memorybytes) {
  std::map<productshape, std::uint64_t> known;
  return scratchof(std::max(n, m), std::min(n, m), square, productbytes(memorybytes), known);
}
