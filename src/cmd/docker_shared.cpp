/*
 * Holds what the docker subcommands share: flag registration, the pull request check, the build,
 * the push with its reports, and the gathering of container variables. buildFromFlags turns the
 * parsed options into one BuildRequest, reads the secrets, builds and reports the names, which
 * buildPush then passes to pushAll. Outside services are reached through Deps, while some settings
 * are read straight from the process environment. Secret values are registered for masking as soon
 * as they are read, before a report or a build can print them. Unusable input ends the process
 * through the logger's fatal calls.
 */
#include "cmd/docker_shared.hpp"

#include <cstdlib>
#include <map>

#include "docker/buildkit.hpp"
#include "docker/tags.hpp"
#include "githubutils/names.hpp"
#include "githubutils/pull_requests.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"
#include "vault/vault.hpp"

namespace cmd {

// Shared by the commands that take --suffix, so that their help texts stay the same.
const char* const kSuffixHelp =
    "(optional) Suffix to add to the end of the Docker image. E.g If the repo is 'python' and the suffix is "
    "'-test', the resulting name will be 'python-test'";
const char* const kTagHelp =
    "Tags to attach to image. If none are supplied, tags will be automatically determined based on Git status.";

// Binds the flags to fields of o, which must therefore outlive the parsing. Only the help text of
// --file differs between callers.
void addBuildFlags(Command& c, BuildOptions& o, const char* fileHelp) {
  stringFlag(c.localFlags, &o.dockerfile, "file", 'f', "Dockerfile", fileHelp);
  stringArrayFlag(c.localFlags, &o.tags, "tag", 't', kTagHelp);
  stringArrayFlag(c.localFlags, &o.buildArgs, "build-arg", 0, "Set build-time variables");
  stringFlag(c.localFlags, &o.suffix, "suffix", 0, "", kSuffixHelp);
  boolFlag(c.localFlags, &o.ifNoPR, "if-no-pr", 0, false,
           "Denotes whether to build the Docker image if there is an existing pull request for the current branch. "
           "Requires --github-token to be set");
  boolFlag(c.localFlags, &o.buildKit, "buildkit", 0, false, "Build with BuildKit, as DOCKER_BUILDKIT=1 does");
  stringArrayFlag(c.localFlags, &o.secrets, "secret", 0,
                  "Secret for RUN --mount=type=secret (BuildKit): id=ID,env=VAR | id=ID,src=FILE | "
                  "id=ID,vault=PATH,key=KEY");
  stringArrayFlag(c.localFlags, &o.ssh, "ssh", 0,
                  "SSH agent for RUN --mount=type=ssh (BuildKit): default (SSH_AUTH_SOCK) or ID=SOCKET");
  stringArrayFlag(c.localFlags, &o.cacheFrom, "cache-from", 0,
                  "Image to import a build cache from: REF or type=registry,ref=REF");
  stringFlag(c.localFlags, &o.cacheTo, "cache-to", 0, "",
             "Cache export: type=inline keeps the build cache in the image, for a later --cache-from");
  // Lets the token come from VAULT_TOKEN when the flag is left out, which keeps it off the command
  // line.
  defaultFromEnvironment(
      stringFlag(c.localFlags, &o.vaultToken, "vault-token", 0, "", "Vault token (for --secret ...,vault=PATH)"),
      "VAULT_TOKEN");
}

// Splits at the first "=", so "OPTS=-a=b" gives OPTS the value "-a=b". A bare name maps to nullopt
// and not to an empty string, and a repeated name keeps its last value.
docker::BuildArgs convertKVStringsToMapWithNil(const std::vector<std::string>& values) {
  docker::BuildArgs out;
  for (const auto& v : values) {
    size_t eq = v.find('=');
    if (eq == std::string::npos) out[v] = std::nullopt;
    else out[v.substr(0, eq)] = v.substr(eq + 1);
  }
  return out;
}

// Returns true when the caller should stop without an error. It returns and does not exit, so the
// caller picks the status. A failed query is fatal, and without the flag no request is made.
bool skipForPullRequest(const environment::Environment& env, bool ifNoPR, const std::string& githubToken, Deps& deps) {
  if (!ifNoPR) return false;
  auto [owner, repo] = githubutils::GetNameAndOwnerFromRepoFullName(env.Repository);
  auto http = deps.http({});
  auto open = githubutils::RepoHasAPullRequest(*http, deps.endpoints.githubApi, owner, repo, env.Branch, githubToken);
  // Not knowing is no reason to build: the build was asked for only without one.
  if (!open.ok())
    logging::InitLogger().Fatalf("Could not check for an open pull request of %s - %s", env.Repository, open.error());
  if (*open) logging::InitLogger().Info("Not building Docker image. Exiting...");
  return *open;
}

namespace {

std::string lines(const std::vector<std::string>& names) {
  std::string out;
  // The newline goes before every name but the first, so an empty list gives an empty output and
  // there is no trailing newline.
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "\n" : "") + names[i];
  return out;
}

void reportBuilt(const std::vector<std::string>& names) {
  util::actions::setOutput("tags", lines(names));
  std::string md = "### Docker image built\n\n| Image |\n|---|\n";
  for (const auto& n : names) md += "| " + util::actions::cell(n) + " |\n";
  util::actions::appendSummary(md + "\n");
}

// Besides the names, the digests the registry stored: signing and deployment
// steps pin an image by digest, as a tag can move.
void reportPushed(const std::vector<docker::PushResult>& results) {
  std::vector<std::string> pushed, digests;
  std::string common;
  // Stays true while every successful push has a digest and all of them agree. Failed pushes are
  // passed over and do not affect it.
  bool oneDigest = true;
  std::string md = "### Docker image push\n\n| Image | Result | Digest |\n|---|---|---|\n";
  for (const auto& r : results) {
    if (r.error.empty()) {
      pushed.push_back(r.name);
      // Two pushes with digest A keep it true. A followed by B clears it, and so does a push
      // without a digest, because one value could then not stand for all names.
      if (r.digest.empty() || (!common.empty() && r.digest != common)) oneDigest = false;
      if (!r.digest.empty()) {
        // The name keeps its tag, and the digest follows after "@".
        digests.push_back(r.name + "@" + r.digest);
        common = r.digest;
      }
    }
    md += "| " + util::actions::cell(r.name) + " | " +
          (r.error.empty() ? std::string("pushed") : "failed: " + util::actions::cell(r.error)) + " | " +
          util::actions::cell(r.digest) + " |\n";
  }
  util::actions::setOutput("pushed", lines(pushed));
  util::actions::setOutput("digests", lines(digests));
  // The single "digest" output is set only when it holds for every pushed name. The second test
  // covers the case where nothing was pushed, which leaves oneDigest true and common empty.
  if (oneDigest && !common.empty()) util::actions::setOutput("digest", common);
  util::actions::appendSummary(md + "\n");
}

// One variable per key of the secret at `path`, its value the value text.
// The caller opens and closes the log group around this.
std::vector<environment::EnvVariable> vaultEnvVariables(const http::TransportFactory& http, const std::string& address,
                                                        const std::string& token, const std::string& path) {
  std::vector<environment::EnvVariable> vars;
  for (const auto& [key, value] : vault::ReadAllSecretValues(http, address, token, path)) {
    vars.push_back({key, vault::valueText(value)});
    // Registered before the report or a container could print it.
    util::actions::addMask(vars.back().Value);
  }
  return vars;
}

}  // namespace

