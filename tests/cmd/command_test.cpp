/*
 * Builds the complete command tree in process and checks how argument lists are read by it: which
 * command they select, what is left as positional arguments, which errors and help texts come
 * back, and where token flags take their values. Tests go through parse(), which builds a tree,
 * dry-runs the arguments against it and returns tree and result together; only the flag listing
 * test walks a tree by hand. The trees share the one Deps held by testDeps(). The token tests
 * change process-wide environment variables, so they set these before calling parse().
 */
#include "cmd/command.hpp"

#include <gtest/gtest.h>

#include "../support/test_support.hpp"
#include "cli/execute.hpp"
#include "cli/help.hpp"
#include "cmd/deps.hpp"
#include "util/version.hpp"

namespace cmd_command_test {
namespace {

// The static local is built on the first call and lives until the program ends, so the reference
// given to buildTree() outlasts the trees made here. fromEnvironment() therefore runs once, and
// the token tests, which change variables between calls, depend on those being read later, while a
// tree is built or run.
cmd::Deps& testDeps() {
  static cmd::Deps deps = cmd::Deps::fromEnvironment();
  return deps;
}

using cli::ExecuteDry;

// The tests follow run.selected to a command after parse() has returned, so the tree that owns the
// commands has to travel with the result.
struct Parsed {
  cli::DryRun run;
  std::unique_ptr<cli::Command> root;
};

// A fresh tree for each call keeps flag values set by one case from showing up in the next.
// Returning the struct moves the unique_ptr but not the commands it owns, so a pointer to one of
// them stays good.
Parsed parse(std::vector<std::string> args) {
  Parsed p;
  p.root = cmd::buildTree(testDeps());
  p.run = ExecuteDry(*p.root, args);
  return p;
}

// Flags may stand anywhere among the command words, and their values must not be taken for words:
// in "docker -r reg build ctx", "reg" belongs to -r and only "ctx" is positional. After "--"
// everything is positional, which is why "-ig" survives there, while the "-c" of "bash -c ls" is
// consumed as a flag.
TEST(Selection, FlagsBeforeBetweenAndAfterCommandWords) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::vector<std::string> positional;
  };
  Case cases[] = {
      {{"docker", "build", "ctx"}, "tarnwick docker build", {"ctx"}},
      {{"docker", "-r", "reg", "build", "ctx"}, "tarnwick docker build", {"ctx"}},
      {{"-r", "reg", "docker", "build"}, "tarnwick docker build", {}},
      {{"docker", "build", "ctx", "--registry", "reg"}, "tarnwick docker build", {"ctx"}},
      {{"docker", "run", "ubuntu", "mdl", "--", "-ig", "."}, "tarnwick docker run", {"ubuntu", "mdl", "-ig", "."}},
      {{"docker", "run", "ubuntu", "bash", "-c", "ls"}, "tarnwick docker run", {"ubuntu", "bash", "ls"}},
      {{"git", "nonsense"}, "tarnwick git", {"nonsense"}},
      {{"docs", "generateMarkdown"}, "tarnwick docs generateMarkdown", {}},
      {{"pypi", "morvane", "-u", "u", "-p", "p", "increment", "repo"}, "tarnwick pypi morvane increment", {"repo"}},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    ASSERT_NE(p.run.selected, nullptr);
    EXPECT_EQ(p.run.selected->path(), c.path) << c.args[0];
    // "git nonsense" selects the git group itself, not a subcommand. Positional arguments are
    // compared only where the selected command can run.
    if (p.run.selected->runnable()) {
      EXPECT_EQ(p.run.positional, c.positional) << c.path;
    }
  }
}

TEST(Errors, RequiredFlagsOfEachCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The flags named in a message are in alphabetical order and are only those still lacking: with
  // "-e x" given, dispatch complains about "repository" and "token" alone.
  Case cases[] = {
      {{"github", "commentPullRequest"}, "required flag(s) \"body\", \"repository\" not set"},
      {{"github", "dispatch", "-e", "x"}, "required flag(s) \"repository\", \"token\" not set"},
      {{"pypi", "morvane", "list", "pkg"}, "required flag(s) \"password\", \"user\" not set"},
      {{"deploy", "generateDeploymentCode"}, "required flag(s) \"token\" not set"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    EXPECT_EQ(p.run.status, 1) << c.message;
    EXPECT_EQ(p.run.out, c.message + "\n");
    // The 15 extra characters are "Error: " (7) and "\nUsage:\n" (8), so the comparison ends right
    // after the usage heading and leaves the usage text itself open.
    EXPECT_EQ(p.run.err.substr(0, c.message.size() + 15), "Error: " + c.message + "\nUsage:\n");
  }
}

// The same dispatch command without its required flags ends with status 1 elsewhere; with --help
// it must end with 0 and print to out, not err.
TEST(Help, HelpNeverChecksRequiredFlags) {
  auto p = parse({"github", "dispatch", "--help"});
  EXPECT_EQ(p.run.status, 0);
  EXPECT_EQ(p.run.err, "");
  EXPECT_NE(p.run.out.find("Create a repository dispatch event, often used"), std::string::npos);
  EXPECT_NE(p.run.out.find("Global Flags:\n  -t, --token string   GitHub token (taken from the GITHUB_TOKEN "
                           "environment variable when not given)\n"),
            std::string::npos);
}

// The docs group can be selected, as the selection test shows, yet it must not appear here. The
// text is compared whole, so adding a command or changing a description means updating it.
TEST(Help, RootListsGroupsAlphabeticallyWithoutDocs) {
  auto p = parse({"--help"});
  EXPECT_EQ(p.run.out,
            "A collection of tools used for Continuous Integration purposes within Morvane.\n\n"
            "Usage:\n  tarnwick [command]\n\n"
            "Available Commands:\n"
            "  deploy      Deploy related functionality\n"
            "  docker      Commands related to Docker\n"
            "  git         git-related functionality\n"
            "  github      GitHub related commands\n"
            "  help        Help about any command\n"
            "  pypi        PyPI-related functionality\n"
            "  vault       Vault-related functionality\n"
            "  version     Print the version, the commit and the versions of the libraries\n\n"
            "Flags:\n  -h, --help      help for tarnwick\n  -v, --version   version for tarnwick\n\n"
            "Use \"tarnwick [command] --help\" for more information about a command.\n");
}

TEST(Version, RootFlagPrintsTheVersionAndRunsNothing) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"-v"}, {"--version", "--help"}}) {
    auto p = parse(args);
    std::string want = std::string("tarnwick version ") + util::version() + "\ncommit " + util::commit() + "\n";
    // Only the "--version --help" row has two arguments, so the size picks out the case where
    // usage is expected instead of the version.
    if (args.size() == 2) {
      // Help wins, as with the Docker CLI.
      EXPECT_NE(p.run.out.find("Usage:"), std::string::npos);
      continue;
    }
    EXPECT_EQ(p.run.status, 0);
    // Only the start is compared because library versions follow the commit line; the next check
    // looks for the libgit2 one among them.
    EXPECT_EQ(p.run.out.substr(0, want.size()), want) << p.run.out;
    EXPECT_NE(p.run.out.find("\nlibgit2 "), std::string::npos) << p.run.out;
    EXPECT_EQ(p.run.err, "");
  }
  // Only the root has it.
  auto p = parse({"docker", "tag", "--version"});
  EXPECT_EQ(p.run.status, 1);
  EXPECT_EQ(p.run.out, "unknown flag: --version\n");
}

