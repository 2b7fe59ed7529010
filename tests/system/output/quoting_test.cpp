// Names and operands in messages: quoted so that each message is one line a shell can take back.
#include <gtest/gtest.h>

#include <string>

#include "system/output/quoting.h"

namespace {

// Each text goes through quoted and must come back exactly as shown: single quotes by default,
// double quotes around a lone apostrophe, and control characters in a $'...' stretch between the
// quoted parts.
TEST(Quoting, NamesAreQuotedAsAShellTakesThemBack) {
  struct Case {
    const char* name;
    // A std::string built with its length, so that the NUL case keeps all three bytes instead of
    // ending at the first.
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "out.txt", "'out.txt'"},
      {"empty", "", "''"},
      {"a space", "my file", "'my file'"},
      {"a single quote", "it's", "\"it's\""},
      {"a single quote beside a dollar", "it's $HOME", "'it'\\''s $HOME'"},
      {"a line break inside", "nodir\nx/f", "'nodir'$'\\n''x/f'"},
      {"a control character first", "\x01" "a", "''$'\\001''a'"},
      {"a control character last", "a\t", "'a'$'\\t'"},
      {"a run of control characters", "a\r\n\x7f" "b", "'a'$'\\r\\n\\177''b'"},
      {"a NUL byte", std::string("a\0b", 3), "'a'$'\\000''b'"},
      {"bytes past ASCII as they are", "φ.txt", "'φ.txt'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quoted(c.text), c.shown);
  }
}

}  // namespace
