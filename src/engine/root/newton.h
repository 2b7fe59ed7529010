// The steps of Newton's iteration for 1/sqrt(5): where each starts, and the products by halves
// that a root of a given length takes.
#pragma once

#include <cstddef>

// The precision a Newton step to next starts from: the least, (next + 2) / 2, or a little more
// (a sixteenth of next at most) where that lets the step's product take a shorter transform and
// the step's transforms come to a sixteenth less at the least, which outweighs the steps below
// growing by as much.
std::size_t startfor(std::size_t next);

// For the life of the object, products and squares at least as long as the check's square for the
// root of k + 1 limbs, or as the last Newton step's product where that is shorter, go by halves,
// from leasthalves on (or from where they went before, if lower). Where the last product is the
// shorter, taken whole it would set the peak: at 1,084,458,118 places, 2.13 GB in the model on
// three primes, against 1.33 GB by halves.
class roothalves {
 public:
  explicit roothalves(std::size_t k);
  ~roothalves();
  roothalves(const roothalves&) = delete;
  roothalves& operator=(const roothalves&) = delete;

 private:
  std::size_t earlier_;
};
