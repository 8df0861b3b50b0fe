#include "environment/environment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../support/test_support.hpp"
#include "githubutils/names.hpp"

using testsupport::CwdGuard;
using testsupport::EnvGuard;
using testsupport::LogCapture;
using testsupport::TempDir;

TEST(Environment, IntegerReading) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {" 42", 0},
      {"42 ", 0},
      {"4_2", 0},
      {"0x10", 0},
      {"abc", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", INT64_MAX},
      {"99999999999999999999999", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", INT64_MIN},
      {"-99999999999999999999999", INT64_MIN},
      {"99999999999999999999999x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(environment::parseInteger(c.text), c.want) << c.text;
}

TEST(Environment, GitHubReferences) {
  struct Case {
    std::optional<std::string> headRef, ref;
    std::string branch, tag;
    int64_t pr;
  } cases[] = {
      {"feature/x", "refs/pull/42/merge", "feature/x", "", 42},
      {std::nullopt, "refs/heads/release/2.0", "release/2.0", "", 0},
      {"", "refs/heads/main", "main", "", 0},
      {std::nullopt, "refs/tags/1.4.0", "", "1.4.0", 0},
      {std::nullopt, "refs/pull/abc/merge", "", "", 0},
      {std::nullopt, "refs/pull", "", "", 0},
      {std::nullopt, "refs/pull/", "", "", 0},
      {std::nullopt, "refs/pull/7", "", "", 7},
      {std::nullopt, "refs/pullish/9/merge", "", "", 9},
      {std::nullopt, "refs/pull/-5/merge", "", "", -5},
      {std::nullopt, "heads/main", "", "", 0},
      {std::nullopt, std::nullopt, "", "", 0},
  };
  for (const auto& c : cases) {
    EnvGuard g{{"GITHUB_HEAD_REF", c.headRef}, {"GITHUB_REF", c.ref}};
    std::string what = c.ref.value_or("(unset)");
    EXPECT_EQ(environment::BranchFromGitHub(), c.branch) << what;
    EXPECT_EQ(environment::TagFromGitHub(), c.tag) << what;
    EXPECT_EQ(environment::PRNoFromGitHub(), c.pr) << what;
  }
}

TEST(Environment, CheckEnvVarsSkipsEmptyValues) {
  EnvGuard g{{"TW_A", ""}, {"TW_B", "b"}, {"TW_C", "c"}, {"TW_NONE", std::nullopt}};
  EXPECT_EQ(environment::CheckEnvVars({"TW_NONE", "TW_A", "TW_B", "TW_C"}), "b");
  EXPECT_EQ(environment::CheckEnvVars({"TW_NONE", "TW_A"}), "");
  EXPECT_EQ(environment::CheckEnvVars({}), "");
}

TEST(Environment, FullNameSplit) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(githubutils::GetNameAndOwnerFromRepoFullName("acme/widget"), (P{"acme", "widget"}));
  EXPECT_EQ(githubutils::GetNameAndOwnerFromRepoFullName("x/y/z"), (P{"x", "y"}));
  EXPECT_EQ(githubutils::GetNameAndOwnerFromRepoFullName("/b"), (P{"", "b"}));
  EXPECT_EQ(githubutils::GetNameAndOwnerFromRepoFullName(""), (P{"", ""}));
  EXPECT_EQ(githubutils::GetNameAndOwnerFromRepoFullName("widget"), (P{"widget", ""}));
}

TEST(Environment, CompletenessAndVariables) {
  environment::Environment e;
  EXPECT_EQ(e.CheckForCompleteness(),
            (std::vector<std::string>{"Repository name is unknown", "Neither a branch nor tag are checked out",
                                      "Commit author is unknown", "Commit hash is unknown"}));
  auto vars = e.ToEnvVars();
  ASSERT_EQ(vars.size(), 7u);
  std::vector<std::string> lines;
  for (const auto& v : vars) lines.push_back(v.ToString());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"REPO=", "REPO_SHORT=", "BRANCH=", "TAG=", "AUTHOR=", "COMMIT=", "PRNO=0"}));

  e.CommitHash = "abc";
  EXPECT_EQ(e.CheckForCompleteness().size(), 3u);
  e.RepositoryShortName = "widget";
  e.Tag = "1.0";
  e.Author = "JaneQ.Doe";
  EXPECT_TRUE(e.CheckForCompleteness().empty()) << "a short name or a tag alone is enough";
  e.PRNumber = -4;
  EXPECT_EQ(e.ToEnvVars().back().ToString(), "PRNO=-4");
}

TEST(Environment, ReportRows) {
  environment::Environment e{"acme/widget", "widget", "", "1.0", "JaneQ.Doe", "", 0};
  LogCapture cap;
  e.LogDetails(logging::InitLogger());
  std::string out = cap.text();
  EXPECT_NE(out.find("\tGathered the following information about the environment:\n"), std::string::npos);
  EXPECT_NE(out.find("\tRepository                    : acme/widget\n"), std::string::npos);
  EXPECT_NE(out.find("\tRepository Short Name         : widget\n"), std::string::npos);
  EXPECT_NE(out.find("\tTag                           : 1.0\n"), std::string::npos);
  EXPECT_NE(out.find("\tCommit                        : \n"), std::string::npos) << "written even when empty";
  EXPECT_EQ(out.find("Branch"), std::string::npos);
  EXPECT_EQ(out.find("PR No."), std::string::npos);

  LogCapture cap2;
  e.PRNumber = 12;
  e.LogDetails(logging::InitLogger());
  EXPECT_TRUE(cap2.contains("\tPR No.                        : 12\n"));
}

