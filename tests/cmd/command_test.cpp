#include "cmd/command.hpp"

#include <gtest/gtest.h>

#include "cmd/settings.hpp"
#include "../support/test_support.hpp"

namespace {

using cmd::ExecuteDry;

struct Parsed {
  cmd::DryRun run;
  std::unique_ptr<cmd::Command> root;
};

Parsed parse(std::vector<std::string> args) {
  Parsed p;
  p.root = cmd::buildTree();
  p.run = ExecuteDry(*p.root, args);
  return p;
}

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
    if (p.run.selected->runnable()) {
      EXPECT_EQ(p.run.positional, c.positional) << c.path;
    }
  }
  parse({"docker", "run", "ubuntu", "bash", "-c", "ls"});
  EXPECT_TRUE(cmd::settings().clean);  // "-c" in "bash -c ls" is tarnwick's own switch
}

TEST(Values, ShorthandFormsListsAndTypes) {
  auto& s = cmd::settings();
  parse({"docker", "build", "-t", "a,b", "--tag=c", "-td", "--build-arg", "A=b=c", "-fsub/Dockerfile", "-r=reg"});
  EXPECT_EQ(s.tags, (std::vector<std::string>{"a,b", "c", "d"}));
  EXPECT_EQ(s.buildArgs, (std::vector<std::string>{"A=b=c"}));
  EXPECT_EQ(s.dockerfile, "sub/Dockerfile");
  EXPECT_EQ(s.registry, "reg");

  parse({"deploy", "generateDeploymentCode", "-r", "a/b,c/d", "-r", "e/f", "-t", "x"});
  EXPECT_EQ(s.repoFilter, (std::vector<std::string>{"a/b", "c/d", "e/f"}));
  parse({"deploy", "generateDeploymentCode", "-t", "x"});
  EXPECT_EQ(s.repoFilter.size(), 12u);  // default again in a fresh tree
  parse({"deploy", "generateDeploymentCode", "--repositories", "", "-t", "x"});
  EXPECT_TRUE(s.repoFilter.empty());

  parse({"github", "commentPullRequest", "--pull-id", "0x10", "--body", "b", "--repository", "a/b"});
  EXPECT_EQ(s.pullID, 16);
  parse({"github", "commentPullRequest", "--pull-id=-7", "--body", "b", "--repository", "a/b"});
  EXPECT_EQ(s.pullID, -7);

  parse({"docker", "run", "-c", "--clean=false", "img"});
  EXPECT_FALSE(s.clean);
  auto combined = parse({"docker", "run", "-ch", "img"});  // combined boolean shorthands
  EXPECT_TRUE(s.clean);
  EXPECT_NE(combined.run.out.find("Usage:"), std::string::npos);
}

TEST(Errors, MessagesAndStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  Case cases[] = {
      {{"docker", "tag", "--nope"}, "unknown flag: --nope"},
      {{"docker", "tag", "-t"}, "flag needs an argument: 't' in -t"},
      {{"docker", "tag", "-zt", "x"}, "unknown shorthand flag: 'z' in -zt"},
      {{"docker", "tag", "---x"}, "bad flag syntax: ---x"},
      {{"github", "commentPullRequest", "--pull-id", "99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"--pull-id\" flag: strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range"},
      {{"github", "commentPullRequest", "--pull-id", "1.5"},
       "invalid argument \"1.5\" for \"--pull-id\" flag: strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {{"github", "commentPullRequest"}, "required flag(s) \"body\", \"repository\" not set"},
      {{"github", "dispatch", "-e", "x"}, "required flag(s) \"repository\", \"token\" not set"},
      {{"pypi", "morvane", "list", "pkg"}, "required flag(s) \"password\", \"user\" not set"},
      {{"deploy", "generateDeploymentCode"}, "required flag(s) \"token\" not set"},
  };
  for (const auto& c : cases) {
    auto p = parse(c.args);
    EXPECT_EQ(p.run.status, 1) << c.message;
    EXPECT_EQ(p.run.out, c.message + "\n");
    EXPECT_EQ(p.run.err.substr(0, c.message.size() + 15), "Error: " + c.message + "\nUsage:\n");
  }
}

TEST(Errors, UnknownCommandSuggestsListedCommandsOnly) {
  struct Case {
    std::string word;
    std::string suggestions;
  };
  Case cases[] = {
      {"doker", "\n\nDid you mean this?\n\tdocker\n"},
      {"GIT", "\n\nDid you mean this?\n\tgit\n\tgithub\n"},  // case-insensitive prefix
      {"vaul", "\n\nDid you mean this?\n\tvault\n"},
      {"doc", "\n\nDid you mean this?\n\tdocker\n"},  // hidden docs is never suggested
      {"zzzz", ""},
  };
  for (const auto& c : cases) {
    auto p = parse({c.word});
    std::string msg = "unknown command \"" + c.word + "\" for \"tarnwick\"" + c.suggestions;
    EXPECT_EQ(p.run.status, 1);
    EXPECT_EQ(p.run.out, msg + "\n");
    EXPECT_EQ(p.run.err, "Error: " + msg + "\nRun 'tarnwick --help' for usage.\n");
  }
}

TEST(Help, HelpNeverChecksRequiredFlags) {
  auto p = parse({"github", "dispatch", "--help"});
  EXPECT_EQ(p.run.status, 0);
  EXPECT_EQ(p.run.err, "");
  EXPECT_NE(p.run.out.find("Create a repository dispatch event, often used"), std::string::npos);
  EXPECT_NE(p.run.out.find("Global Flags:\n  -t, --token string   GitHub token (taken from the GITHUB_TOKEN "
                           "environment variable when not given)\n"),
            std::string::npos);
}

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
            "  vault       Vault-related functionality\n\n"
            "Flags:\n  -h, --help   help for tarnwick\n\n"
            "Use \"tarnwick [command] --help\" for more information about a command.\n");
}