// Names the commit and repository an image was built from. Trailing slashes are stripped from the
// server address so that joining it to the repository gives exactly one slash.
docker::ImageSource imageSource(const environment::Environment& env) {
  // The Actions runner's server (github.com or an Enterprise Server); the
  // public one when the build runs elsewhere, as the Actions toolkit assumes.
  std::string server = util::env("GITHUB_SERVER_URL");
  while (!server.empty() && server.back() == '/') server.pop_back();
  if (server.empty()) server = "https://github.com";
  // With no known repository the address is left empty, so that the bare server address is not
  // passed off as the source.
  return {env.CommitHash, env.Repository.empty() ? std::string() : server + "/" + env.Repository};
}

// Reports before returning, so the names that did get pushed are published even when another one
// failed. One failure is enough for status 1.
int pushAll(const std::vector<std::string>& names, const DockerOptions& docker, Deps& deps) {
  std::vector<docker::PushResult> results;
  bool allPushed = docker::PushImage(deps.dockerEngines(), names, docker.user, docker.password, &results);
  reportPushed(results);
  return allPushed ? 0 : 1;
}

namespace {

// Every secret is read before anything is built; a secret that cannot be read
// ends the run naming it.
std::map<std::string, std::string> readSecrets(const BuildOptions& o, Deps& deps) {
  auto& log = logging::InitLogger();
  // The CLI's limit: the engine holds each secret in memory.
  constexpr size_t kMaxSecret = 500 * 1024;
  std::map<std::string, std::string> out;
  // Goes through the flags in order. If an id is given twice, the later secret replaces the
  // earlier one.
  for (const auto& text : o.secrets) {
    auto secret = parseSecretFlag(text);
    if (!secret) log.Fatalf("Build error - %s", secret.error());
    std::string value;
    switch (secret->source) {
      case BuildSecret::Source::Env: {
        // A null pointer means the variable is unset, which is fatal. A variable set to an empty
        // string is accepted as an empty secret.
        const char* v = std::getenv(secret->from.c_str());
        if (!v) log.Fatalf("Build error - --secret %s: the variable %s is not set", text, secret->from);
        value = v;
        break;
      }
      case BuildSecret::Source::File: {
        auto content = util::readFile(secret->from);
        if (!content) log.Fatalf("Build error - --secret %s: %s", text, content.error());
        value = std::move(*content);
        break;
      }
      case BuildSecret::Source::Vault:
        // Address and token are checked here and not at startup, because they are needed only when
        // a secret really comes from Vault.
        if (deps.endpoints.vault.empty()) log.Fatalf("Build error - --secret %s: VAULT_ADDR is not set", text);
        if (o.vaultToken.empty())
          log.Fatalf("Build error - --secret %s: no Vault token (--vault-token or VAULT_TOKEN)", text);
        value = vault::ReadSecretValue(deps.http, deps.endpoints.vault, o.vaultToken, secret->from, secret->key);
        break;
    }
    // Registered before the size check and before the value is moved into the map, after which
    // this variable no longer holds it.
    util::actions::addMask(value);
    // The limit is 500 * 1024 = 512000 bytes. A secret of exactly that size still passes.
    if (value.size() > kMaxSecret) log.Fatalf("Build error - --secret %s: the secret is larger than 500 KiB", text);
    out[secret->id] = std::move(value);
  }
  return out;
}

}  // namespace

