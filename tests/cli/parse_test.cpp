/*
 * Tests how a command line is split into a command, flag values and positional words. Everything
 * goes through parse, which makes a new tree, runs the words against it with ExecuteDry and
 * returns both, so no handler runs and no value carries over from one call to the next. Parsed
 * values are then read from that tree's options through o(), and the status, output and chosen
 * command from run. Tables cover the choice of command and the error messages on both streams; the
 * rest checks flag spellings, defaults and the environment.
 */
#include <gtest/gtest.h>

#include "../support/test_support.hpp"
#include "cli/execute.hpp"
#include "test_tree.hpp"

namespace {

// Owns the tree because run.selected and the reference from o() point into it; neither may be used
// after the Parsed is gone.
struct Parsed {
  std::unique_ptr<clitest::Tree> tree;
  cli::DryRun run;
  const clitest::Options& o() const { return *tree->o; }
};

Parsed parse(const std::vector<std::string>& args) {
  Parsed p;
  p.tree = clitest::makeTree();
  p.run = cli::ExecuteDry(*p.tree->root, args);
  return p;
}

TEST(CliSelection, FlagsBeforeBetweenAndAfterCommandWords) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::vector<std::string> positional;
  };
  // Positional words are what is left once command words and flags are taken out. After "--"
  // nothing is a flag or a command word, so "-c" stays positional in one row but sets run's clean
  // flag in the next. A lone "-" is an ordinary word.
  const Case cases[] = {
      {{"image", "build", "ctx"}, "app image build", {"ctx"}},
      {{"image", "-r", "reg", "build", "ctx"}, "app image build", {"ctx"}},
      {{"-v", "image", "--registry=reg", "build"}, "app image build", {}},
      {{"image", "build", "ctx", "--registry", "reg"}, "app image build", {"ctx"}},
      // A value that looks like a command word is still a value.
      {{"image", "-r", "build", "build", "ctx"}, "app image build", {"ctx"}},
      // An unknown flag is taken to swallow the next word while searching.
      {{"--nope", "x", "image", "run"}, "app image run", {}},
      // ... but a last lone word after it is not searched.
      {{"image", "-f", "build"}, "app image", {}},
      {{"image", "run", "ubuntu", "sh", "--", "-c", "ls"}, "app image run", {"ubuntu", "sh", "-c", "ls"}},
      {{"image", "run", "ubuntu", "sh", "-c", "ls"}, "app image run", {"ubuntu", "sh", "ls"}},
      {{"image", "run", "-", "x"}, "app image run", {"-", "x"}},
      {{"image", "nonsense"}, "app image", {"nonsense"}},
      {{"--", "image"}, "app", {}},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    ASSERT_NE(p.run.selected, nullptr);
    // The failure message reads args[1], so each row needs at least two words.
    EXPECT_EQ(p.run.selected->path(), c.path) << c.args[0] << " " << c.args[1];
    // A group shows its help instead of using positional words, so they are compared for runnable
    // commands only.
    if (p.run.selected->runnable()) {
      EXPECT_EQ(p.run.positional, c.positional) << c.path;
    }
  }
  EXPECT_TRUE(parse({"image", "run", "ubuntu", "sh", "-c", "ls"}).o().clean) << "-c after the image is ours";
  // The first "build" is the value of -r; the second one selects the command.
  EXPECT_EQ(parse({"image", "-r", "build", "build", "ctx"}).o().registry, "build");
  auto group = parse({"image", "nonsense"});
  EXPECT_EQ(group.run.status, 0) << "a group shows its help";
  EXPECT_EQ(group.run.out.substr(0, 22), "Image commands\n\nUsage:");
}

