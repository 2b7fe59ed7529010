#include "engine/stored/storedpoints.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "engine/stored/pointsmap.h"
#include "engine/stored/storedinturn.h"
#include "engine/stored/storedproducts.h"
#include "system/memory/bigblocks.h"
#include "system/running/besidethread.h"
#include "system/running/threads.h"

namespace {

using i64 = std::int64_t;
__extension__ typedef __int128 signedwide;

// to := limbs [at, at + count) of s, those past its end 0.
void readpadded(storedspan s, std::uint64_t at, std::size_t count, declimb* to) {
  const auto have = static_cast<std::size_t>(at < s.length ? std::min<std::uint64_t>(count, s.length - at) : 0);
  if (have > 0) storedread(partof(s, at, have), to);
  std::fill(to + have, to + count, declimb{0});
}

// The limbs of a pass's buffers when it holds count of them: three storedpiece(work) in all, at
// most atmost.
std::size_t bufferlength(const storedwork& work, std::size_t count, std::uint64_t atmost) {
  return static_cast<std::size_t>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(atmost, 3 * storedpiece(work) / count)));
}

// d (len n) := d + carry, |carry| < 10^19, from the lowest limb while it lasts; returns the carry
// out: -1, 0 or 1, or carry itself where n = 0.
i64 addsigned(declimb* d, std::size_t n, i64 carry) {
  return carry >= 0 ? static_cast<i64>(decadd1(d, d, n, static_cast<declimb>(carry)))
                    : -static_cast<i64>(decsub1(d, d, n, static_cast<declimb>(-carry)));
}

// The limbs of rows numbers over count positions, in out[j * stride + x] for row j: each position's
// limbs made by digits(x, carries) from the carries (signed, below 2^61 in magnitude) of the
// position below, in pieces of positions on the threads, each piece from carries of 0; the pieces'
// carries then added into the pieces above, the first's from carries, which then holds the carries
// out of the last.
template <typename Digits>
void rowsinpieces(std::size_t rows, std::size_t count, declimb* out, std::size_t stride, std::vector<i64>& carries,
                  const Digits& digits) {
  const std::size_t pieces = sharedpieces(count, 256);
  std::vector<i64> outcarry(pieces * rows, 0);
  parallelfor(pieces, [&](std::size_t i) {
    const piecerange piece = pieceof(count, pieces, i);
    // The carries are the piece's own while it runs: a thread writing beside another's would take
    // the cache line from it at every position.
    std::vector<i64> carry(rows, 0);
    for (std::size_t x = piece.first; x < piece.first + piece.size; ++x) digits(x, carry.data());
    std::copy(carry.begin(), carry.end(), outcarry.begin() + static_cast<std::ptrdiff_t>(i * rows));
  });
  for (std::size_t j = 0; j < rows; ++j) {
    i64 carry = carries[j];
    for (std::size_t i = 0; i < pieces; ++i) {
      const piecerange piece = pieceof(count, pieces, i);
      carry = addsigned(out + j * stride + piece.first, piece.size, carry) + outcarry[i * rows + j];
    }
    carries[j] = carry;
  }
}

