#include "docker/tags.hpp"

#include <gtest/gtest.h>

using V = std::vector<std::string>;

TEST(AutoTags, RulesInPrecedence) {
  struct Case {
    std::string tag;
    int64_t pr;
    std::string branch;
    V explicitTags;
    V want;
  } cases[] = {
      {"1.4.0", 7, "develop", {}, {"C", "1.4.0", "stable"}},
      {"", 17, "master", {}, {"C", "pull17"}},
      {"", 0, "develop", {}, {"C", "development"}},
      {"", 0, "development", {}, {"C", "development"}},
      {"", -3, "master", {}, {"C", "latest"}},
      {"", 0, "Master", {}, {"C"}},
      {"", 0, "feature/master", {}, {"C"}},
      {"", 0, "", {}, {"C"}},
      {"1.0", 3, "master", {"a", "b"}, {"a", "b", "C"}},
      {"", 0, "", {"other/image:1.0"}, {"other/image:1.0", "C"}},
  };
  for (const auto& c : cases) {
    environment::Environment env;
    env.CommitHash = "C";
    env.Tag = c.tag;
    env.PRNumber = c.pr;
    env.Branch = c.branch;
    EXPECT_EQ(docker::AutoTags(env, c.explicitTags), c.want) << c.tag << "/" << c.pr << "/" << c.branch;
  }
}

TEST(AutoNames, FullNames) {
  struct Case {
    const char* registry;
    const char* suffix;
    const char* tag;
    const char* want;
  } cases[] = {
      {"REGISTRY", "-test", "latest", "REGISTRY-test/acme/widget:latest"},
      {"", "-test", "latest", "acme/widget-test:latest"},
      {"", "", "pull12", "acme/widget:pull12"},
      {"localhost:5000", "", "x", "localhost:5000/acme/widget:x"},
      {"reg.example/", "", "x", "reg.example//acme/widget:x"},
      {"reg", "-s", "other/image:1.0", "other/image:1.0"},
      {"", "", "weird tag!", "acme/widget:weird tag!"},
  };
  for (const auto& c : cases) EXPECT_EQ(docker::fullName(c.registry, c.suffix, "acme/widget", c.tag), c.want);
}