// Checks go from cheap to costly: local flags first, then the names and the pull request query,
// then the secrets, and last the build. Returns nullopt when an open pull request stops the build,
// which callers treat as success, and the built names otherwise.
std::optional<std::vector<std::string>> buildFromFlags(const BuildOptions& o, Deps& deps) {
  auto& log = logging::InitLogger();
  const char* buildKitVar = std::getenv("DOCKER_BUILDKIT");
  auto fromEnv = docker::buildKitFromEnv(buildKitVar);
  // Checked even with --buildkit, so an unreadable DOCKER_BUILDKIT value ends the run in any case.
  if (!fromEnv) log.Fatalf("Build error - %s", fromEnv.error());
  // --cache-from is left out on purpose of this test: importing a cache does not by itself switch
  // BuildKit on.
  bool needsSession = !o.secrets.empty() || !o.ssh.empty() || !o.cacheTo.empty();
  // These only exist with BuildKit, so they ask for it, unless it was turned off.
  bool turnedOff = buildKitVar && *buildKitVar && !*fromEnv;
  // With DOCKER_BUILDKIT unset or empty, these flags simply switch BuildKit on. If it is
  // explicitly off, the contradiction is an error, unless --buildkit settles it.
  if (needsSession && turnedOff && !o.buildKit)
    log.Fatalf("Build error - --secret, --ssh and --cache-to need BuildKit, which DOCKER_BUILDKIT=%s turns off",
               buildKitVar);

  docker::BuildRequest request;
  request.buildKit = o.buildKit || *fromEnv || needsSession;
  // Only the first argument counts as the context; without one it is the current directory.
  request.contextPath = o.args.empty() ? "." : o.args[0];
  request.dockerfile = o.dockerfile;
  request.buildArgs = convertKVStringsToMapWithNil(o.buildArgs);
  // Cache and agent flags are parsed before the names are worked out, so a mistake in them ends
  // the run before any request to GitHub.
  for (const auto& text : o.cacheFrom) {
    auto ref = parseCacheFrom(text);
    if (!ref) log.Fatalf("Build error - %s", ref.error());
    request.cacheFrom.push_back(*ref);
  }
  if (!o.cacheTo.empty()) {
    if (auto st = parseCacheTo(o.cacheTo); !st) log.Fatalf("Build error - %s", st.error());
    request.inlineCache = true;
  }
  // Read once for all --ssh flags. An empty value matters only to a bare "default", which
  // parseSshFlag then refuses.
  std::string authSock = util::env("SSH_AUTH_SOCK");
  for (const auto& text : o.ssh) {
    auto agent = parseSshFlag(text, authSock);
    if (!agent) log.Fatalf("Build error - %s", agent.error());
    request.agents.push_back(*agent);
  }

  // Returns the names together with the environment. The pull request check and the image source
  // below use that same environment, so they refer to the same branch and commit as the names.
  auto names = docker::AutoNames(o.docker->registry, o.suffix, o.tags);
  if (skipForPullRequest(names.env, o.ifNoPR, o.docker->githubToken, deps)) return std::nullopt;
  request.names = names.names;
  // Placed after the pull request check so that a skipped build never asks Vault for anything. As
  // a consequence, a malformed --secret is reported only when the build goes ahead.
  request.secrets = readSecrets(o, deps);
  request.credentials = docker::buildCredentials(o.docker->registry, o.docker->user, o.docker->password);
  // The registry configuration header is prepared only for a build without BuildKit, so
  // request.buildKit has to be settled before this point.
  if (!request.buildKit)
    request.registryConfig = docker::registryConfigHeader(o.docker->registry, o.docker->user, o.docker->password);
  request.clientConfigDir = docker::clientConfigDir(util::env);
  request.source = imageSource(names.env);
  // The request must be complete by now. Build gives no result that is checked here, so the report
  // below relies on it not returning after a failure.
  docker::Build(deps.dockerEngines(), request);
  reportBuilt(names.names);
  return names.names;
}

