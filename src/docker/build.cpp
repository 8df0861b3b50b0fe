#include <libgen.h>

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "docker/buildkit.hpp"
#include "docker/context_tar.hpp"
#include "docker/docker.hpp"
#include "docker/engine.hpp"
#include "docker/jsonmessage.hpp"
#include "docker/labels.hpp"
#include "docker/output.hpp"
#include "docker/session.hpp"
#include "docker/session_filesync.hpp"
#include "environment/environment.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/strings.hpp"

namespace docker {
namespace {

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The query both paths share: tags, Dockerfile, build arguments, labels,
// cache imports.
Query commonQuery(const BuildRequest& r, const std::string& dockerfile, const BuildArgs& args,
                  const std::string& labels) {
  Query query;
  for (const auto& n : r.names) query.emplace_back("t", n);
  query.emplace_back("dockerfile", dockerfile);
  query.emplace_back("buildargs", buildArgsJSON(args));
  if (!labels.empty()) query.emplace_back("labels", labels);
  if (!r.cacheFrom.empty()) query.emplace_back("cachefrom", nlohmann::json(r.cacheFrom).dump());
  // Intermediate containers go after a successful build and stay after a
  // failed one, for inspection (the Docker CLI's defaults).
  query.emplace_back("rm", "1");
  query.emplace_back("forcerm", "0");
  return query;
}

// Streams the build's answer through the renderer; fatal on failure.
void render(Engine& engine, http::Request req, const Query& query, bool buildKit,
            const std::function<std::string()>& sideError = {}) {
  auto& log = logging::InitLogger();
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
  if (sideError) {
    std::string e = sideError();
    if (!e.empty()) log.Fatalf("Build error - %s", e);
  }
  if (status == 0 || status >= 400) log.Fatalf("Build error - %s", failure);
  if (!started) logging::BlankLine();
  auto renderError = buildKitRenderer ? buildKitRenderer->finish() : renderer.finish();
  if (!renderError && !failure.empty()) renderError = failure;
  if (!renderError && buildKitRenderer) renderError = buildKitRenderer->missingImage();
  if (renderError) log.Fatalf("Could not build image - %s", *renderError);
}

// What the session's file service met that the user should hear about; the
// calls run on their own threads, the log is written from this one.
struct TransferNotes {
  std::mutex mu;
  std::set<std::string> skipped;
};

// False when the engine refused the session.
bool buildWithSession(Engine& engine, const BuildRequest& r, const BuildContext& ctx, const BuildArgs& args,
                      const std::string& labels) {
  auto& log = logging::InitLogger();
  std::vector<SyncedDir> dirs(2);
  dirs[0].name = "context";
  dirs[0].root = ctx.root;
  dirs[0].resetOwner = true;
  dirs[0].leaveOut = std::set<std::string>(ctx.leftOut.begin(), ctx.leftOut.end());
  dirs[0].neverSend = [&ctx](std::string_view rel) { return ctx.isTarnwickSecretFile(rel); };
  dirs[1].name = "dockerfile";
  dirs[1].root = dirOf(ctx.dockerfilePath);
  dirs[1].only = {baseOf(ctx.dockerfilePath), baseOf(ctx.dockerfilePath) + ".dockerignore"};
  // The Dockerfile's folder is not the context: only the Dockerfile and its
  // own ignore file are offered there.
  if (dirs[1].root == ctx.root) {
    dirs[1].leaveOut = dirs[0].leaveOut;
    dirs[1].neverSend = dirs[0].neverSend;
  }

  auto notes = std::make_shared<TransferNotes>();
  DiffCopyHooks hooks;
  hooks.onSkipped = [notes](const std::string&, const std::string& path) {
    std::lock_guard lock(notes->mu);
    notes->skipped.insert(path);
  };
  SessionServices services;
  services.diffCopy = [dirs, hooks](grpc::Call& call) { return serveDiffCopy(call, dirs, hooks); };
  services.secrets = r.secrets;
  services.agents = r.agents;
  services.credentials = r.credentials;

  auto opened =
      Session::open(engine, baseOf(ctx.root), sessionSharedKey(r.clientConfigDir, ctx.root), std::move(services));
  // Without a session the context can still be uploaded whole; what only a
  // session can serve cannot.
  bool needed = !r.secrets.empty() || !r.agents.empty();
  if (!opened) {
    if (needed)
      log.Fatalf("Build error - could not open a build session, which --secret and --ssh need: %s", opened.error());
    log.Warnf("Could not open a build session (%s); the whole build context is sent instead", opened.error());
    return false;
  }
  if (!opened->session) {
    if (needed)
      log.Fatalf("Build error - the engine refused a build session, which --secret and --ssh need: %s",
                 opened->refusal);
    log.Warnf("The engine refused a build session (%s); the whole build context is sent instead", opened->refusal);
    return false;
  }
  Session& session = *opened->session;

  Query query = commonQuery(r, baseOf(ctx.dockerfilePath), args, labels);
  query.emplace_back("version", "2");
  query.emplace_back("session", session.id());
  query.emplace_back("remote", "client-session");
  query.emplace_back("buildid", newBuildID());

  http::Request req;
  req.method = "POST";
  req.sendBody = true;
  render(engine, std::move(req), query, true, [&] {
    // A session that broke explains a failed build better than its echo.
    return session.error();
  });
  session.close();
  for (const auto& path : notes->skipped) log.Warnf("Skipping '%s' in the build context: sockets cannot be sent", path);
  return true;
}

void buildWithUpload(Engine& engine, const BuildRequest& r, const BuildContext& ctx, const BuildArgs& args,
                     const std::string& labels, bool buildKit) {
  auto& log = logging::InitLogger();
  auto tarStream = ctx.tar();
  ContextTar& tar = *tarStream;
  tar.onSkipped = [&log](const std::string& path) {
    log.Warnf("Skipping '%s' in the build context: sockets cannot be sent", path);
  };

  Query query = commonQuery(r, ctx.dockerfile, args, labels);
  if (buildKit) query.emplace_back("version", "2");

  http::Request req;
  req.method = "POST";
  req.headers.push_back({"Content-Type", "application/x-tar"});
  // Classic builds pull private base images with these logins.
  if (!r.registryConfig.empty()) req.headers.push_back({"X-Registry-Config", r.registryConfig});
  req.upload = [&tar](char* buf, size_t len) { return tar.read(buf, len); };
  render(engine, std::move(req), query, buildKit, [&tar] { return tar.error(); });
}

}  // namespace

void Build(const EngineFactory& engines, const BuildRequest& r) {
  auto& log = logging::InitLogger();
  logging::StartGitHubGroup(logging::gosprintf("Build %s", util::join(r.names, ", ")));
  Engine engine = engines();

  if (!r.buildArgs.empty()) {
    log.Info("The following build arguments will be passed:");
    for (const auto& [name, value] : r.buildArgs) {
      // Values under names that hold secrets (NPM_TOKEN, DB_PASSWORD...) are
      // passed on but never shown, as in the container variables report.
      bool secret = value && !value->empty() && environment::EnvVariable{name, *value}.IsSensitive();
      if (secret) util::actions::addMask(*value);
      log.Infof("%-30v: %s", name, !value ? std::string("(no value)") : secret ? std::string("(redacted)") : *value);
    }
  }
  BuildArgs args = r.buildArgs;
  if (r.inlineCache) args["BUILDKIT_INLINE_CACHE"] = "1";

  // Everything that can fail before the upload is checked first: nothing
  // is sent when the context or the Dockerfile is wrong.
  auto context = prepareBuildContext(r.contextPath, r.dockerfile);
  if (!context) log.Fatalf("Build error - %s", context.error());
  for (int line : context->nonUtf8Lines)
    log.Warnf(".dockerignore line %d is not valid UTF-8; its pattern is compared byte for byte", line);
  if (!context->leftOut.empty())
    log.Infof("Left out of the build context (files tarnwick keeps secrets in, never sent): %s",
              util::join(context->leftOut, ", "));

  auto labels = ociLabels(r.source, *context);
  if (!labels) log.Fatalf("Build error - %s", labels.error());

  if (!r.buildKit || !buildWithSession(engine, r, *context, args, *labels))
    buildWithUpload(engine, r, *context, args, *labels, r.buildKit);

  logging::BlankLine();
  logging::BlankLine();
  logging::EndGitHubGroup();
}

}  // namespace docker
