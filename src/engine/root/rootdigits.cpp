#include "engine/root/rootdigits.h"

#include <gmp.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <functional>
#include <vector>

#include "engine/numbers/decimal.h"
#include "engine/numbers/sharedpasses.h"
#include "engine/product/products.h"
#include "engine/root/storedroot.h"
#include "engine/traffic.h"
#include "system/memory/bigblocks.h"
#include "system/running/threads.h"
#include "tuning.h"

rootfaults forcedrootfaults;

const char* const checkfailednotice =
    "phi: the check of the square root failed; its digits come from the exact method instead";

void sqrt5digitsexact(std::int64_t places, char* text) {
  assert(places >= 0);
  mpz_t root;
  mpz_init(root);
  mpz_ui_pow_ui(root, 10, 2 * static_cast<unsigned long>(places));
  mpz_mul_ui(root, root, 5);
  mpz_sqrt(root, root);
  std::vector<char> digits(static_cast<std::size_t>(places) + 2);
  mpz_get_str(digits.data(), 10, root);
  mpz_clear(root);
  assert(std::strlen(digits.data()) == static_cast<std::size_t>(places) + 1);
  std::memcpy(text, digits.data(), static_cast<std::size_t>(places) + 1);
}

namespace {

// r := floor(sqrt(5) 10^(19 k)) (len k + 1) for places > 0, k = ceil(places / 19), when the engine
// proves it; otherwise r is left empty.
rootoutcome rootlimbs(std::int64_t places, bigblock<declimb>& r, const rootoptions& options) {
  assert(places > 0);
  const auto k = static_cast<std::size_t>((places + decdigits - 1) / decdigits);
  rootfaults faults = options.faults;
  faults.boundary = faults.boundary || forcedrootfaults.boundary;
  faults.corrupt = faults.corrupt || forcedrootfaults.corrupt;
  const rootoutcome outcome = sqrt5limbs(r, k, faults, options.progress, options.keeper);
  if (outcome != rootoutcome::proven) r = bigblock<declimb>();
  return outcome;
}

// Writes digits [from, from + count) of u (len n), digit 0 the most significant of its top limb,
// into text; from + count <= 19 n.
void writedigits(char* text, const declimb* u, std::size_t n, std::uint64_t from, std::size_t count) {
  assert(from + count <= decdigits * std::uint64_t{n});
  const auto limbof = [&](std::uint64_t j) { return u + n - 1 - j / decdigits; };
  char limbtext[decdigits];
  if (from % decdigits != 0 && count > 0) {
    // The rest of a limb begun before from.
    decwrite(limbtext, limbof(from), 1);
    const std::size_t within = from % decdigits;
    const std::size_t taken = std::min<std::size_t>(count, decdigits - within);
    std::memcpy(text, limbtext + within, taken);
    text += taken;
    count -= taken;
    from += taken;
  }
  const std::size_t whole = count / decdigits;
  if (whole > 0) {
    decwrite(text, limbof(from) - (whole - 1), whole);
    text += decdigits * whole;
    count -= decdigits * whole;
    from += decdigits * whole;
  }
  if (count > 0) {
    decwrite(limbtext, limbof(from), 1);
    std::memcpy(text, limbtext, count);
  }
}

// Runs part(from, count) over [0, count) in pieces (see sharedpieces) when count is large enough
// to be worth it (a mebibyte of text takes about half a millisecond), otherwise whole.
void sharetext(std::size_t count, const std::function<void(std::size_t from, std::size_t count)>& part) {
  const std::size_t pieces = sharedpieces(count, sharedtextfrom / 2);
  if (pieces <= 1) {
    part(0, count);
    return;
  }
  parallelfor(pieces, [&](std::size_t i) {
    const piecerange piece = pieceof(count, pieces, i);
    part(piece.first, piece.size);
  });
}

}  // namespace