// values[p] (len q + 1) := u's value at inner point p, times b^(k-1), u (len n) in k pieces of q.
// A value's limb and carry is below (sum_i a^i b^(k-1-i) + 1) 10^19 <= 130124 10^19.
std::vector<storednumber> evaluate(storedspan u, std::uint64_t q, const pointsmap& map, const storedwork& work) {
  const int k = map.k;
  const std::size_t inner = static_cast<std::size_t>(2 * k - 3);
  std::vector<storednumber> values;
  for (std::size_t p = 0; p < inner; ++p) values.push_back(makestored(work, q + 1));
  const std::size_t c = bufferlength(work, 2 * (static_cast<std::size_t>(k) + inner), q);
  bigblock<declimb> in(static_cast<std::size_t>(k) * c);
  bigblock<declimb> ahead(in.size());
  bigblock<declimb> out(inner * c);
  bigblock<declimb> written(out.size());  // the values' limbs being written beside
  std::vector<i64> carries(inner, 0);
  // The pieces' limbs at [at, at + c) into ahead, read beside the values of the limbs before them,
  // which are written there after.
  const auto readahead = [&](std::uint64_t at) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(c, q - at));
    for (int i = 0; i < k; ++i) {
      const std::uint64_t from = static_cast<std::uint64_t>(i) * q;
      readpadded(partof(u, from, std::min(q, u.length - from)), at, count, ahead.data() + i * c);
    }
  };
  besidejob reading([&] { readahead(0); });
  runbeside(reading);
  besidejob writing([] {});
  for (std::uint64_t at = 0; at < q; at += c) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(c, q - at));
    awaitbeside(reading);
    std::swap(in, ahead);
    if (at + c < q) {
      reading.run = [&readahead, next = at + c] { readahead(next); };
      runbeside(reading);
    }
    rowsinpieces(inner, count, out.data(), c, carries, [&](std::size_t x, i64* carry) {
      for (std::size_t p = 0; p < inner; ++p) {
        const declimb* weight = map.weights.data() + p * static_cast<std::size_t>(k);
        decwide sum = static_cast<declimb>(carry[p]);
        for (int i = 0; i < k; ++i) sum += decwide{weight[i]} * in[static_cast<std::size_t>(i) * c + x];
        carry[p] = static_cast<i64>(decsplit(sum, out[p * c + x]));
      }
    });
    awaitbeside(writing);
    std::swap(out, written);
    writing.run = [&values, &written, inner, c, at, count] {
      for (std::size_t p = 0; p < inner; ++p) {
        storedwrite(partof(spanof(values[p]), at, count), written.data() + p * c);
      }
    };
    runbeside(writing);
  }
  awaitbeside(writing);
  for (std::size_t p = 0; p < inner; ++p) {
    const auto top = static_cast<declimb>(carries[p]);
    storedwrite(partof(spanof(values[p]), q, 1), &top);
  }
  return values;
}

// The state of one coefficient's chains between limbs past the first (D c_j's, whose signed carry
// rowsinpieces keeps): the carry of D c_j's product by K, and what the exact division by d owes.
struct chain {
  declimb scaled = 0;
  declimb owed = 0;
};

// The signed carry's offset: a limb's sum plus carry, below 2^124.2 + 2^61 in magnitude, lies in
// (0, 2^126) once raised by 2^62 10^19, and its quotient by 10^19 below 2^64.
constexpr decwide carryoffset = decwide{declimb{1} << 62} * decbase;

// out[j * stride + x] := the limbs at x of D c_j = sum_i M_ji r_i, r_i's limbs at x in in[i * stride
// + x], over count positions, with the signed carries of rowsinpieces.
void mapped(const pointsmap& map, const declimb* in, std::size_t count, declimb* out, std::size_t stride,
            std::vector<i64>& carries) {
  const std::size_t rows = carries.size();
  rowsinpieces(rows, count, out, stride, carries, [&](std::size_t x, i64* carry) {
    for (std::size_t j = 0; j < rows; ++j) {
      decwide up = 0;
      decwide down = 0;
      for (std::size_t e = map.rowstart[j]; e < map.rowstart[j + 1]; ++e) {
        const pointsmap::entry& m = map.entries[e];
        const decwide product = decwide{m.magnitude} * in[m.column * stride + x];
        (m.negative ? down : up) += product;
      }
      const signedwide sum = static_cast<signedwide>(up) - static_cast<signedwide>(down) + carry[j];
      carry[j] = static_cast<i64>(decsplit(static_cast<decwide>(sum + static_cast<signedwide>(carryoffset)),
                                           out[j * stride + x]) -
                                  (declimb{1} << 62));
    }
  });
}

// The next limb of D c_j K from the next of D c_j.
declimb scaledlimb(const pointsmap& map, declimb limb, chain& s) {
  declimb scaled = 0;
  s.scaled = decsplit(decwide{limb} * map.scale + s.scaled, scaled);
  return scaled;
}

// The next limb of c_j from limb y of c_j d (the limbs of D c_j K above its lowest): q with q d =
// y - owed modulo 10^19, the rest of q d owed to the next limb.
declimb dividedlimb(const pointsmap& map, declimb y, chain& s) {
  const declimb borrow = y < s.owed ? 1 : 0;
  const declimb t = y - s.owed + (borrow != 0 ? decbase : 0);
  declimb q = 0;
  decsplit(decwide{t} * map.oddinverse, q);
  declimb rest = 0;
  s.owed = decsplit(decwide{q} * map.odd, rest) + borrow;
  assert(rest == t);
  return q;
}

