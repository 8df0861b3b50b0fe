#include "util/actions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
      // Blank lines would draw a warning from the runner; outer blanks are not part of the value's words.
      {"  \t\n \nsecret one  \n  ab  ", "::add-mask::secret one\n"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(maskCommands(c.value), c.want) << c.value;
}

TEST(CommandGuard, LinesStartingWithTwoColonsAreDefused) {
  struct Case {
    std::vector<std::string> writes;
    std::string want;
  };
  Case cases[] = {
      {{"::stop-commands::tok"}, ": :stop-commands::tok"},
      {{"ok\n::error::x\r::warning::y\n"}, "ok\n: :error::x\r: :warning::y\n"},
      {{"a ::b::c"}, "a ::b::c"},  // only at the start of a line
      {{"\t \v::x"}, "\t \v: :x"},
      // White space that the runner trims, beyond ASCII: no-break space, ideographic space.
      {{"\xc2\xa0::x\n\xe3\x80\x80::y"}, "\xc2\xa0: :x\n\xe3\x80\x80: :y"},
      {{"\xc3\xa9::x"}, "\xc3\xa9::x"},
      // Split across writes: between the colons, inside a wide space, before a line end.
      {{"x\n:", ":y"}, "x\n: :y"},
      {{"\xe3\x80", "\x80::z"}, "\xe3\x80\x80: :z"},
      {{"x", "\n::y"}, "x\n: :y"},
      {{":", "\n", "::"}, ":\n: :"},
  };
  for (const auto& c : cases) {
    util::actions::CommandGuard guard;
    std::string out;
    for (const auto& w : c.writes) out += guard.filter(w);
    EXPECT_EQ(out, c.want) << c.writes[0];
  }
}

TEST(CommandGuard, OlderHashBracketFormIsDefusedAnywhereInALine) {
  struct Case {
    std::vector<std::string> writes;
    std::string want;
  };
  Case cases[] = {
      {{"see ##[stop-commands]abc"}, "see ## [stop-commands]abc"},
      {{"##[set-output name=x;]v\n"}, "## [set-output name=x;]v\n"},
      // Text from outside gets no group marker either; only tarnwick's own pass (CommandGuard::own).
      {{"##[group]::x\n"}, "## [group]::x\n"},
      {{"###[x] #[y] # #[z]"}, "### [x] #[y] # #[z]"},
      // Split across writes.
      {{"a #", "#", "[warning]w"}, "a ## [warning]w"},
      {{"::x ##[y]"}, ": :x ## [y]"},
      // A line break between the hashes and the bracket ends the form.
      {{"##\n[x]"}, "##\n[x]"},
  };
  for (const auto& c : cases) {
    util::actions::CommandGuard guard;
    std::string out;
    for (const auto& w : c.writes) out += guard.filter(w);
    EXPECT_EQ(out, c.want) << c.writes[0];
  }
  util::actions::CommandGuard guard;
  std::string out = guard.own("##[group]");
  out += guard.filter("##[stop-commands]t\n");
  EXPECT_EQ(out, "##[group]## [stop-commands]t\n");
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