rootoutcome computephi(std::int64_t places, phidigits& phi, const rootoptions& options) {
  assert(places >= 0);
  phi.places = places;
  phi.limbs = bigblock<declimb>();
  phi.stored = storednumber();
  phi.exact.clear();
  if (places == 0) return rootoutcome::proven;
  if (options.stored != nullptr && phipeakbytes(places) > options.stored->memorybytes) {
    rootfaults faults = options.faults;
    faults.boundary = faults.boundary || forcedrootfaults.boundary;
    faults.corrupt = faults.corrupt || forcedrootfaults.corrupt;
    const auto k = static_cast<std::size_t>((places + decdigits - 1) / decdigits);
    return phistored(phi.stored, k, *options.stored, faults, options.progress, options.storedkeep);
  }
  bigblock<declimb> r;
  const rootoutcome outcome = rootlimbs(places, r, options);
  if (outcome != rootoutcome::proven) {
    phi.exact.assign(static_cast<std::size_t>(places) + 2, '0');
    sqrt5digitsexact(places, &phi.exact[1]);
    phifromroot(places, &phi.exact[0]);
    return outcome;
  }
  // floor(phi 10^places) is floor((10^(19 k) + r) / 2) with its last 19 k - places digits cut, as
  // floor(floor(x) / m) = floor(x / m); its top limb is (1 + 2) / 2.
  const std::size_t k = r.size() - 1;
  assert(r[k] == 2);
  r[k] = 3;
  dechalveshared(r.data(), r.data(), k + 1);
  phi.limbs = std::move(r);
  return outcome;
}

std::uint64_t phipeakbytes(std::int64_t places) {
  assert(places >= 0 && places <= maxphiplaces);
  // Besides the root's blocks: the holes between them, which sqrt5limbs keeps within a share of
  // its peak (holeshare), and the program, its libraries, stacks and tables, and the listing's
  // pieces. Whole-process peaks (/usr/bin/time -f %M build/phi N > /dev/null) against the model,
  // on an AMD EPYC with two threads: 28.6 MB for 21.1 MB at 10^7 places, 254.9 MB for 248.9 MB at
  // 10^8 and 1,257.4 MB for 1,250.0 MB at 10^9. The estimate takes the model, its share for the
  // holes and 16 MiB more.
  constexpr std::uint64_t besides = std::uint64_t{16} << 20;
  if (places == 0) return besides;
  const auto k = static_cast<std::size_t>((places + decdigits - 1) / decdigits);
  const std::uint64_t root = sqrt5footprint(k).peakbytes;
  return root + root / holeshare + besides;
}

bool phiholds(const phidigits& phi) {
  return phi.places == 0 || phi.limbs.size() != 0 || phi.stored.length != 0 || !phi.exact.empty();
}

std::uint64_t philength(const phidigits& phi) {
  return phi.places == 0 ? 1 : static_cast<std::uint64_t>(phi.places) + 2;
}

void writephi(const phidigits& phi, std::uint64_t offset, std::size_t count, char* text) {
  assert(offset + count <= philength(phi));
  if (!phi.exact.empty()) {
    std::memcpy(text, phi.exact.data() + offset, count);
    return;
  }
  // "1.", then digit j of the k limbs below the top one at 2 + j.
  for (; count > 0 && offset < 2; ++offset, --count) *text++ = offset == 0 ? '1' : '.';
  if (count == 0) return;
  movebytes(traffic::text, count + 8 * (count / decdigits));
  if (phi.stored.length != 0) {
    // The limbs of the digits asked for, made from r's and the one above them, read in on this
    // thread (a fault is thrown to the caller), then written as those of memory are: digit j is
    // limb k - 1 - j / 19's.
    const std::uint64_t k = phi.stored.length - 1;
    const std::uint64_t first = offset - 2;
    const std::uint64_t top = k - 1 - first / decdigits;
    const std::uint64_t bottom = k - 1 - (first + count - 1) / decdigits;
    bigblock<declimb> limbs(static_cast<std::size_t>(top - bottom + 2));
    storedread(partof(spanof(phi.stored), bottom, limbs.size()), limbs.data());
    // Limb i of floor(r / 2) is floor(r_i / 2) + 10^19 / 2 where r_(i+1) is odd (the base is even);
    // 10^(19 k) / 2 adds 10^19 / 2 to limb k - 1, below it as r_k = 2 is even.
    const std::size_t n = limbs.size() - 1;
    const declimb above = limbs[n];
    dechalveshared(limbs.data(), limbs.data(), n);
    limbs[n - 1] += (above & 1) * (decbase / 2) + (top == k - 1 ? decbase / 2 : 0);
    sharetext(count, [&](std::size_t from, std::size_t part) {
      writedigits(text + from, limbs.data(), n, first % decdigits + from, part);
    });
    return;
  }
  const std::size_t k = phi.limbs.size() - 1;
  sharetext(count, [&](std::size_t from, std::size_t part) {
    writedigits(text + from, phi.limbs.data(), k, offset - 2 + from, part);
  });
}