TEST(CliValues, ShorthandFormsListsAndTypes) {
  auto p =
      parse({"image", "build", "-t", "a,b", "--tag=c", "-td", "--build-arg", "A=b=c", "-fsub/Dockerfile", "-r=reg"});
  EXPECT_EQ(p.run.status, 0) << p.run.err;
  // "-td" carries its value in the same word. "a,b" stays one tag, because this kind of flag does
  // not split at commas.
  EXPECT_EQ(p.o().tags, (std::vector<std::string>{"a,b", "c", "d"}));
  EXPECT_EQ(p.o().buildArgs, (std::vector<std::string>{"A=b=c"}));
  EXPECT_EQ(p.o().file, "sub/Dockerfile");
  // The "=" after a shorthand is not part of the value.
  EXPECT_EQ(p.o().registry, "reg");
  EXPECT_EQ(parse({"image", "build"}).o().file, "Dockerfile") << "the default";

  // These words satisfy post's required flags, so only what with() adds makes a difference.
  const std::vector<std::string> post = {"post", "-k", "t", "--body", "b"};
  auto with = [&](std::vector<std::string> more) {
    auto words = post;
    words.insert(words.end(), more.begin(), more.end());
    return parse(words);
  };
  // The first -R replaces the default list and the second one appends. Each value is read as a CSV
  // record, so the quoted "p,q" is a single item.
  EXPECT_EQ(with({"-R", "x/y,\"p,q\"", "-R", "e/f"}).o().repos, (std::vector<std::string>{"x/y", "p,q", "e/f"}));
  EXPECT_EQ(with({}).o().repos, (std::vector<std::string>{"a/b", "c/d"})) << "the default again in a fresh tree";
  // An empty value has no fields, yet it still replaces the default.
  EXPECT_TRUE(with({"--repos", ""}).o().repos.empty());
  EXPECT_EQ(with({}).o().count, 3);
  EXPECT_EQ(with({"--count", "0x10"}).o().count, 16);
  EXPECT_EQ(with({"--count=-7"}).o().count, -7);
  // Everything after the letter n is the value, its minus sign included.
  EXPECT_EQ(with({"-n-7"}).o().count, -7);

  // When a flag is given twice, the last value wins.
  EXPECT_FALSE(parse({"image", "run", "-c", "--clean=false", "img"}).o().clean);
  // v and c are stored before h asks for help, so both read true although only the help of run is
  // printed.
  auto combined = parse({"-v", "image", "run", "-vch", "img"});  // combined boolean shorthands
  EXPECT_TRUE(combined.o().clean);
  EXPECT_TRUE(combined.o().verbose);
  EXPECT_NE(combined.run.out.find("Usage:\n  app image run IMAGE [COMMAND...] [flags]"), std::string::npos);
}

TEST(CliErrors, MessagesAndStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // An empty message marks a command line that must succeed. Control characters are escaped in the
  // quoted letter but raw in the repeated word; the one with a NUL needs an explicit length, since
  // a plain C string would end there. Missing flags are listed by name in alphabetical order.
  // --body-file also fulfils the need for --body, and an empty --body counts as given.
  const Case cases[] = {
      {{"image", "build", "--nope"}, "unknown flag: --nope"},
      {{"image", "build", "-t"}, "flag needs an argument: 't' in -t"},
      {{"image", "build", "--tag"}, "flag needs an argument: --tag"},
      {{"image", "build", "-zt", "x"}, "unknown shorthand flag: 'z' in -zt"},
      {{"image", "build", "-\x01"}, "unknown shorthand flag: '\\x01' in -\x01"},
      {{"image", "build", std::string("-\0", 2)}, "unknown shorthand flag: '\\x00' in -" + std::string(1, '\0')},
      {{"image", "build", "---x"}, "bad flag syntax: ---x"},
      {{"image", "build", "--=x"}, "bad flag syntax: --=x"},
      {{"image", "run", "--clean=maybe"},
       "invalid argument \"maybe\" for \"-c, --clean\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"post", "--count", "99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-n, --count\" flag: strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range"},
      {{"post", "--count", "1.5"},
       "invalid argument \"1.5\" for \"-n, --count\" flag: strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {{"post", "--body-file", "f", "--repos", "a\"b"},
       "invalid argument \"a\\\"b\" for \"-R, --repos\" flag: parse error on line 1, column 2: bare \" in "
       "non-quoted-field"},
      {{"post"}, "required flag(s) \"body\", \"token\" not set"},
      {{"post", "--body-file", "f"}, "required flag(s) \"token\" not set"},
      {{"post", "-k", "t", "--body", ""}, ""},
      {{"post", "-k", "t", "--body-file", "f"}, ""},
  };
  // post's missing-token rows depend on the variable being unset.
  testsupport::EnvGuard env({{"CLI_TEST_TOKEN", std::nullopt}});
  for (const auto& c : cases) {
    auto p = parse(c.args);
    if (c.message.empty()) {
      EXPECT_EQ(p.run.status, 0) << p.run.err;
      continue;
    }
    EXPECT_EQ(p.run.status, 1) << c.message;
    EXPECT_EQ(p.run.out, c.message + "\n");
    // 15 is the length of "Error: " (7) plus that of the line break, "Usage:" and another line
    // break (8).
    EXPECT_EQ(p.run.err.substr(0, c.message.size() + 15), "Error: " + c.message + "\nUsage:\n");
  }
}

