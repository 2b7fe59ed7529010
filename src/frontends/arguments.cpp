/*
 * Turns the text of command-line numbers into integers, reporting bad input through an empty
 * result and a message in problem rather than by throwing. Both parsers scan the digits themselves
 * and test against the limit as they go, so an overlong number is reported as too large instead of
 * wrapping. On success problem is left as it was.
 */
#include "frontends/arguments.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "system/output/quoting.h"

std::optional<std::int64_t> parsecount(const std::string& text, std::int64_t most, const std::string& what,
                                       std::string& problem) {
  std::int64_t value = 0;
  bool toolarge = false;
  for (char c : text) {
    if (c < '0' || c > '9') {
      problem = "invalid number of " + what + ": " + quoted(text);
      return std::nullopt;
    }
    // Once past most, value stays frozen, so the product cannot overflow while most is below a
    // tenth of the int64 range. The scan still goes on, so that 99999x counts as invalid, not as
    // too large.
    value = toolarge ? value : value * 10 + (c - '0');
    toolarge = toolarge || value > most;
  }
  if (text.empty()) problem = "invalid number of " + what + ": " + quoted(text);
  if (toolarge) problem = "number of " + what + " " + quoted(text) + " exceeds the maximum of " + std::to_string(most);
  if (text.empty() || toolarge) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parsesize(const std::string& text, const std::string& what, std::string& problem) {
  const std::string_view units = "KMGTPE";
  std::string_view number = text;
  int power = 0;
  if (!number.empty()) {
    const char last = number.back() == 'k' ? 'K' : number.back();
    const std::size_t unit = units.find(last);
    if (unit != std::string_view::npos) {
      // K is at index 0 and stands for 1024^1, hence the 1 added; E gives 6, a shift of 60 bits.
      power = static_cast<int>(unit) + 1;
      number.remove_suffix(1);
    }
  }
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : number.substr(point + 1);
  const auto digitsonly = [](std::string_view part) {
    return part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // Refuses "5."; ".5" fails through its empty whole part, and "1.2.3" through the second point
  // left in fraction.
  const bool pointalone = point != std::string_view::npos && fraction.empty();
  if (whole.empty() || !digitsonly(whole) || !digitsonly(fraction) || pointalone) {
    problem = "invalid " + what + ": " + quoted(text);
    return std::nullopt;
  }
  // The whole part times 1024^power, and the fraction's bytes below one unit, each checked against
  // 2^64 - 1 before it is taken.
  bool toolarge = false;
  std::uint64_t bytes = 0;
  for (char c : whole) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    toolarge = toolarge || bytes > (UINT64_MAX - digit) / 10;
    bytes = toolarge ? bytes : bytes * 10 + digit;
  }
  toolarge = toolarge || bytes > UINT64_MAX >> (10 * power);
  if (!toolarge) {
    bytes <<= 10 * power;
    long double part = 0;
    long double scale = 1;
    for (char c : fraction.substr(0, 30)) {
      scale /= 10;
      part += scale * (c - '0');
    }
    const auto below = static_cast<std::uint64_t>(std::floor(part * std::ldexp(1.0L, 10 * power)));
    // Matters when rounding lifts part to 1: a smaller fraction fits in the low bits the shift
    // left zero.
    toolarge = bytes > UINT64_MAX - below;
    bytes += toolarge ? 0 : below;
  }
  if (toolarge) {
    problem = what + " " + quoted(text) + " is too large";
    return std::nullopt;
  }
  if (bytes == 0) {
    problem = "invalid " + what + ": " + quoted(text) + " (no bytes)";
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(bytes);
}
