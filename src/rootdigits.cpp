#include "rootdigits.h"

#include <gmp.h>

#include <cassert>
#include <cstring>
#include <vector>

#include "bigblocks.h"
#include "decimal.h"

rootfaults forcedrootfaults;

const char* const checkfailednotice =
    "phi: the check of the square root failed; its digits come from the exact method instead";

void sqrt5digitsexact(std::int64_t places, const digitsink& sink) {
  assert(places >= 0);
  mpz_t root;
  mpz_init(root);
  mpz_ui_pow_ui(root, 10, 2 * static_cast<unsigned long>(places));
  mpz_mul_ui(root, root, 5);
  mpz_sqrt(root, root);
  std::vector<char> text(static_cast<std::size_t>(places) + 2);
  mpz_get_str(text.data(), 10, root);
  mpz_clear(root);
  assert(std::strlen(text.data()) == static_cast<std::size_t>(places) + 1);
  if (sink.text != nullptr) {
    std::memcpy(sink.text, text.data(), static_cast<std::size_t>(places) + 1);
  } else {
    for (std::int64_t i = 0; i <= places; ++i) sink.cells[places - i] = text[static_cast<std::size_t>(i)] - '0';
  }
}

rootoutcome sqrt5digits(std::int64_t places, const digitsink& sink, const rootoptions& options) {
  assert(places >= 0);
  if (places == 0) {
    if (sink.text != nullptr) {
      sink.text[0] = '2';
    } else {
      sink.cells[0] = 2;
    }
    return rootoutcome::proven;
  }
  // floor(sqrt(5) 10^places) is floor(sqrt(5) 10^(19 k)) with its last 19 k - places digits cut.
  const auto k = static_cast<std::size_t>((places + decdigits - 1) / decdigits);
  bigblock<declimb> root;
  rootfaults faults = options.faults;
  faults.boundary = faults.boundary || forcedrootfaults.boundary;
  faults.corrupt = faults.corrupt || forcedrootfaults.corrupt;
  const rootoutcome outcome = sqrt5limbs(root, k, faults, options.progress);
  if (outcome != rootoutcome::proven) {
    sqrt5digitsexact(places, sink);
    return outcome;
  }
  char limbtext[decdigits];
  std::int64_t digit = 1;  // the next digit to write; digit 0 is the leading 2
  for (std::size_t i = k; i-- > 0 && digit <= places;) {
    decwrite(limbtext, &root[i], 1);
    for (int d = 0; d < decdigits && digit <= places; ++d, ++digit) {
      if (sink.text != nullptr) {
        sink.text[digit] = limbtext[d];
      } else {
        sink.cells[places - digit] = limbtext[d] - '0';
      }
    }
  }
  if (sink.text != nullptr) {
    sink.text[0] = '2';
  } else {
    sink.cells[places] = 2;
  }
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
