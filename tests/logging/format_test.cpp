/*
 * Checks that gosprintf gives the text Go's fmt verbs would, including the notes Go leaves in the
 * output when arguments are missing or left over.
 */
#include "logging/format.hpp"

#include <gtest/gtest.h>

using logging::gosprintf;

TEST(Format, GoVerbs) {
  struct Case {
    std::string got, want;
  };
  std::vector<std::string> list = {"a", "b"};
  // The calls run while the table is being built. The last row writes the smallest 64-bit value as
  // a subtraction, because 9223372036854775808 does not fit a long long before the minus is
  // applied.
  Case cases[] = {
      {gosprintf("%s=%s", "KEY", "v=1"), "KEY=v=1"},
      {gosprintf("%d tags (%s)", 3, "a, b, c"), "3 tags (a, b, c)"},
      {gosprintf("%-30v: %s", "Repository", "acme/widget"), "Repository                    : acme/widget"},
      {gosprintf("%-20v :", "a/b"), "a/b                  :"},
      // Width counts characters, not bytes.
      {gosprintf("%-5v|", "\xe2\x9c\x93"), "\xe2\x9c\x93    |"},
      {gosprintf("%-3v|", "longer"), "longer|"},
      {gosprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {gosprintf("%v", true), "true"},
      {gosprintf("%v", list), "[a b]"},
      {gosprintf("%s", 204), "204"},
      {gosprintf("100%%"), "100%"},
      {gosprintf("%s and %s", "one"), "one and %!s(MISSING)"},
      {gosprintf("x", "extra"), "x%!(EXTRA string=extra)"},
      {gosprintf("%d", -9223372036854775807LL - 1), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}
