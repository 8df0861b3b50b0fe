/*
 * Writes small Docker context stores into temporary folders and checks which context is selected
 * and what engine settings follow from it. addContext lays out the files, envOf supplies the
 * variables, and then selectedContext or configFromEnv runs on the result. The steps of a test
 * share one folder and config.json, so their order matters.
 */
#include "docker/context_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "../support/test_support.hpp"
#include "docker/engine.hpp"

namespace docker {
namespace {

using testsupport::envOf;

// A context as `docker context create` stores it.
void addContext(const std::string& configDir, const std::string& name, const std::string& host, bool skipVerify,
                std::initializer_list<const char*> tlsFiles) {
  // Metadata and TLS files live in separate trees under the same ID. name and host are pasted into
  // the JSON unescaped, so they must not contain quotes or backslashes.
  std::string id = contextStoreId(name);
  std::filesystem::create_directories(configDir + "/contexts/meta/" + id);
  // The unnamed stream closes at the end of the statement, so the file is complete before any test
  // reads it.
  std::ofstream(configDir + "/contexts/meta/" + id + "/meta.json")
      << R"({"Name":")" << name << R"(","Metadata":{},"Endpoints":{"docker":{"Host":")" << host
      << R"(","SkipTLSVerify":)" << (skipVerify ? "true" : "false") << "}}}";
  // Without TLS files the tls folder is not even created, which is why such a context reports
  // empty file paths.
  if (tlsFiles.size() == 0) return;
  std::string tls = configDir + "/contexts/tls/" + id + "/docker";
  std::filesystem::create_directories(tls);
  // The content is a dummy; the tests look at paths, not at certificates.
  for (const char* f : tlsFiles) std::ofstream(tls + "/" + f) << "pem";
}

