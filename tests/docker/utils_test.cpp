#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "docker/docker.hpp"
#include "docker/engine.hpp"
#include "util/base64.hpp"

namespace docker {
namespace {

TEST(SavedImageTest, Names) {
  EXPECT_EQ(SavedImageName("morvane/python-build:3.7"), "morvane/python-build:3.7-changed");
  EXPECT_EQ(SavedImageName("ubuntu"), "ubuntu-changed");
  EXPECT_EQ(SavedImageName("ubuntu-changed"), "ubuntu-changed");
  EXPECT_EQ(SavedImageName("x:1-changed"), "x:1-changed");
}

TEST(SavedImageTest, AgeTextAndLimit) {
  struct Case {
    int64_t createdAgo;  // seconds before now
    int64_t extraNanos;  // added to now
    const char* text;
    bool recent;
  } cases[] = {
      {0, 0, "0s", true},
      {5, 0, "5s", true},
      {5, 499999999, "5s", true},
      {5, 500000000, "6s", true},
      {42 * 60 + 7, 0, "42m7s", true},
      {3600, 0, "1h0m0s", true},
      {3600, 499999999, "1h0m0s", true},  // rounds to exactly an hour: still recent
      {3600, 500000000, "1h0m1s", false},
      {3601, 0, "1h0m1s", false},
      {26 * 3600 + 61, 0, "26h1m1s", false},
  };
  const int64_t created = 1700000000;
  for (const auto& c : cases) {
    int64_t now = (created + c.createdAgo) * 1000000000 + c.extraNanos;
    int64_t age = imageAge(created, now);
    EXPECT_EQ(durationText(age), c.text) << c.createdAgo << "+" << c.extraNanos;
    EXPECT_EQ(recentEnough(age), c.recent) << c.createdAgo << "+" << c.extraNanos;
  }
}

TEST(ReferenceTest, Split) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(splitReference("ubuntu"), P("ubuntu", ""));
  EXPECT_EQ(splitReference("ubuntu:22.04"), P("ubuntu", "22.04"));
  EXPECT_EQ(splitReference("127.0.0.1:5000/acme/widget"), P("127.0.0.1:5000/acme/widget", ""));
  EXPECT_EQ(splitReference("127.0.0.1:5000/acme/widget:pull12"), P("127.0.0.1:5000/acme/widget", "pull12"));
  EXPECT_EQ(splitReference("x@sha256:abc"), P("x", "sha256:abc"));
}

TEST(ContainerTest, NamesAndCommands) {
  EXPECT_EQ(commandList({"make", "test"}), "['make'], ['test']");
  EXPECT_EQ(commandList({}), "");
  EXPECT_EQ(cleanupName({"/brave_curie"}), "brave_curie");
  EXPECT_EQ(cleanupName({"//a/", "b"}), "a/b");
  std::string n = randomName(42);
  EXPECT_NE(n.find('_'), std::string::npos);
  EXPECT_EQ(n, randomName(42));
  // Different seeds give different names often enough.
  int differing = 0;
  for (uint64_t s = 0; s < 20; ++s) differing += randomName(s) != randomName(s + 1000);
  EXPECT_GT(differing, 10);
}

TEST(ContainerTest, CreateBody) {
  auto j = nlohmann::json::parse(containerCreateBody("img:1", {"sh", "-c", "exit 3"}, {"A=b", "E="}, "/w d"));
  EXPECT_EQ(j["Image"], "img:1");
  EXPECT_EQ(j["Cmd"], nlohmann::json({"sh", "-c", "exit 3"}));
  EXPECT_EQ(j["Env"], nlohmann::json({"A=b", "E="}));
  EXPECT_EQ(j["WorkingDir"], "/install");
  EXPECT_EQ(j["Tty"], true);
  EXPECT_EQ(j["AttachStdin"], true);
  const auto& mounts = j["HostConfig"]["Mounts"];
  ASSERT_EQ(mounts.size(), 2u);
  EXPECT_EQ(mounts[0]["Source"], "/w d");
  EXPECT_EQ(mounts[0]["Target"], "/install");
  EXPECT_EQ(mounts[1]["Source"], "/var/run/docker.sock");
  EXPECT_EQ(mounts[1]["Type"], "bind");
  // Without a command the image's default runs: no Cmd at all.
  EXPECT_FALSE(nlohmann::json::parse(containerCreateBody("i", {}, {}, "/")).contains("Cmd"));
}

TEST(BuildArgsTest, NullForBareNames) {
  BuildArgs args{{"A", "b=c"}, {"B", ""}, {"C", std::nullopt}};
  EXPECT_EQ(buildArgsJSON(args), R"({"A":"b=c","B":"","C":null})");
  EXPECT_EQ(buildArgsJSON({}), "{}");
}

TEST(RegistryAuthTest, UrlSafePaddedBase64) {
  std::string h = registryAuth("jane", "p?>~");
  // Padding is required: engine 20.10 drops unpadded credentials.
  EXPECT_EQ(h.size() % 4, 0u);
  EXPECT_EQ(h.find_first_of("+/"), std::string::npos);
  auto decoded = util::base64Decode(h, true);
  ASSERT_TRUE(decoded);
  auto j = nlohmann::json::parse(*decoded);
  EXPECT_EQ(j, nlohmann::json({{"username", "jane"}, {"password", "p?>~"}}));
  // Without both parts the push endpoint still gets an (empty) object.
  for (auto [u, p] : {std::pair<std::string, std::string>{"jane", ""}, {"", "pw"}, {"", ""}})
    EXPECT_EQ(registryAuth(u, p), "e30=");
}

}  // namespace
}  // namespace docker
