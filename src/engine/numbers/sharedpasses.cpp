#include "engine/numbers/sharedpasses.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <vector>

#include "engine/traffic.h"
#include "system/running/threads.h"
#include "tuning.h"

namespace {
using u128 = decwide;

// The number of pieces a linear pass over n limbs is shared in: none of fewer than half
// decsharedpass limbs, so one below decsharedpass.
std::size_t passpieces(std::size_t n) { return sharedpieces(n, decsharedpass / 2); }

// body(first, size) for each piece [first, first + size) of [0, n) that passpieces gives, shared
// out between the threads.
void sharelimbs(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body) {
  const std::size_t pieces = passpieces(n);
  parallelfor(pieces, [&](std::size_t i) {
    const piecerange piece = pieceof(n, pieces, i);
    body(piece.first, piece.size);
  });
}

// w := u (len n) op v (len m) over n limbs, n >= m, in pieces on the threads for long operands, by
// whole (decadd or decsub) on each piece and each piece's carry (or borrow) then passed to the piece
// above by one (decadd1 or decsub1), which passes on none of its own where the piece passed one
// out; returns the carry (or borrow) out.
declimb carriedinpieces(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                        declimb (*whole)(declimb*, const declimb*, std::size_t, const declimb*, std::size_t),
                        declimb (*one)(declimb*, const declimb*, std::size_t, declimb)) {
  assert(n >= m);
  const std::size_t pieces = passpieces(n);
  if (pieces <= 1) return whole(w, u, n, v, m);
  std::vector<declimb> out(pieces);
  parallelfor(pieces, [&](std::size_t i) {
    const piecerange piece = pieceof(n, pieces, i);
    const std::size_t within = piece.first < m ? std::min(piece.size, m - piece.first) : 0;
    out[i] = whole(w + piece.first, u + piece.first, piece.size, within == 0 ? v : v + piece.first, within);
  });
  for (std::size_t i = 0; i + 1 < pieces; ++i) {
    const piecerange above = pieceof(n, pieces, i + 1);
    out[i + 1] += one(w + above.first, w + above.first, above.size, out[i]);
  }
  return out[pieces - 1];
}

// w := u (len n) times f, added to or taken from w, in pieces on the threads for long operands, by
// whole (decmul1 or decsubmul1) on each piece, each piece's carry (or borrow), at most f, then
// passed in turn to the piece above by one (decadd1 or decsub1), which may raise that piece's own
// by one; returns the limb carried (or borrowed) out.
declimb limbinpieces(declimb* w, const declimb* u, std::size_t n, declimb f,
                     declimb (*whole)(declimb*, const declimb*, std::size_t, declimb),
                     declimb (*one)(declimb*, const declimb*, std::size_t, declimb)) {
  const std::size_t pieces = passpieces(n);
  if (pieces <= 1) return whole(w, u, n, f);
  std::vector<declimb> carries(pieces);
  parallelfor(pieces, [&](std::size_t i) {
    const piecerange piece = pieceof(n, pieces, i);
    carries[i] = whole(w + piece.first, u + piece.first, piece.size, f);
  });
  for (std::size_t i = 0; i + 1 < pieces; ++i) {
    const piecerange above = pieceof(n, pieces, i + 1);
    carries[i + 1] += one(w + above.first, w + above.first, above.size, carries[i]);
  }
  return carries[pieces - 1];
}

// The bytes w := u (len n) op v (len m) moves: in place, only v's limbs and those of u beside them
// (the carry's run beyond is short and not counted); otherwise all three numbers.
std::uint64_t inplacebytes(const declimb* w, const declimb* u, std::size_t n, std::size_t m) {
  return w == u ? 24 * std::uint64_t{m} : 8 * (std::uint64_t{n} + m + n);
}

}  // namespace

declimb decmul1shared(declimb* w, const declimb* u, std::size_t n, declimb f) {
  movebytes(traffic::linear, 16 * std::uint64_t{n});
  return limbinpieces(w, u, n, f, decmul1, decadd1);
}

declimb decninemul1shared(declimb* w, const declimb* u, std::size_t n, declimb f) {
  movebytes(traffic::linear, 16 * std::uint64_t{n});
  // A piece's carry into the one above adds to that piece's product, so comes off its complement;
  // a borrow out of it is a carry of its product.
  return limbinpieces(w, u, n, f, decninemul1, decsub1);
}