rootoutcome sqrt5cells(std::int64_t places, std::int32_t* cells, const rootoptions& options) {
  assert(places >= 0);
  cells[places] = 2;
  if (places == 0) return rootoutcome::proven;
  bigblock<declimb> r;
  const rootoutcome outcome = rootlimbs(places, r, options);
  const auto count = static_cast<std::size_t>(places);
  if (outcome != rootoutcome::proven) {
    std::vector<char> text(count + 1);
    sqrt5digitsexact(places, text.data());
    for (std::size_t i = 1; i <= count; ++i) cells[count - i] = text[i] - '0';
    return outcome;
  }
  movebytes(traffic::text, 4 * count + 8 * (count / decdigits));
  // Digit i + 1 of the root, the first below its leading 2, is digit i of the k limbs below it; a
  // piece at a time through text that stays in the first-level cache.
  sharetext(count, [&](std::size_t from, std::size_t part) {
    char text[1 << 12];
    for (std::size_t at = from; at < from + part; at += sizeof text) {
      const std::size_t piece = std::min(sizeof text, from + part - at);
      writedigits(text, r.data(), r.size() - 1, at, piece);
      for (std::size_t i = 0; i < piece; ++i) cells[count - 1 - (at + i)] = text[i] - '0';
    }
  });
  return outcome;
}

void phifromroot(std::int64_t places, char* text) {
  // floor(phi * 10^n) = floor((10^n + r) / 2) for the root digits r: the leading 2 becomes 3, and
  // each later digit halves with the parity of the digit before it carried in as ten.
  for (std::int64_t i = places; i >= 2; --i) {
    const int carried = (text[i] - '0') % 2;
    text[i + 1] = static_cast<char>('0' + (10 * carried + text[i + 1] - '0') / 2);
  }
  if (places >= 1) {
    text[2] = static_cast<char>('0' + (10 + text[2] - '0') / 2);
    text[1] = '.';
  }
  text[0] = '1';
}

bigblock<declimb> philimbs(char first, std::int64_t places, const placesource& digits) {
  assert(places >= 1);
  const auto k = static_cast<std::size_t>((places + decdigits - 1) / decdigits);
  // L 10^e in k + 1 limbs: the integer digit in the top one, then the places nineteen to a limb,
  // the lowest limb's last e digits zero.
  bigblock<declimb> r(k + 1);
  r[k] = static_cast<declimb>(first - '0');
  const std::size_t pieces = sharedpieces(k, decsharedpass / 2);
  std::atomic<bool> given{true};
  parallelfor(pieces, [&](std::size_t i) {
    const piecerange piece = pieceof(k, pieces, i);
    // The places of 4096 limbs at a time; limb k - 1 - j holds places 19 j + 1 to 19 j + 19.
    constexpr std::size_t chunk = 4096;
    std::vector<char> text(chunk * decdigits);
    for (std::size_t j = piece.first; j < piece.first + piece.size && given.load(); j += chunk) {
      const std::size_t limbs = std::min(chunk, piece.first + piece.size - j);
      const std::uint64_t at = std::uint64_t{decdigits} * j;
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(decdigits * limbs, static_cast<std::uint64_t>(places) - at));
      std::fill(text.begin() + static_cast<std::ptrdiff_t>(count), text.end(), '0');
      if (!digits(at, count, text.data())) {
        given = false;
        return;
      }
      decread(&r[k - j - limbs], limbs, text.data());
    }
  });
  if (!given.load()) return bigblock<declimb>();
  // 2 L 10^e - 10^(19 k): the top limb, twice L's first digit, less one.
  assertnocarry(decmul1shared(r.data(), r.data(), k + 1, 2));
  if (r[k] == 0) return bigblock<declimb>();
  r[k] -= 1;
  return r;
}

bool provephilimbs(bigblock<declimb>& r, std::int64_t places, const rootoptions& options) {
  assert(places >= 1);
  const auto k = static_cast<std::size_t>((places + decdigits - 1) / decdigits);
  if (r.size() != k + 1) return false;
  if (options.faults.corrupt || forcedrootfaults.corrupt) r[0] = r[0] == 0 ? 1 : r[0] - 1;
  // The check's blocks come from the memory of each other, as a root's do (see sqrt5limbs), within
  // the peak of a root of as many limbs, whose last step the check is (that peak counts r, in use
  // already): the holes keep no pages beyond it, so that a proof takes no more than a computation.
  const std::uint64_t peak = sqrt5footprint(k).peakbytes;
  const blockreuse reusing(blocksinuse().now - r.size() * sizeof(declimb) + peak);
  return checkphilimbs(r.data(), k, static_cast<int>(k * decdigits - static_cast<std::size_t>(places)));
}
