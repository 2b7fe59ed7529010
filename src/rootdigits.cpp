#include "rootdigits.h"

#include <gmp.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "bigblocks.h"
#include "decimal.h"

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
  const rootoutcome outcome = sqrt5limbs(r, k, faults, options.progress);
  if (outcome != rootoutcome::proven) r = bigblock<declimb>();
  return outcome;
}

// Writes the first count digits of u (len n), its most significant limb first, count <= 19 n.
void writeleading(char* text, const declimb* u, std::size_t n, std::size_t count) {
  const std::size_t whole = count / decdigits;
  decwrite(text, u + n - whole, whole);
  const std::size_t rest = count % decdigits;
  if (rest != 0) {
    char limb[decdigits];
    decwrite(limb, u + n - whole - 1, 1);
    std::memcpy(text + decdigits * whole, limb, rest);
  }
}

}  // namespace

rootoutcome computephi(std::int64_t places, phidigits& phi, const rootoptions& options) {
  assert(places >= 0);
  phi.places = places;
  phi.limbs = bigblock<declimb>();
  phi.exact.clear();
  if (places == 0) return rootoutcome::proven;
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
  decdiv1(r.data(), r.data(), k + 1, 2);
  phi.limbs = std::move(r);
  return outcome;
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
  // "1.", then digit j at 2 + j: digit d of limb k - 1 - j / 19.
  for (; count > 0 && offset < 2; ++offset, --count) *text++ = offset == 0 ? '1' : '.';
  if (count == 0) return;
  const std::size_t k = phi.limbs.size() - 1;
  std::uint64_t digit = offset - 2;
  const auto limbof = [&](std::uint64_t j) { return phi.limbs.data() + k - 1 - j / decdigits; };
  char limbtext[decdigits];
  if (digit % decdigits != 0) {
    // The rest of a limb begun before offset.
    decwrite(limbtext, limbof(digit), 1);
    const std::size_t from = digit % decdigits;
    const std::size_t taken = std::min<std::size_t>(count, decdigits - from);
    std::memcpy(text, limbtext + from, taken);
    text += taken;
    count -= taken;
    digit += taken;
  }
  const std::size_t whole = count / decdigits;
  if (whole > 0) {
    decwrite(text, limbof(digit) - (whole - 1), whole);
    text += decdigits * whole;
    count -= decdigits * whole;
    digit += decdigits * whole;
  }
  if (count > 0) {
    decwrite(limbtext, limbof(digit), 1);
    std::memcpy(text, limbtext, count);
  }
}

rootoutcome sqrt5cells(std::int64_t places, std::int32_t* cells, const rootoptions& options) {
  assert(places >= 0);
  cells[places] = 2;
  if (places == 0) return rootoutcome::proven;
  std::vector<char> text(static_cast<std::size_t>(places) + 1);  // the leading 2 first
  bigblock<declimb> r;
  const rootoutcome outcome = rootlimbs(places, r, options);
  if (outcome == rootoutcome::proven) {
    writeleading(text.data() + 1, r.data(), r.size() - 1, static_cast<std::size_t>(places));
  } else {
    sqrt5digitsexact(places, text.data());
  }
  for (std::int64_t i = 1; i <= places; ++i) cells[places - i] = text[static_cast<std::size_t>(i)] - '0';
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
