/*
 * Builds message text from names and byte counts. One scan of a name settles its quoting form; the
 * single-quoted form then goes byte by byte, switching between plain parts and escaped runs. Sizes
 * are divided by 1000 until they fit a unit.
 */
#include "system/output/quoting.h"

#include <cstdio>

namespace {

// Bytes from 0x80 up are not control characters, so UTF-8 text passes unchanged.
bool iscontrol(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The escape of control character c within $'...'.
std::string escaped(unsigned char c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      return octal;
    }
  }
}

}  // namespace

std::string quoted(const std::string& text) {
  bool control = false;
  bool expands = false;
  for (const char c : text) {
    control = control || iscontrol(static_cast<unsigned char>(c));
    expands = expands || c == '"' || c == '$' || c == '`' || c == '\\' || c == '!';
  }
  if (!control && !expands && text.find('\'') != std::string::npos) return '"' + text + '"';
  std::string shown = "'";
  bool open = true;  // whether a single-quoted part is open
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (iscontrol(c)) {
      if (open) shown += '\'';
      shown += "$'";
      for (; i < text.size() && iscontrol(static_cast<unsigned char>(text[i])); ++i) {
        shown += escaped(static_cast<unsigned char>(text[i]));
      }
      // The loop stopped one past the run; stepping back lets the outer ++i land on that byte.
      --i;
      shown += '\'';
      open = false;
      continue;
    }
    if (!open) {
      shown += '\'';
      open = true;
    }
    // Closes the part, adds an escaped quote and reopens, so open stays true.
    if (c == '\'') {
      shown += "'\\''";
    } else {
      shown += static_cast<char>(c);
    }
  }
  if (open) shown += '\'';
  return shown;
}

std::string sizetext(std::uint64_t bytes) {
  static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  int unit = 0;
  // From 999.95 on, one decimal would round to 1000.0: 999950 gives "1.0 MB", not "1000.0 kB".
  while (value >= 999.95 && unit < 6) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}