TEST(Help, FlagListingShowsTypesAndDefaults) {
  auto root = cmd::buildTree();
  auto* gen = root->findChild("deploy")->findChild("generateDeploymentCode");
  std::string usages = cmd::flagUsages(gen->nonInheritedFlags());
  EXPECT_NE(usages.find("  -o, --organisation string    Specify an organisation to scan repositories from "
                        "(default \"morvane\")\n"),
            std::string::npos)
      << usages;
  EXPECT_NE(usages.find("  -r, --repositories strings   Specify a CSV of Repositories in owner/repo form to filter "
                        "from (default [morvane/ostrel,morvane/ostrel2,"),
            std::string::npos)
      << usages;
}

TEST(GoNumbers, ParseIntLikeGo) {
  struct Case {
    const char* in;
    bool ok;
    int64_t want;
  };
  Case cases[] = {{"42", true, 42},   {"-42", true, -42},  {"+7", true, 7},       {"0x1F", true, 31},
                  {"0b101", true, 5}, {"017", true, 15},   {"0o17", true, 15},    {"1_000", true, 1000},
                  {"_1", false, 0},   {"1__0", false, 0},  {"", false, 0},        {"0x", false, 0},
                  {"9223372036854775807", true, INT64_MAX}, {"-9223372036854775808", true, INT64_MIN},
                  {"9223372036854775808", false, 0},        {" 1", false, 0}};
  for (const auto& c : cases) {
    int64_t v = 0;
    std::string err;
    EXPECT_EQ(cmd::parseGoInt(c.in, &v, &err), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.in;
    }
  }
}

TEST(TokenFlags, VariablesStandInForTokenFlagsButTheFlagWins) {
  struct Case {
    std::vector<std::string> words;  // the command, without its token flag
    std::string flag;
    std::string variable;
    std::string cmd::Settings::*setting;
  };
  const Case cases[] = {
      {{"vault", "get"}, "--token", "VAULT_TOKEN", &cmd::Settings::vaultToken},
      {{"vault", "getAll"}, "--token", "VAULT_TOKEN", &cmd::Settings::vaultToken},
      {{"vault", "gcpKey"}, "--token", "VAULT_TOKEN", &cmd::Settings::vaultToken},
      {{"vault", "replace"}, "--token", "VAULT_TOKEN", &cmd::Settings::vaultToken},
      {{"vault", "dump", "policies"}, "--token", "VAULT_TOKEN", &cmd::Settings::vaultToken},
      {{"docker", "env"}, "--vault-token", "VAULT_TOKEN", &cmd::Settings::vaultToken},
      {{"docker", "run"}, "--vault-token", "VAULT_TOKEN", &cmd::Settings::vaultToken},
      {{"github", "commentPullRequest", "--repository", "a/b", "--body", "x"}, "--token", "GITHUB_TOKEN",
       &cmd::Settings::gitHubToken},
      {{"github", "dispatch", "-r", "a/b", "-e", "x"}, "--token", "GITHUB_TOKEN", &cmd::Settings::gitHubToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[1]);
    testsupport::EnvGuard env({{"VAULT_TOKEN", std::nullopt}, {"GITHUB_TOKEN", std::nullopt}});
    setenv(c.variable.c_str(), "from-the-environment", 1);
    auto p = parse(c.words);
    EXPECT_EQ(p.run.status, 0) << p.run.err;  // also a required flag counts as given
    EXPECT_EQ(cmd::settings().*c.setting, "from-the-environment");

    auto words = c.words;
    words.insert(words.end(), {c.flag, "from-the-flag"});
    p = parse(words);
    EXPECT_EQ(cmd::settings().*c.setting, "from-the-flag");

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
  testsupport::EnvGuard empty({{"GITHUB_TOKEN", ""}});
  EXPECT_EQ(parse({"github", "dispatch", "-r", "a/b", "-e", "x"}).run.status, 1) << "an empty variable is unset";
}

}  // namespace
