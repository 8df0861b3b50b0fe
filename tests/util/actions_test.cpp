#include "util/actions.hpp"

#include <gtest/gtest.h>

namespace {

using util::actions::maskCommands;
using util::actions::outputEntry;

TEST(Mask, LineByLineSkippingShortValuesAndEscaping) {
  struct Case {
    std::string value, want;
  };
  Case cases[] = {
      {"s3cr3t", "::add-mask::s3cr3t\n"},
      {"ab", ""},
      {"", ""},
      {"line one\nxy\n\nline three\r\n", "::add-mask::line one\n::add-mask::line three\n"},
      {"100%sure", "::add-mask::100%25sure\n"},
      {"abc", "::add-mask::abc\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskCommands(c.value), c.want) << c.value;
}

TEST(Outputs, PlainAndDelimitedForms) {
  int calls = 0;
  auto delimiters = [&] { return ++calls == 1 ? std::string("EOF") : std::string("EOF2"); };
  EXPECT_EQ(outputEntry("release", "v1.2.0", delimiters), "release=v1.2.0\n");
  EXPECT_EQ(calls, 0);
  // A delimiter that stands alone on a line of the value is drawn again.
  EXPECT_EQ(outputEntry("tags", "a:1\nEOF\nb:2", delimiters), "tags<<EOF2\na:1\nEOF\nb:2\nEOF2\n");
  EXPECT_EQ(calls, 2);
}

TEST(Summary, CellsCannotBreakTheTable) { EXPECT_EQ(util::actions::cell("a|b\nc"), "a\\|b c"); }

}  // namespace