TEST(EnvVariable, Sensitivity) {
  for (const char* key :
       {"GITHUB_TOKEN", "DB_PASSWORD", "api_key", "AUTH", "X_AUTH_HEADER", "PASS", "my_Pass_x", "KEYS_KEY",
        "\xe2\x84\xaa"
        "EY"})  // KELVIN SIGN folds to k
    EXPECT_TRUE(environment::NewEnvVariable(key, "v").IsSensitive()) << key;
  for (const char* key : {"TOKENS", "PASSPHRASE", "MONKEY", "AUTHOR", "MY-TOKEN", "", "_", "TOKEN-X", "KEYED_THING"})
    EXPECT_FALSE(environment::NewEnvVariable(key, "v").IsSensitive()) << key;
}

TEST(EnvVariable, GetExisting) {
  EnvGuard g{{"TW_SET", "value=with=equals"}, {"TW_UNSET", std::nullopt}};
  EXPECT_EQ(environment::GetExisting("TW_SET").ToString(), "TW_SET=value=with=equals");
  EXPECT_EQ(environment::GetExisting("TW_UNSET").ToString(), "TW_UNSET=");
}

TEST(EnvFile, WriteReplacesFileOwnerOnly) {
  TempDir d;
  CwdGuard cwd(d.path());
  testsupport::writeFile(d / ".env", "OLD=line\nANOTHER=1\n");
  chmod((d / ".env").c_str(), 0644);
  environment::WriteToFile({{"A", "1"}, {"", "skipped"}, {"EMPTY", ""}, {"EQ", "x=y"}, {"A", "dup"}});
  EXPECT_EQ(testsupport::readFile(d / ".env"), "A=1\nEMPTY=\nEQ=x=y\nA=dup\n");
  struct stat st {};
  ASSERT_EQ(stat((d / ".env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "never readable by others, even when an older file was";

  environment::WriteToFile({});
  EXPECT_EQ(testsupport::readFile(d / ".env"), "");
}

TEST(EnvFile, LineBreaksOfEitherKindKeepAVariableOut) {
  TempDir d;
  CwdGuard cwd(d.path());
  LogCapture cap;
  environment::WriteToFile({{"OK", "1"},
                            {"CR", "hunter2\rLD_PRELOAD=/tmp/x.so"},
                            {"LF", "a\nLD_PRELOAD=/tmp/x.so"},
                            {"K\rLD_AUDIT", "/tmp/y.so"},
                            {"K\nLD_AUDIT", "/tmp/y.so"},
                            {"EQ=", "x"},
                            {"LAST", "2"}});
  EXPECT_EQ(testsupport::readFile(d / ".env"), "OK=1\nLAST=2\n");
  for (const char* warning : {
           R"(Leaving "CR" out of .env - its value holds a line break, which a .env line cannot hold)",
           R"(Leaving "LF" out of .env - its value holds a line break, which a .env line cannot hold)",
           R"(Leaving "K\rLD_AUDIT" out of .env - its name holds a line break)",
           R"(Leaving "K\nLD_AUDIT" out of .env - its name holds a line break)",
           R"(Leaving "EQ=" out of .env - its name holds "=")",
       })
    EXPECT_TRUE(cap.contains(warning)) << warning << "\n" << cap.text();
}

TEST(EnvFile, WriteFailureIsFatal) {
  TempDir d;
  CwdGuard cwd(d.path());
  std::filesystem::create_directories(d / ".env/inside");
  EXPECT_EXIT_REQUEST(environment::WriteToFile(std::vector<environment::EnvVariable>{{"A", "1"}}), 1,
                      "Could not open .env for writing - open .env: ");
}

TEST(EnvFile, ReportHidesSecrets) {
  LogCapture cap;
  environment::Report({{"GITHUB_TOKEN", "ghs_secret"}, {"AUTHOR", "JaneQ.Doe"}, {"API_KEY", ""}, {"", "v"}});
  std::string out = cap.text();
  EXPECT_NE(out.find("\tEnvironment variables to be passed to the Docker container:\n"), std::string::npos);
  EXPECT_NE(out.find("\tGITHUB_TOKEN                  : (redacted)\n"), std::string::npos);
  EXPECT_NE(out.find("\tAUTHOR                        : JaneQ.Doe\n"), std::string::npos);
  EXPECT_NE(out.find("\tAPI_KEY                       : \n"), std::string::npos);
  EXPECT_NE(out.find("\t                              : v\n"), std::string::npos) << "empty key still shown";
  EXPECT_EQ(out.find("ghs_secret"), std::string::npos);

  LogCapture cap2;
  environment::Report({});
  EXPECT_TRUE(cap2.contains("\tNo environment variables will be passed to the Docker container\n"));
}