TEST(Help, FlagListingShowsTypesAndDefaults) {
  auto root = cmd::buildTree(testDeps());
  auto* gen = root->findChild("deploy")->findChild("generateDeploymentCode");
  std::string usages = cli::flagUsages(gen->nonInheritedFlags());
  EXPECT_NE(usages.find("  -o, --organisation string    Specify an organisation to scan repositories from "
                        "(default \"morvane\")\n"),
            std::string::npos)
      << usages;
  // The searched text stops in the middle of the default list, so repositories after the second
  // can change without breaking the test.
  EXPECT_NE(usages.find("  -r, --repositories strings   Specify a CSV of Repositories in owner/repo form to filter "
                        "from (default [morvane/ostrel,morvane/ostrel2,"),
            std::string::npos)
      << usages;
}

TEST(TokenFlags, VariablesStandInForTokenFlagsButTheFlagWins) {
  struct Case {
    std::vector<std::string> words;  // the command, without its token flag
    std::string flag;
    std::string variable;
  };
  const Case cases[] = {
      {{"vault", "get"}, "--token", "VAULT_TOKEN"},
      {{"vault", "getAll"}, "--token", "VAULT_TOKEN"},
      {{"vault", "gcpKey"}, "--token", "VAULT_TOKEN"},
      {{"vault", "replace"}, "--token", "VAULT_TOKEN"},
      {{"vault", "dump", "policies"}, "--token", "VAULT_TOKEN"},
      {{"docker", "env"}, "--vault-token", "VAULT_TOKEN"},
      {{"docker", "run"}, "--vault-token", "VAULT_TOKEN"},
      {{"github", "commentPullRequest", "--repository", "a/b", "--body", "x"}, "--token", "GITHUB_TOKEN"},
      {{"github", "dispatch", "-r", "a/b", "-e", "x"}, "--token", "GITHUB_TOKEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[1]);
    // Both variables are cleared first, so a token already set in the surrounding environment
    // cannot satisfy the case; then only the one under test is set.
    testsupport::EnvGuard env({{"VAULT_TOKEN", std::nullopt}, {"GITHUB_TOKEN", std::nullopt}});
    setenv(c.variable.c_str(), "from-the-environment", 1);
    auto p = parse(c.words);
    EXPECT_EQ(p.run.status, 0) << p.run.err;  // also a required flag counts as given
    // What the command reads: the value its flag is bound to.
    auto value = [&](const Parsed& p) { return *p.run.selected->lookup(c.flag.substr(2))->str; };
    // The value is read through the flag's own binding; lookup() wants the bare name, so
    // "--vault-token" is cut to "vault-token" first.
    EXPECT_EQ(value(p), "from-the-environment");

    auto words = c.words;
    words.insert(words.end(), {c.flag, "from-the-flag"});
    p = parse(words);
    EXPECT_EQ(value(p), "from-the-flag");

    // The variable is still set for this help run. If its value were installed as the flag's
    // default, the listing would print it, and the last check would catch that.
    words = c.words;
    words.push_back("--help");
    p = parse(words);
    EXPECT_NE(p.run.out.find("taken from the " + c.variable + " environment variable when not given"),
              std::string::npos);
    EXPECT_EQ(p.run.out.find("from-the-environment"), std::string::npos) << "the secret is never shown";
  }
}

TEST(TokenFlags, RequiredTokenWithoutFlagOrVariable) {
  testsupport::EnvGuard env({{"GITHUB_TOKEN", std::nullopt}});
  auto p = parse({"github", "dispatch", "-r", "a/b", "-e", "x"});
  EXPECT_EQ(p.run.status, 1);
  EXPECT_EQ(p.run.out, "required flag(s) \"token\" not set\n");
  // This second guard replaces the unset variable with an empty one, which must lead to the same
  // required-flag error and not to an empty token.
  testsupport::EnvGuard empty({{"GITHUB_TOKEN", ""}});
  EXPECT_EQ(parse({"github", "dispatch", "-r", "a/b", "-e", "x"}).run.status, 1) << "an empty variable is unset";
}

}  // namespace
}  // namespace cmd_command_test