declimb decsubmul1shared(declimb* w, const declimb* u, std::size_t n, declimb f) {
  assert(!decoverlap(w, n, u, n));
  movebytes(traffic::linear, 24 * std::uint64_t{n});
  return limbinpieces(w, u, n, f, decsubmul1, decsub1);
}

void dechalveshared(declimb* w, const declimb* u, std::size_t n) {
  movebytes(traffic::linear, 16 * std::uint64_t{n});
  const std::size_t pieces = passpieces(n);
  if (pieces <= 1) {
    static_cast<void>(decdiv1(w, u, n, 2));
    return;
  }
  // Each piece but the top one takes ten to the nineteenth over two for an odd limb above it, which
  // is known before any piece is halved.
  std::vector<declimb> oddabove(pieces);
  for (std::size_t i = 0; i + 1 < pieces; ++i) oddabove[i] = u[pieceof(n, pieces, i + 1).first] & 1;
  parallelfor(pieces, [&](std::size_t i) {
    const piecerange piece = pieceof(n, pieces, i);
    static_cast<void>(decdiv1(w + piece.first, u + piece.first, piece.size, 2));
    w[piece.first + piece.size - 1] += oddabove[i] * (decbase / 2);
  });
}

declimb decaddshared(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  // A piece that carried out is below 10^(19 size) - 1 as it stands, and carries nothing more.
  movebytes(traffic::linear, inplacebytes(w, u, n, m));
  return carriedinpieces(w, u, n, v, m, decadd, decadd1);
}

declimb decsubshared(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  // A piece that borrowed out is above -10^(19 size) before it, at least 1 as it stands, and lends
  // nothing more.
  movebytes(traffic::linear, inplacebytes(w, u, n, m));
  return carriedinpieces(w, u, n, v, m, decsub, decsub1);
}

void deccopyshared(declimb* w, const declimb* u, std::size_t n) {
  assert(!decoverlap(w, n, u, n));
  movebytes(traffic::linear, 16 * std::uint64_t{n});
  sharelimbs(n, [&](std::size_t first, std::size_t size) { std::copy(u + first, u + first + size, w + first); });
}

void deczeroshared(declimb* w, std::size_t n) {
  movebytes(traffic::linear, 8 * std::uint64_t{n});
  sharelimbs(n, [&](std::size_t first, std::size_t size) { std::fill(w + first, w + first + size, declimb{0}); });
}

void decdownshared(declimb* u, std::size_t n) {
  if (n < 2) return;
  movebytes(traffic::linear, 16 * std::uint64_t{n});
  const std::size_t count = n - 1;
  const std::size_t pieces = passpieces(count);
  // Each piece's last limb is the first of the piece above (or u's top one), read before that
  // piece moves it; each piece reads nothing else outside its own limbs.
  std::vector<declimb> above(pieces);
  for (std::size_t i = 0; i < pieces; ++i) {
    const piecerange piece = pieceof(count, pieces, i);
    above[i] = u[piece.first + piece.size];
  }
  parallelfor(pieces, [&](std::size_t i) {
    const piecerange piece = pieceof(count, pieces, i);
    std::copy(u + piece.first + 1, u + piece.first + piece.size, u + piece.first);
    u[piece.first + piece.size - 1] = above[i];
  });
}

std::uint64_t decmodshared(const declimb* u, std::size_t n, std::uint64_t q) {
  movebytes(traffic::linear, 8 * std::uint64_t{n});
  const std::size_t pieces = passpieces(n);
  if (pieces <= 1) return decmod(u, n, q);
  std::vector<std::uint64_t> residues(pieces);
  parallelfor(pieces, [&](std::size_t i) {
    const piecerange piece = pieceof(n, pieces, i);
    residues[i] = decmod(u + piece.first, piece.size, q);
  });
  const divider modq = makedivider(q);
  const std::uint64_t base = remainderof(modq, decbase);
  std::uint64_t remainder = 0;
  for (std::size_t i = pieces; i-- > 0;) {
    const std::uint64_t shift = powmod(base, pieceof(n, pieces, i).size, modq);
    remainder = remainderof(modq, u128{remainder} * shift + residues[i]);
  }
  return remainder;
}

void decnineshared(declimb* w, const declimb* u, std::size_t n) {
  movebytes(traffic::linear, 16 * std::uint64_t{n});
  sharelimbs(n, [&](std::size_t first, std::size_t size) {
    for (std::size_t j = first; j < first + size; ++j) w[j] = decbase - 1 - u[j];
  });
}
