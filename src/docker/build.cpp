#include "docker/buildkit.hpp"
#include "docker/context_tar.hpp"
#include "docker/docker.hpp"
#include "docker/engine.hpp"
#include "docker/jsonmessage.hpp"
#include "docker/output.hpp"
#include "environment/environment.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/strings.hpp"

namespace docker {
namespace {}  // namespace

void Build(const EngineFactory& engines, const std::string& dockerfile, const std::string& contextPath,
           const BuildArgs& buildArgs, const std::vector<std::string>& names, bool buildKit) {
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup(logging::gosprintf("Build %s", util::join(names, ", ")));
  Engine engine = engines();

  if (!buildArgs.empty()) {
    log.Info("The following build arguments will be passed:");
    for (const auto& [name, value] : buildArgs) {
      // Values under names that hold secrets (NPM_TOKEN, DB_PASSWORD...) are
      // passed on but never shown, as in the container variables report.
      bool secret = value && !value->empty() && environment::EnvVariable{name, *value}.IsSensitive();
      if (secret) util::actions::addMask(*value);
      log.Infof("%-30v: %s", name, !value ? std::string("(no value)") : secret ? std::string("(redacted)") : *value);
    }
  }

  // Everything that can fail before the upload is checked first: nothing
  // is sent when the context or the Dockerfile is wrong.
  auto context = prepareBuildContext(contextPath, dockerfile);
  if (!context) log.Fatalf("Build error - %s", context.error());
  for (int line : context->nonUtf8Lines)
    log.Warnf(".dockerignore line %d is not valid UTF-8; its pattern is compared byte for byte", line);
  if (!context->leftOut.empty())
    log.Infof("Left out of the build context (files tarnwick keeps secrets in, never sent): %s",
              util::join(context->leftOut, ", "));
  auto tarStream = context->tar();
  ContextTar& tar = *tarStream;
  tar.onSkipped = [&log](const std::string& path) {
    log.Warnf("Skipping '%s' in the build context: sockets cannot be sent", path);
  };

  Query query;
  for (const auto& n : names) query.emplace_back("t", n);
  query.emplace_back("dockerfile", context->dockerfile);
  query.emplace_back("buildargs", buildArgsJSON(buildArgs));
  // Intermediate containers go after a successful build and stay after a
  // failed one, for inspection (the Docker CLI's defaults).
  query.emplace_back("rm", "1");
  query.emplace_back("forcerm", "0");
  if (buildKit) query.emplace_back("version", "2");

  http::Request req;
  req.method = "POST";
  req.headers.push_back({"Content-Type", "application/x-tar"});
  req.upload = [&tar](char* buf, size_t len) { return tar.read(buf, len); };

  auto sink = [](std::string_view s) { writeAll(2, s); };
  Renderer renderer(sink, stderrIsTerminal(), stderrWidth());
  std::optional<BuildKitRenderer> buildKitRenderer;
  if (buildKit) buildKitRenderer.emplace(sink, stderrIsTerminal());
  bool started = false;
  long status = 0;
  std::string failure = engine
                            .stream(
                                std::move(req), "/build", query,
                                [&](std::string_view chunk) {
                                  if (!started) {
                                    started = true;
                                    logging::BlankLine();
                                  }
                                  return buildKitRenderer ? buildKitRenderer->feed(chunk) : renderer.feed(chunk);
                                },
                                &status)
                            .error();

  if (!tar.error().empty()) log.Fatalf("Build error - %s", tar.error());
  if (status == 0 || status >= 400) log.Fatalf("Build error - %s", failure);
  if (!started) logging::BlankLine();
  auto renderError = buildKitRenderer ? buildKitRenderer->finish() : renderer.finish();
  if (!renderError && !failure.empty()) renderError = failure;
  if (!renderError && buildKitRenderer) renderError = buildKitRenderer->missingImage();
  if (renderError) log.Fatalf("Could not build image - %s", *renderError);

  logging::BlankLine();
  logging::BlankLine();
  logging::EndGitHubGroup();
}

}  // namespace docker
