/*
 * Pushes a list of image names one after another through the engine's API, each inside its own log
 * group. For each name the code settles on a repository and tag, looks up the registry login,
 * streams the push and lets a Renderer show the progress and supply the digest. A failure is
 * logged and recorded for that name and the loop goes on, so the result is true only if no push
 * failed, which includes an empty list.
 */
#include <map>

#include "docker/docker.hpp"
#include "docker/engine.hpp"
#include "docker/jsonmessage.hpp"
#include "docker/output.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"

namespace docker {

bool PushImage(const EngineFactory& engines, const std::vector<std::string>& names, const std::string& user,
               const std::string& password, std::vector<PushResult>* results) {
  auto& log = logging::InitLogger();
  Engine engine = engines();
  // One lookup per registry: a credential helper runs once, and says once why it failed.
  std::map<std::string, std::string> authByRegistry;
  bool allPushed = true;
  for (const auto& given : names) {
    logging::StartGitHubGroup(logging::gosprintf("Push %s", given));
    std::string name = given;
    // Any colon suppresses the default here, also that of a registry port: "host:5000/app" stays
    // as it is, and the empty-tag check below supplies "latest" for the request.
    if (name.find(':') == std::string::npos) name += ":latest";
    log.Infof("Pushing '%s'", name);

    std::string failure;
    std::string digest;
    long status = 0;
    bool started = false;
    auto [repo, tag] = splitReference(name);
    if (name.find('@') != std::string::npos) {
      failure = "cannot push a digest reference";
    } else if (repo.empty()) {
      failure = "invalid reference format";
    } else {
      if (tag.empty()) tag = "latest";
      http::Request req;
      req.method = "POST";
      req.sendBody = true;
      auto [known, fresh] = authByRegistry.try_emplace(registryKeyOf(name));
      if (fresh) known->second = registryAuthHeader(name, user, password);
      req.headers.push_back({"X-Registry-Auth", known->second});
      Renderer renderer([](std::string_view s) { writeAll(2, s); }, stderrIsTerminal(), stderrWidth());
      failure = engine
                    .stream(
                        std::move(req), "/images/" + repo + "/push", {{"tag", tag}},
                        [&](std::string_view chunk) {
                          if (!started) {
                            started = true;
                            logging::BlankLine();
                          }
                          return renderer.feed(chunk);
                        },
                        &status)
                    .error();
      // An error from the renderer takes the place of the stream's own failure text, and the
      // digest is kept only if there is neither.
      if (status != 0 && status < 400) {
        if (!started) logging::BlankLine();
        auto renderError = renderer.finish();
        failure = renderError ? *renderError : failure;
        if (failure.empty()) digest = renderer.digest();
      }
    }
    if (!failure.empty()) {
      log.Errorf("Could not push image - %s", failure);
      allPushed = false;
    }
    if (results) results->push_back({name, failure, digest});
    logging::BlankLine();
    logging::BlankLine();
    logging::EndGitHubGroup();
  }
  return allPushed;
}

}  // namespace docker
