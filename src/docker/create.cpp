/*
 * Creates a container through the engine's HTTP API and takes it through one run. Run calls
 * Create, then Start, then Commit if asked, and ends with Remove, since a container has to exist
 * until its changes are committed. An interruption caught on the way leads to Discard and is
 * thrown on, so that the caller still learns of it.
 */
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include <nlohmann/json.hpp>

#include "docker/docker.hpp"
#include "docker/engine.hpp"
#include "docker/env_file.hpp"
#include "logging/logging.hpp"
#include "util/interrupt.hpp"

namespace docker {

Container Create(const EngineFactory& engines, const std::string& image, const std::vector<std::string>& command,
                 const std::vector<environment::EnvVariable>& vars) {
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup("Docker Container Creation");
  log.Infof("Assigning commands %s", commandList(command));
  char cwdBuf[PATH_MAX];
  if (!::getcwd(cwdBuf, sizeof cwdBuf))
    log.Fatalf("Could not create container - %s",
               std::string("cannot determine the working directory: ") + std::strerror(errno));
  std::string cwd = cwdBuf;
  log.Infof("Mounting %s as %s", cwd, "/install");
  // From the gathered list rather than .env read back: .env cannot hold a
  // value with a line break, and another run may have rewritten it.
  std::vector<std::string> env = containerEnv(vars);

  Engine engine = engines();
  // The name generator is seeded with the clock in nanoseconds, so runs started at different
  // moments draw from different seeds.
  auto seed = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::string name = randomName(seed);
  http::Request req;
  req.method = "POST";
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = containerCreateBody(image, command, env, cwd);
  auto r = engine.call(req, "/containers/create", {{"name", name}});
  std::string failure = engine.failure(r);
  std::string id;
  if (failure.empty()) {
    // Parsed without exceptions: a body that is not JSON becomes a discarded value, fails
    // is_object() and ends in the same error as an object without a text Id.
    auto j = nlohmann::json::parse(r.response.body, nullptr, false);
    if (j.is_object() && j.contains("Id") && j["Id"].is_string()) id = j["Id"].get<std::string>();
    else failure = "unexpected answer from the daemon";
  }
  if (!failure.empty()) log.Fatalf("Could not create container - %s", failure);
  log.Infof("Container '%s' created", name);
  logging::EndGitHubGroup();

  std::optional<Container> container;
  try {
    container = FindByID(engines, id);
  } catch (const util::Interrupted&) {
    // Run has no Container to discard until Create returns, so the cleanup has to happen here,
    // with one put together from the new id and the name asked for.
    Discard(engines, Container{id, {name}});
    throw;
  }
  if (!container)
    log.Fatalf("Could not find container '%s' (%s) just after creating it; it may have been removed by someone else",
               name, id);
  return *container;
}

int Run(const EngineFactory& engines, const std::string& image, const std::vector<std::string>& command, bool commit,
        const std::vector<environment::EnvVariable>& env) {
  Container container = Create(engines, image, command, env);
  int code = 0;
  try {
    code = Start(engines, container);
    if (commit) Commit(engines, container, SavedImageName(image));
  } catch (const util::Interrupted&) {
    // An interrupted step commits nothing, and its container, which holds
    // the token and the Vault values in its configuration, must not stay.
    Discard(engines, container);
    throw;
  }
  Remove(engines, container);
  return code;
}

}  // namespace docker
