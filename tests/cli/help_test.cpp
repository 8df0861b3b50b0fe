/*
 * Tests the help output of the tree from makeTree, mostly compared in full, spacing included. The
 * text is taken from helpText and flagUsages directly, or from dry runs of --help and of the help
 * command, which must print the same. A changed name, use line, default or description in makeTree
 * therefore needs the same change here.
 */
#include "cli/help.hpp"

#include <gtest/gtest.h>

#include "../support/test_support.hpp"
#include "cli/execute.hpp"
#include "test_tree.hpp"

namespace {

TEST(CliHelp, RootListsAvailableCommandsAlphabetically) {
  auto t = clitest::makeTree();
  // The tree adds image, post, secret and help in that order; the listing sorts them and leaves
  // out secret, which is hidden.
  EXPECT_EQ(cli::ExecuteDry(*t->root, {"--help"}).out,
            "A test application.\n\n"
            "Usage:\n  app [command]\n\n"
            "Available Commands:\n"
            "  help        Help about any command\n"
            "  image       Image commands\n"
            "  post        Post a comment\n\n"
            "Flags:\n"
            "  -h, --help      help for app\n"
            "  -v, --verbose   Say more\n\n"
            "Use \"app [command] --help\" for more information about a command.\n");
}

TEST(CliHelp, LeafShowsLongHelpUseLineAndBothFlagSets) {
  auto t = clitest::makeTree();
  auto* build = t->root->findChild("image")->findChild("build");
  // The backquoted word in the description of --file becomes its type name, shown without the
  // quotes. Flags of the command come first, those of its ancestors under their own heading.
  EXPECT_EQ(cli::helpText(*build),
            "Build an image\n\n"
            "Usage:\n  app image build [context] [flags]\n\n"
            "Flags:\n"
            "      --build-arg stringArray   Build-time variables\n"
            "  -f, --file path               The path of the Dockerfile (default \"Dockerfile\")\n"
            "  -h, --help                    help for build\n"
            "  -t, --tag stringArray         Tags to attach\n\n"
            "Global Flags:\n"
            "  -r, --registry string   Registry to use\n"
            "  -v, --verbose           Say more\n");
  auto* post = t->root->findChild("post");
  // The long text replaces the short one, and its final line break is not doubled. The 43
  // characters end just inside the use line.
  EXPECT_EQ(cli::helpText(*post).substr(0, 43), "Posts a comment.\nLong help.\n\nUsage:\n  app p");
}

TEST(CliHelp, FlagListingShowsTypesAndNonZeroDefaults) {
  auto t = clitest::makeTree();
  auto* post = t->root->findChild("post");
  // Only non-empty defaults are shown: 3 and the list appear, the empty strings do not. The root's
  // verbose is inherited and so is absent.
  EXPECT_EQ(cli::flagUsages(post->nonInheritedFlags()),
            "      --body string        Comment text\n"
            "      --body-file string   File with the comment text\n"
            "  -n, --count int          How many times (default 3)\n"
            "  -h, --help               help for post\n"
            "  -R, --repos strings      Repositories (default [a/b,c/d])\n"
            "  -k, --token string       API token (taken from the CLI_TEST_TOKEN environment variable when not "
            "given)\n");
}

TEST(CliHelp, HelpNeverChecksRequiredFlagsNorRunsAnything) {
  // With the variable unset post lacks its token, so status 0 proves that the required flags were
  // not checked.
  testsupport::EnvGuard env({{"CLI_TEST_TOKEN", std::nullopt}});
  auto t = clitest::makeTree();
  auto p = cli::ExecuteDry(*t->root, {"post", "--help"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out, cli::helpText(*t->root->findChild("post")));
  EXPECT_EQ(cli::ExecuteDry(*t->root, {"post", "--help=false"}).status, 1) << "then the required flags count";
}

TEST(CliHelp, HelpCommandNamesATopic) {
  auto t = clitest::makeTree();
  auto* run = t->root->findChild("image")->findChild("run");
  auto p = cli::ExecuteDry(*t->root, {"help", "image", "run"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, cli::helpText(*run));
  EXPECT_EQ(cli::ExecuteDry(*t->root, {"help"}).out, cli::helpText(*t->root));

  // An unknown topic still ends with status 0. All words after help are named, each in its own
  // backquotes, on stdout, while the usage goes to stderr.
  p = cli::ExecuteDry(*t->root, {"help", "nope", "more"});
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, "Unknown help topic [`nope` `more`]\n");
  EXPECT_EQ(p.err, cli::usageText(*t->root));
}

}  // namespace
