/*
 * Checks arithmetic on numbers stored one decimal digit to a cell: multiplication by an int,
 * comparison, absolute difference, borrowing and clearing. The table test sends decimal text
 * through run, which builds the operands, performs one operation and turns the result back into
 * text. The other tests read the cells directly, where digit[0] is the units cell and len counts
 * the cells in use. DecPlace is shared state that sets how many cells clean clears, so tests that
 * reach clean assign it first.
 */
#include <gtest/gtest.h>

#include <string>

#include "described/bignum.h"
#include "test_support.h"

namespace {

// The diffinto values say which argument of diff receives the result, so the output is tried both
// apart from the operands and on top of either one.
enum class Op { multiply, multiplyinplace, isbigger, diffintothird, diffintofirst, diffintosecond };

struct Case {
  Op op;
  std::string a;
  std::string b;  // the second operand, or the factor of a multiplication
  std::string expected;
};

std::string run(const Case& c) {
  auto a = number(c.a);
  switch (c.op) {
    case Op::multiply: {
      auto out = number("77777");  // stale cells must not leak into the product
      multiply(a.get(), out.get(), std::stoi(c.b));
      return text(*out);
    }
    case Op::multiplyinplace:
      multiply(a.get(), a.get(), std::stoi(c.b));
      return text(*a);
    case Op::isbigger:
      return isbigger(a.get(), number(c.b).get()) ? "true" : "false";
    case Op::diffintothird: {
      auto b = number(c.b);
      auto out = number();
      diff(a.get(), b.get(), out.get());
      return text(*out);
    }
    case Op::diffintofirst: {
      auto b = number(c.b);
      diff(a.get(), b.get(), a.get());
      return text(*a);
    }
    case Op::diffintosecond: {
      auto b = number(c.b);
      diff(a.get(), b.get(), b.get());
      return text(*b);
    }
  }
  return "?";
}

TEST(DigitNumbers, OperationsGiveExactResults) {
  DecPlace = 10;  // clean, behind multiplication by 0, clears DecPlace + 2 cells
  // The small differences cover lost top cells (16000 - 15996 leaves one digit of five) and
  // operands in either order. In the long ones a borrow runs through the whole number: 10^500000 -
  // (10^499999 + 1) is 9 * 10^499999 - 1, an 8 followed by 499999 nines.
  const Case cases[] = {
      {Op::multiply, "4", "0", "0"},
      {Op::multiply, "5", "2", "10"},
      {Op::multiply, "22", "20", "440"},
      {Op::multiply, "2236", "1", "2236"},
      {Op::multiply, "999", "9", "8991"},
      {Op::multiply, "4999", "20", "99980"},
      {Op::multiplyinplace, "22", "20", "440"},
      {Op::multiplyinplace, "999", "9", "8991"},
      {Op::multiplyinplace, "4", "0", "0"},
      {Op::isbigger, "100", "99", "true"},
      {Op::isbigger, "99", "100", "false"},
      {Op::isbigger, "45", "45", "false"},
      {Op::isbigger, "46", "45", "true"},
      {Op::isbigger, "45", "46", "false"},
      {Op::isbigger, "0", "0", "false"},
      {Op::diffintofirst, "100", "99", "1"},
      {Op::diffintofirst, "160", "133", "27"},
      {Op::diffintofirst, "1000", "1", "999"},
      {Op::diffintofirst, "16000", "15996", "4"},
      {Op::diffintothird, "99", "100", "1"},
      {Op::diffintothird, "100", "99", "1"},
      {Op::diffintosecond, "99", "100", "1"},
      {Op::diffintothird, "45", "45", "0"},
      {Op::diffintofirst, "45", "45", "0"},
      {Op::diffintosecond, "7", "7", "0"},
      {Op::diffintofirst, "1" + std::string(500000, '0'), "1", std::string(500000, '9')},
      {Op::diffintofirst, "1" + std::string(500000, '0'), "1" + std::string(499998, '0') + "1", "8" + std::string(499999, '9')},
  };
  // Long operands and results are shown by their ends and length only.
  const auto shown = [](const std::string& digits) {
    if (digits.size() <= 40) return digits;
    return digits.substr(0, 12) + "..." + digits.substr(digits.size() - 12) + " (" + std::to_string(digits.size()) + " digits)";
  };
  for (const Case& c : cases) {
    const std::string result = run(c);
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing both strings whole,
    // which can be 500000 digits each.
    EXPECT_TRUE(result == c.expected) << "operation " << static_cast<int>(c.op) << " on " << shown(c.a) << ", "
                                      << shown(c.b) << " gave " << shown(result) << ", not " << shown(c.expected);
  }
}

TEST(DigitNumbers, ZeroResultIsOneZeroCell) {
  DecPlace = 10;
  // The old 123 has its 1 in digit[2], so the check of that cell shows that cells past the new
  // length are cleared too.
  auto product = number("123");
  multiply(number("4").get(), product.get(), 0);
  EXPECT_EQ(product->len, 1);
  EXPECT_EQ(product->digit[0], 0);
  EXPECT_EQ(product->digit[2], 0);

  auto a = number("5");
  diff(a.get(), number("5").get(), a.get());
  EXPECT_EQ(a->len, 1);
  EXPECT_EQ(a->digit[0], 0);
}

TEST(DigitNumbers, BalanceBorrowsAcrossZerosAndDropsAnEmptiedTop) {
  auto n = number("100");
  // Borrowing keeps the value: 9 * 10 + 10 is still 100, but the top cell is now 0 and the length
  // falls from 3 to 2.
  balance(n.get(), 0);
  EXPECT_EQ(n->digit[0], 10);
  EXPECT_EQ(n->digit[1], 9);
  EXPECT_EQ(n->digit[2], 0);
  EXPECT_EQ(n->len, 2);

  auto kept = number("2005");  // the lender is not the top cell: the length stays
  balance(kept.get(), 1);
  EXPECT_EQ(kept->digit[1], 10);
  EXPECT_EQ(kept->digit[2], 9);
  EXPECT_EQ(kept->digit[3], 1);
  EXPECT_EQ(kept->len, 4);
}

TEST(DigitNumbers, CleanCoversDecPlacePlusTwoCells) {
  auto n = number("987654321");
  // Five places clear cells 0 to 6. Cell 7, which holds the 8 of 987654321, is the first to
  // survive.
  DecPlace = 5;
  clean(n.get());
  EXPECT_EQ(n->len, 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(n->digit[i], 0) << "cell " << i;
  EXPECT_EQ(n->digit[7], 8);
  DecPlace = 0;
}

}  // namespace