// w := sum c_j B^(jq) from the values r_j (streams[j]), w of n + m limbs with the top pieces'
// product r_(2k-2) = c_(2k-2) in w from (2k - 2) q on. Coefficient j has at most 2q + 1 limbs (c_j <
// k B^(2q)): its limbs below q go to w at jq as they come; those from q to 2q are added into w at
// (j + 1) q, a carry chain each; limb 2q and the chains' carries are added at (j + 2) q last. Each
// limb of w is read (as r_(2k-2)) before it is written. The reads and writes go beside the chunks'
// arithmetic, in the order asked, a readback of w after the writes before it. The pass holds
// 4 (2k - 1) buffers.
void interpolate(storedspan w, std::uint64_t q, const std::vector<storedspan>& streams, const pointsmap& map,
                 const storedwork& work) {
  const auto size = static_cast<std::size_t>(2 * map.k - 1);
  const std::uint64_t length = w.length;
  const std::size_t c = bufferlength(work, 4 * size, q);
  bigblock<declimb> in(size * c);
  bigblock<declimb> ahead(in.size());
  bigblock<declimb> out(size * c);
  bigblock<declimb> written(size * c);  // the limbs of w being written beside
  std::vector<i64> carries(size, 0);
  std::vector<chain> chains(size);
  // The lowest limb of D c_j K is 0.
  for (std::size_t i = 0; i < size; ++i) readpadded(streams[i], 0, 1, in.data() + i);
  mapped(map, in.data(), 1, out.data(), 1, carries);
  for (std::size_t j = 0; j < size; ++j) {
    const declimb lowest = scaledlimb(map, out[j], chains[j]);
    assert(lowest == 0);
    static_cast<void>(lowest);
  }
  std::vector<declimb> added(size, 0);  // the carries of the chains added at (j + 1) q
  std::vector<declimb> top(size, 0);    // limb 2q of each c_j
  // Positions [from, from + count) of block b of w, cut at w's end: their number.
  const auto within = [&](std::uint64_t b, std::uint64_t from, std::size_t count) {
    const std::uint64_t start = b * q + from;
    return static_cast<std::size_t>(start < length ? std::min<std::uint64_t>(count, length - start) : 0);
  };
  // The chunk of positions from at: up to c of them, within the phase of at (below q, below 2q, 2q).
  const auto chunk = [&](std::uint64_t at) {
    const std::uint64_t end = at < q ? q : at < 2 * q ? 2 * q : 2 * q + 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(c, end - at));
  };
  // The streams' limbs of the chunk at into ahead, read beside the chunk before.
  const auto readahead = [&](std::uint64_t at) {
    for (std::size_t i = 0; i < size; ++i) readpadded(streams[i], at + 1, chunk(at), ahead.data() + i * c);
  };
  besidejob reading([&] { readahead(0); });
  runbeside(reading);
  besidejob writing([] {});
  // counts[j] limbs from written to w at j q + at (block j's in the first phase, block j + 1's in
  // the second, at - q into it), beside.
  const auto writebeside = [&](const std::vector<std::size_t>& counts, std::uint64_t at) {
    writing.run = [&, counts, at] {
      for (std::size_t j = 0; j < size; ++j) {
        if (counts[j] > 0) storedwrite(partof(w, j * q + at, counts[j]), written.data() + j * c);
      }
    };
    runbeside(writing);
  };
  for (std::uint64_t at = 0; at < 2 * q + 1;) {
    const std::size_t count = chunk(at);
    awaitbeside(reading);
    std::swap(in, ahead);
    if (at + count < 2 * q + 1) {
      reading.run = [&readahead, next = at + count] { readahead(next); };
      runbeside(reading);
    }
    mapped(map, in.data(), count, out.data(), c, carries);
    parallelfor(size, [&](std::size_t j) {
      declimb* limbs = out.data() + j * c;
      chain own = chains[j];  // in a register, not beside another thread's
      for (std::size_t x = 0; x < count; ++x) limbs[x] = dividedlimb(map, scaledlimb(map, limbs[x], own), own);
      chains[j] = own;
    });
    if (at < q) {
      std::vector<std::size_t> counts(size);
      for (std::size_t j = 0; j < size; ++j) {
        counts[j] = within(j, at, count);
        assert(std::all_of(out.data() + j * c + counts[j], out.data() + j * c + count,
                           [](declimb x) { return x == 0; }));
      }
      awaitbeside(writing);
      std::swap(out, written);
      writebeside(counts, at);
    } else if (at < 2 * q) {
      // Block j + 1 holds c_(j+1)'s lowest limbs, but for the last, which holds r_(2k-2)'s top;
      // written before, and read back once written.
      awaitbeside(writing);
      std::vector<std::size_t> counts(size);
      for (std::size_t j = 0; j < size; ++j) {
        counts[j] = within(j + 1, at - q, count);
        if (counts[j] > 0 && j + 1 < size) {
          storedread(partof(w, (j + 1) * q + at - q, counts[j]), in.data() + j * c);
        } else {
          std::fill(in.data() + j * c, in.data() + j * c + counts[j], declimb{0});
        }
      }
      parallelfor(size, [&](std::size_t j) {
        declimb* sum = in.data() + j * c;
        const declimb* part = out.data() + j * c;
        const std::size_t n = counts[j];
        assert(std::all_of(part + n, part + count, [](declimb x) { return x == 0; }));
        added[j] = decadd(sum, sum, n, part, n) | decadd1(sum, sum, n, added[j]);
      });
      std::swap(in, written);
      writebeside(counts, at);
    } else {
      for (std::size_t j = 0; j < size; ++j) top[j] = out[j * c];
    }
    at += count;
  }
  awaitbeside(writing);
  for (std::size_t j = 0; j < size; ++j) {
    assert(carries[j] == 0 && chains[j].scaled == 0 && chains[j].owed == 0);
    const declimb carry = added[j] + top[j];
    const std::uint64_t start = (j + 2) * q;
    if (start < length) {
      assertnocarry(storedaddlimb(partof(w, start, length - start), carry, work));
    } else {
      assert(carry == 0);
    }
  }
}

}  // namespace

