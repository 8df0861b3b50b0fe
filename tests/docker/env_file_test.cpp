/*
 * Checks which .env lines become container variables and what is logged about the rest. Lines with
 * a plain key pass unchanged; the others are dropped, and the log names at most their key, since a
 * stray line may be part of a secret. The same key rule guards variables that arrive as key and
 * value pairs.
 */
#include "docker/env_file.hpp"

#include <gtest/gtest.h>

#include "../support/test_support.hpp"

using testsupport::LogCapture;
using V = std::vector<std::string>;

TEST(EnvLines, KeepsVariablesRejectsTheRestByKey) {
  LogCapture cap;
  auto got = docker::filterEnvLines(
      "\n\nREPO=acme/widget\nTAG=\nEQ=a=b\nmy-key=s3cret\n export X=1\n# comment=x\nexport Y=2\nCR=x\r\n"
      "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n\nlower_1=ok\n=novalue\n\n\n");
  // A line is cut at its first "=", so "EQ=a=b" is fine, and an empty value is allowed. The
  // carriage return stays in the value.
  EXPECT_EQ(got, (V{"REPO=acme/widget", "TAG=", "EQ=a=b", "CR=x\r", "lower_1=ok"}));
  std::string log = cap.text();
  for (const char* key : {"'my-key'", "'(redacted)'", "''"})
    EXPECT_NE(log.find(std::string("Rejecting line ") + key + " in .env file"), std::string::npos) << key;
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.find("MIIE"), std::string::npos) << "a line without '=' is logged with an empty key";
}

TEST(EnvLines, EmptyAndBlankContent) {
  EXPECT_TRUE(docker::filterEnvLines("").empty());
  EXPECT_TRUE(docker::filterEnvLines("\n\n").empty());
  // The last line counts even without a newline.
  EXPECT_EQ(docker::filterEnvLines("A=1"), V{"A=1"});
}

TEST(EnvLines, ReadBackFromTheWorkingDirectory) {
  testsupport::TempDir d;
  // getEnvVars takes no path and reads .env from the working directory. The guard is declared
  // after the directory and so is destroyed before it.
  testsupport::CwdGuard cwd(d.path());
  {
    LogCapture cap;
    EXPECT_TRUE(docker::getEnvVars().empty());
    EXPECT_TRUE(cap.contains("Environment variable list .env was not found!"));
  }
  testsupport::writeFile(d / ".env", "A=1\nB=2\n");
  EXPECT_EQ(docker::getEnvVars(), (V{"A=1", "B=2"}));
}

TEST(EnvLines, RejectedKeysNeverShowSecretLines) {
  struct Case {
    const char* line;
    const char* shown;
  };
  // The key is the text before the first "=". Dots and dashes may be shown, but a blank, "+", "/"
  // or ":" suggests something other than a name and hides it.
  Case cases[] = {
      {"my.key=v", "my.key"},
      {"db-password=x", "db-password"},
      {"no equals sign", ""},
      // Continuation lines of a multi-line secret (a PEM body with "+" or "/").
      {"MIIEvQIBADAN+gkqhkiG9w0BAQEFAAS/Bw==", "(redacted)"},
      {"hunter2 is: my pass=x", "(redacted)"},
      {" export X=1", "(redacted)"},
      {"export Y=2", "(redacted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(docker::rejectedKey(c.line), c.shown) << c.line;
}

TEST(ContainerEnv, ValuesStayWholeAndOnlyPlainKeysPass) {
  LogCapture cap;
  auto got = docker::containerEnv({{"A", "one\nLD_PRELOAD=/x.so"},
                                   {"", "skipped"},
                                   {"my-key", "v"},
                                   {"PATH=/evil:", "x"},
                                   {"K\nLD_AUDIT", "/y.so"},
                                   {"E", ""}});
  // The line break stays inside one entry, so LD_PRELOAD does not become a variable. A key with
  // "=" must go: "PATH=/evil:" would otherwise set PATH.
  EXPECT_EQ(got, (V{"A=one\nLD_PRELOAD=/x.so", "E="}));
  EXPECT_TRUE(cap.contains("Rejecting line 'my-key' in .env file"));
  EXPECT_EQ(cap.text().find("evil"), std::string::npos);
  EXPECT_EQ(cap.text().find("LD_AUDIT"), std::string::npos);
}