TEST(CliErrors, UnknownCommandSuggestsListedCommandsOnly) {
  struct Case {
    std::string word;
    std::string suggestions;
  };
  const Case cases[] = {
      {"imag", "\n\nDid you mean this?\n\timage\n"},
      {"PO", "\n\nDid you mean this?\n\tpost\n"},    // case-insensitive prefix
      {"sost", "\n\nDid you mean this?\n\tpost\n"},  // edit distance
      {"secre", ""},                                 // a hidden command is never suggested
      {"zzzz", ""},
  };
  for (const auto& c : cases) {
    // The word stands between a flag and a further word, yet the message names it alone.
    auto p = parse({"-v", c.word, "x"});
    std::string msg = "unknown command \"" + c.word + "\" for \"app\"" + c.suggestions;
    EXPECT_EQ(p.run.status, 1);
    EXPECT_EQ(p.run.out, msg + "\n");
    // Unlike a flag error, this one ends with a hint at --help instead of the usage text.
    EXPECT_EQ(p.run.err, "Error: " + msg + "\nRun 'app --help' for usage.\n");
  }
  // selected points into the temporary tree, which lives until the end of this statement.
  EXPECT_EQ(parse({"secret"}).run.selected->path(), "app secret") << "hidden, yet it runs";
}

TEST(CliEnvironmentDefaults, VariableStandsInButTheFlagWins) {
  testsupport::EnvGuard env({{"CLI_TEST_TOKEN", "from-the-environment"}});
  auto p = parse({"post", "--body", "b"});
  EXPECT_EQ(p.run.status, 0) << "a required flag counts as given: " << p.run.err;
  EXPECT_EQ(p.o().token, "from-the-environment");
  EXPECT_EQ(parse({"post", "--body", "b", "-k", "from-the-flag"}).o().token, "from-the-flag");

  auto help = parse({"post", "--help"});
  EXPECT_NE(help.run.out.find("  -k, --token string       API token (taken from the CLI_TEST_TOKEN environment "
                              "variable when not given)\n"),
            std::string::npos)
      << help.run.out;
  EXPECT_EQ(help.run.out.find("from-the-environment"), std::string::npos) << "the secret is never shown";

  // An empty variable does not satisfy the required token, whereas an empty value given on the
  // command line, as with --body, does count.
  testsupport::EnvGuard empty({{"CLI_TEST_TOKEN", ""}});
  p = parse({"post", "--body", "b"});
  EXPECT_EQ(p.run.status, 1) << "an empty variable is unset";
  EXPECT_EQ(p.run.out, "required flag(s) \"token\" not set\n");
}

}  // namespace