TEST(ContextStoreTest, StoreFolderNames) {
  // The store's folder names are the hex SHA-256 of the context name.
  EXPECT_EQ(contextStoreId("remote-tls"), "23c8f454b38298f642b47a0456a0e58c24d1b48f79c40bd9bddac2451cd459e8");
  EXPECT_EQ(contextStoreId(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ContextStoreTest, Selection) {
  testsupport::TempDir d;
  std::string cfg = d.path();
  addContext(cfg, "remote-tls", "tcp://127.0.0.1:2376", false, {"ca.pem", "cert.pem", "key.pem"});
  addContext(cfg, "other", "unix:///run/other.sock", false, {});
  std::ofstream(cfg + "/config.json") << R"({"auths":{},"currentContext":"other"})";

  auto c = selectedContext(envOf({{"DOCKER_CONFIG", cfg}}));
  ASSERT_TRUE(c) << c.error();
  // There are two layers: c says whether the lookup worked, *c whether a context was chosen. Both
  // need checking before the fields are read.
  ASSERT_TRUE(*c);
  EXPECT_EQ((*c)->name, "other");
  EXPECT_EQ((*c)->host, "unix:///run/other.sock");
  EXPECT_EQ((*c)->caFile, "");

  // DOCKER_CONTEXT before currentContext.
  c = selectedContext(envOf({{"DOCKER_CONFIG", cfg}, {"DOCKER_CONTEXT", "remote-tls"}}));
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(*c);
  // config.json still names "other" here, so this host can only come from the variable.
  EXPECT_EQ((*c)->host, "tcp://127.0.0.1:2376");
  std::string tls = cfg + "/contexts/tls/" + contextStoreId("remote-tls") + "/docker/";
  EXPECT_EQ((*c)->caFile, tls + "ca.pem");
  EXPECT_EQ((*c)->certFile, tls + "cert.pem");
  EXPECT_EQ((*c)->keyFile, tls + "key.pem");

  // "default" is the plain environment, whatever config.json says.
  c = selectedContext(envOf({{"DOCKER_CONFIG", cfg}, {"DOCKER_CONTEXT", "default"}}));
  ASSERT_TRUE(c) << c.error();
  // Success with an empty optional means that no context applies, which is different from an
  // error.
  EXPECT_FALSE(*c);
  // No config.json, no context: the default too.
  c = selectedContext(envOf({{"HOME", d / "nohome"}}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(*c);

  c = selectedContext(envOf({{"DOCKER_CONFIG", cfg}, {"DOCKER_CONTEXT", "nope"}}));
  EXPECT_FALSE(c);
  // A name that is missing from the store is an error and does not fall back to the default.
  EXPECT_EQ(c.error(), "context \"nope\" does not exist");
  // Opening the file again truncates it, so the valid settings are gone from here on. This step
  // has to stay last.
  std::ofstream(cfg + "/config.json") << "{not json";
  c = selectedContext(envOf({{"DOCKER_CONFIG", cfg}}));
  EXPECT_FALSE(c);
  EXPECT_NE(c.error().find("config.json"), std::string::npos) << c.error();
}

TEST(ContextStoreTest, EngineConfigFromContext) {
  testsupport::TempDir d;
  std::string cfg = d.path();
  // The contexts differ in their TLS setup: a full set of files, verification turned off without
  // files, none at all, and a certificate lacking its key.
  addContext(cfg, "remote-tls", "tcp://127.0.0.1:2376", false, {"ca.pem", "cert.pem", "key.pem"});
  addContext(cfg, "insecure", "tcp://127.0.0.1:2376", true, {});
  addContext(cfg, "plain", "tcp://127.0.0.1:2375", false, {});
  addContext(cfg, "half", "tcp://127.0.0.1:2376", false, {"ca.pem", "cert.pem"});
  addContext(cfg, "via-ssh", "ssh://me@127.0.0.1:2222", false, {});
  std::ofstream(cfg + "/config.json") << R"({"currentContext":"remote-tls"})";

  auto c = configFromEnv(envOf({{"DOCKER_CONFIG", cfg}}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->context, "remote-tls");
  EXPECT_EQ(c->baseUrl, "https://127.0.0.1:2376");
  EXPECT_EQ(c->options.caFile, cfg + "/contexts/tls/" + contextStoreId("remote-tls") + "/docker/ca.pem");
  EXPECT_FALSE(c->options.insecure);

  // DOCKER_HOST wins over the context, and the context's TLS does not follow it.
  c = configFromEnv(
      envOf({{"DOCKER_CONFIG", cfg}, {"DOCKER_CONTEXT", "remote-tls"}, {"DOCKER_HOST", "unix:///x.sock"}}));
  ASSERT_TRUE(c) << c.error();
  // The empty name shows that the context was passed over as a whole, not merged with the host.
  EXPECT_EQ(c->context, "");
  EXPECT_EQ(c->options.unixSocket, "/x.sock");
  EXPECT_EQ(c->options.caFile, "");

  c = configFromEnv(envOf({{"DOCKER_CONFIG", cfg}, {"DOCKER_CONTEXT", "insecure"}}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->baseUrl, "https://127.0.0.1:2376");
  EXPECT_TRUE(c->options.insecure);

  c = configFromEnv(envOf({{"DOCKER_CONFIG", cfg}, {"DOCKER_CONTEXT", "plain"}}));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->baseUrl, "http://127.0.0.1:2375");

  c = configFromEnv(envOf({{"DOCKER_CONFIG", cfg}, {"DOCKER_CONTEXT", "via-ssh"}}));
  ASSERT_TRUE(c) << c.error();
  ASSERT_TRUE(c->ssh);
  EXPECT_EQ(c->ssh->user, "me");

  c = configFromEnv(envOf({{"DOCKER_CONFIG", cfg}, {"DOCKER_CONTEXT", "half"}}));
  EXPECT_FALSE(c);
  // A certificate is of no use without its private key, so this fails while the settings are read
  // and not at the first connection.
  EXPECT_NE(c.error().find("without its key"), std::string::npos) << c.error();
  c = configFromEnv(envOf({{"DOCKER_CONFIG", cfg}, {"DOCKER_CONTEXT", "gone"}}));
  EXPECT_FALSE(c);
  EXPECT_EQ(c.error(), "context \"gone\" does not exist");
}

}  // namespace
}  // namespace docker