std::uint64_t pointspiece(std::uint64_t n, int k) { return (n + static_cast<std::uint64_t>(k) - 1) / k; }

bool pointsfit(std::uint64_t n, std::uint64_t m, int k) {
  return m > static_cast<std::uint64_t>(k - 1) * pointspiece(n, k);
}

std::vector<pointsshape> pointsproducts(std::uint64_t n, std::uint64_t m, bool square, int k) {
  const std::uint64_t q = pointspiece(n, k);
  const std::uint64_t below = static_cast<std::uint64_t>(k - 1) * q;
  std::vector<pointsshape> shapes{{q, q, square}, {n - below, m - below, square && n == m}};
  for (int p = 0; p < 2 * k - 3; ++p) shapes.push_back({q + 1, q + 1, square});
  return shapes;
}

std::uint64_t pointsscratch(std::uint64_t n, bool square, int k,
                            const std::vector<std::uint64_t>& scratch) {
  // u_0 v_0's file, beside each product's own; the values' products (2q + 2 each) replace their
  // operands' values (q + 1 each, one or two) one by one, so that the last holds the most.
  const std::uint64_t q = pointspiece(n, k);
  const std::uint64_t low = 2 * q;
  const std::uint64_t inner = static_cast<std::uint64_t>(2 * k - 3);
  const std::uint64_t values = inner * (2 * q + 2) + (square ? 1 : 2) * (q + 1);
  return low + std::max({scratch[0], scratch[1], values + scratch[2]});
}

void pointsproduct(storedspan w, storedspan u, storedspan v, int k, const storedwork& work) {
  const bool square = storedsame(u, v);
  const std::uint64_t n = u.length;
  const std::uint64_t m = v.length;
  assert(n >= m && w.length == n + m && pointsfit(n, m, k));
  const pointsmap& map = mapfor(k);
  const std::uint64_t q = pointspiece(n, k);
  const std::uint64_t below = static_cast<std::uint64_t>(k - 1) * q;
  storednumber low = makestored(work, 2 * q);
  const storedspan high = partof(w, 2 * below, n + m - 2 * below);
  storedmulinturn({{spanof(low), partof(u, 0, q), partof(v, 0, q)},
                   {high, partof(u, below, n - below), partof(v, below, m - below)}},
                  work, [](std::size_t) {});
  std::vector<storednumber> uvalues = evaluate(u, q, map, work);
  std::vector<storednumber> vvalues;
  if (!square) vvalues = evaluate(v, q, map, work);
  // Each value's product replaces its operands' files once written.
  std::vector<storednumber> products;
  std::vector<storedfactors> factors;
  for (std::size_t p = 0; p < uvalues.size(); ++p) {
    products.push_back(makestored(work, 2 * q + 2));
    const storedspan a = spanof(uvalues[p]);
    factors.push_back({spanof(products.back()), a, square ? a : spanof(vvalues[p])});
  }
  storedmulinturn(factors, work, [&](std::size_t p) {
    uvalues[p] = storednumber();
    if (!square) vvalues[p] = storednumber();
  });
  std::vector<storedspan> streams{spanof(low)};
  for (const storednumber& r : products) streams.push_back(spanof(r));
  streams.push_back(high);
  interpolate(w, q, streams, map, work);
}
