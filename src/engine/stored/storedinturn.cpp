#include "engine/stored/storedinturn.h"

#include <algorithm>

#include "engine/numbers/sharedpasses.h"
#include "engine/product/products.h"
#include "engine/stored/storedproducts.h"
#include "system/memory/bigblocks.h"
#include "system/running/besidethread.h"

namespace {

// A product's operands read into memory, the longer in a: b empty for a square.
struct operands {
  bigblock<declimb> a, b;
};

operands readoperands(const storedfactors& f) {
  const bool square = storedsame(f.u, f.v);
  const storedspan longer = f.u.length >= f.v.length ? f.u : f.v;
  const storedspan shorter = f.u.length >= f.v.length ? f.v : f.u;
  operands o{bigblock<declimb>(static_cast<std::size_t>(longer.length)),
             bigblock<declimb>(square ? 0 : static_cast<std::size_t>(shorter.length))};
  storedread(longer, o.a.data());
  if (!square) storedread(shorter, o.b.data());
  return o;
}

}  // namespace

void storedmulinturn(const std::vector<storedfactors>& products, const storedwork& work,
                     const std::function<void(std::size_t)>& done) {
  const auto fits = [&](const storedfactors& f) {
    return storedmulbeside(f.u.length, f.v.length, storedsame(f.u, f.v), work.memorybytes);
  };
  if (products.size() < 2 || !std::all_of(products.begin(), products.end(), fits)) {
    for (std::size_t i = 0; i < products.size(); ++i) {
      storedmul(products[i].w, products[i].u, products[i].v, work);
      done(i);
    }
    return;
  }
  // Product i is taken while product i - 1 is written and the operands of i + 1 read: memory holds
  // i's operands and its transforms, and the two beside it, as storedmulbeside allowed.
  operands now = readoperands(products[0]);
  bigblock<declimb> last;
  for (std::size_t i = 0; i < products.size(); ++i) {
    const storedfactors& f = products[i];
    operands next;
    besidejob beside([&] {
      if (i > 0) {
        storedwrite(products[i - 1].w, last.data());
        last = bigblock<declimb>();
      }
      if (i + 1 < products.size()) next = readoperands(products[i + 1]);
    });
    runbeside(beside);
    const bool square = storedsame(f.u, f.v);
    const std::uint64_t n = std::max(f.u.length, f.v.length);
    const std::uint64_t m = std::min(f.u.length, f.v.length);
    const declimb* v = square ? now.a.data() : now.b.data();
    bigblock<declimb> product = decproduct(now.a.data(), now.a.size(), v, static_cast<std::size_t>(m),
                                           storedhalvesfrom(n, m, square, work.memorybytes));
    if (work.leafdone) work.leafdone(n + m);
    now = operands();
    // The result alone, in the room its operands left: decproduct's block may be its transform's.
    bigblock<declimb> result(static_cast<std::size_t>(n + m));
    deccopyshared(result.data(), product.data(), result.size());
    product = bigblock<declimb>();
    awaitbeside(beside);
    if (i > 0) done(i - 1);
    last = std::move(result);
    now = std::move(next);
  }
  storedwrite(products.back().w, last.data());
  done(products.size() - 1);
}