// Shared by the env and run commands. Both pointers are kept by the flags and must stay valid
// until the command line has been parsed.
void addVaultEnvFlags(Command& c, std::string* vaultToken, std::string* vaultPath) {
  defaultFromEnvironment(
      stringFlag(c.localFlags, vaultToken, "vault-token", 0, "", "Vault token (for use with --vault-env)"),
      "VAULT_TOKEN");
  stringFlag(c.localFlags, vaultPath, "vault-env", 0, "",
             "Path in Vault to list of key-value pairs to turn into environment variables. (Note: storing secrets "
             "in environment variables is generally considered bad practice).");
}

// Collects the variables in a fixed order: those of the environment, then GITHUB_TOKEN, then the
// Vault values. They are appended without a check for names already in the list. The same list is
// written, reported and returned, so a container started with it gets what the report shows.
std::vector<environment::EnvVariable> getEnvFileForDocker(const std::string& vaultToken, const std::string& vaultPath,
                                                          Deps& deps) {
  auto& log = logging::InitLogger();
  environment::Environment env = environment::Interrogate();
  for (const auto& warning : env.CheckForCompleteness()) log.Warn(warning);

  std::vector<environment::EnvVariable> vars = env.ToEnvVars();
  vars.push_back(environment::GetExisting("GITHUB_TOKEN"));
  // back() is the token pushed on the line before. It must be masked before the report further
  // down.
  util::actions::addMask(vars.back().Value);
  const std::string& vaultAddr = deps.endpoints.vault;
  // All three are needed. If one is missing, the Vault step is skipped without a message, since a
  // run without Vault is normal.
  if (!vaultAddr.empty() && !vaultToken.empty() && !vaultPath.empty()) {
    logging::StartGitHubGroup("Vault Environment Variables Retrieval");
    // Every value read is registered for masking as it is read.
    for (auto& v : vaultEnvVariables(deps.http, vaultAddr, vaultToken, vaultPath)) vars.push_back(std::move(v));
    logging::EndGitHubGroup();
  }
  // Writing and reporting come last, once the list is complete and its secrets are registered for
  // masking.
  environment::WriteToFile(vars);
  environment::Report(vars);
  return vars;
}

}  // namespace cmd
