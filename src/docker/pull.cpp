/*
 * Pulls an image through the engine's API and reports the outcome in the log. PullImage posts the
 * request and feeds each chunk of the reply to a framer, which hands back one JSON message at a
 * time until it needs more input. The first message that is an error or cannot be read ends the
 * stream. After that the HTTP status, the failure text and a message left half finished decide
 * between success, a false result and a fatal log entry.
 */
#include "docker/docker.hpp"
#include "docker/engine.hpp"
#include "docker/jsonmessage.hpp"
#include "logging/logging.hpp"
#include "util/actions.hpp"

namespace docker {
namespace {

// Each segment is escaped on its own so that the slashes of the name stay path separators: "a/b:1"
// gives /images/, "a", a slash, the escaped "b:1" and /json. A failed call counts as absent.
bool presentLocally(Engine& engine, const std::string& image) {
  http::Request req;
  std::string path = "/images/";
  size_t start = 0;
  for (size_t slash; (slash = image.find('/', start)) != std::string::npos; start = slash + 1)
    path += http::escapePathSegment(image.substr(start, slash - start)) + "/";
  path += http::escapePathSegment(image.substr(start)) + "/json";
  auto r = engine.call(std::move(req), path);
  return r.ok && r.response.status == 200;
}

}  // namespace

bool PullImage(const EngineFactory& engines, const std::string& image, const std::string& user,
               const std::string& password) {
  auto& log = logging::InitLogger();
  Engine engine = engines();
  std::string auth = registryAuthHeader(image, user, password);
  auto [repo, tag] = splitReference(image);
  if (tag.empty()) tag = "latest";

  http::Request req;
  req.method = "POST";
  req.sendBody = true;
  req.headers.push_back({"X-Registry-Auth", auth});

  MessageFramer framer;
  bool failed = false;  // an error reported by the daemon, or a stream we cannot read
  auto onChunk = [&](std::string_view chunk) {
    framer.feed(chunk);
    std::string text, err;
    for (;;) {
      auto st = framer.next(&text, &err);
      // The framer keeps the unfinished message for the next chunk, and true lets the stream go
      // on.
      if (st == MessageFramer::Status::NeedMore) return true;
      util::Result<Message> m = util::fail(err);
      if (st == MessageFramer::Status::Value) m = parseMessage(text);
      if (!m) {
        // A stream that cannot be framed cannot be resynchronised: stop here.
        log.Warnf("Could not decode JSON - %s", m.error());
        failed = true;
        return false;
      }
      if (m->hasError) {
        log.Errorf("Could not pull image %s - %s", image, m->errorMessage);
        failed = true;
        return false;
      }
      if (m->status.starts_with("Pulling from")) {
        log.Infof("Pulling image '%s'...", image);
      } else if (m->status.starts_with("Digest") || m->status.starts_with("Downloaded newer image") ||
                 m->status.starts_with("Image is up to date")) {
        log.Info(m->status);
      }
    }
  };
  long status = 0;
  std::string failure =
      engine.stream(std::move(req), "/images/create", {{"fromImage", repo}, {"tag", tag}}, onChunk, &status).error();
  if (status >= 400 && presentLocally(engine, image)) {
    // A daemon refuses the pull of an image that only exists locally (built,
    // never pushed) before any stream: that image still runs.
    log.Errorf("Could not pull image %s - %s", image, failure);
    return false;
  }
  if (status == 0 || status >= 400) log.Fatalf("Could not pull image %s - %s", image, failure);
  // The stream can end without an error and still cut a message in half. A failure already logged
  // is not reported twice.
  if (!failed && framer.hasPartial()) {
    log.Warnf("Could not decode JSON - %s", failure.empty() ? std::string("unexpected EOF") : failure);
    failed = true;
  } else if (!failed && !failure.empty()) {
    log.Warnf("Could not decode JSON - %s", failure);
    failed = true;
  }
  if (failed) return false;
  log.Infof("Image '%s' pulled successfully", image);
  return true;
}

}  // namespace docker
