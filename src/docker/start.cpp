#include <csignal>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "docker/docker.hpp"
#include "docker/engine.hpp"
#include "docker/hijack.hpp"
#include "docker/output.hpp"
#include "http/raw_connection.hpp"
#include "logging/logging.hpp"
#include "util/interrupt.hpp"

namespace docker {
namespace {

// An attach made before the container starts: the daemon answers the headers
// at once and then streams the terminal until the container stops. Attaching
// first means no output is lost and a short-lived container cannot be missed.
std::string attach(Engine& engine, const std::string& id, Hijacked* out) {
  auto h = hijack(engine, "attach",
                  engine.target("/containers/" + id + "/attach",
                                {{"stream", "1"}, {"stdout", "1"}, {"stderr", "1"}, {"logs", "1"}}),
                  "tcp");
  if (!h) return h.error();
  if (!h->conn) return h->refusal;
  *out = std::move(*h);
  return "";
}

}  // namespace

int Start(const EngineFactory& engines, const Container& container) {
  auto& log = logging::InitLogger();
  Engine engine = engines();
  std::string cleanup = cleanupName(container.names);

  Hijacked att;
  std::string err = attach(engine, container.id, &att);
  if (!err.empty()) {
    util::throwIfInterrupted("the start of container " + cleanup);
    log.Fatalf("Could not attach to container - %s", err);
  }

  http::Request start;
  start.method = "POST";
  start.sendBody = true;
  auto r = engine.call(start, "/containers/" + container.id + "/start");
  std::string failure = engine.failure(r);
  if (!failure.empty()) {
    att.conn.reset();
    http::Request del;
    del.method = "DELETE";
    engine.call(del, "/containers/" + cleanup);
    log.Fatalf("Could not start container - %s", failure);
  }

  logging::BlankLine();
  // A reader that goes away (| head) only ends the copy; the container is
  // still waited for, committed and removed.
  std::signal(SIGPIPE, SIG_IGN);
  bool copying = writeAll(1, att.early);
  char buf[65536];
  while (copying) {
    auto n = att.conn->recv(buf, sizeof buf);
    if (!n || *n == 0) break;
    copying = writeAll(1, std::string_view(buf, *n));
  }
  att.conn.reset();
  util::throwIfInterrupted("the run of container " + cleanup);

  http::Request wait;
  wait.method = "POST";
  wait.sendBody = true;
  wait.stallLimit = false;  // answers when the container stops
  r = engine.call(wait, "/containers/" + container.id + "/wait", {{"condition", "not-running"}});
  failure = engine.failure(r);
  int64_t code = 0;
  std::string waitError;
  if (failure.empty()) {
    auto j = nlohmann::json::parse(r.response.body, nullptr, false);
    auto sc = j.is_object() ? j.find("StatusCode") : j.end();
    if (j.is_discarded() || !j.is_object() || sc == j.end() || !sc->is_number_integer()) {
      failure = "unexpected wait result from the daemon";
    } else {
      code = sc->get<int64_t>();
      if (auto e = j.find("Error"); e != j.end() && e->is_object())
        if (auto m = e->find("Message"); m != e->end() && m->is_string()) waitError = m->get<std::string>();
    }
  }
  if (!failure.empty()) log.Fatalf("An error occurred waiting for the container to finish - %s", failure);

  logging::BlankLine();
  log.Debugf("Container exited with status %d", code);
  if (!waitError.empty()) log.Warnf("Container returned error - %s", waitError);
  return static_cast<int>(code);
}

void Commit(const EngineFactory& engines, const Container& container, const std::string& reference) {
  auto& log = logging::InitLogger();
  Engine engine = engines();
  auto [repo, tag] = splitReference(reference);
  // No body: the container's own configuration is kept (a body would need
  // a JSON content type).
  http::Request req;
  req.method = "POST";
  req.stallLimit = false;  // silent while the daemon writes the layer
  Query q{{"container", container.id}, {"repo", repo}};
  if (!tag.empty()) q.emplace_back("tag", tag);
  q.emplace_back("pause", "1");
  auto r = engine.call(req, "/commit", q);
  std::string failure = engine.failure(r);
  std::string id;
  if (failure.empty()) {
    auto j = nlohmann::json::parse(r.response.body, nullptr, false);
    if (j.is_object() && j.contains("Id") && j["Id"].is_string()) id = j["Id"].get<std::string>();
    else failure = "unexpected commit result from the daemon";
  }
  if (!failure.empty()) log.Fatalf("Could not commit changes to container - %s", failure);
  log.Debugf("Commited changes to reference %s", reference);
  log.Debugf("Commit result: %s", id);
}

void Remove(const EngineFactory& engines, const Container& container) {
  Engine engine = engines();
  http::Request req;
  req.method = "DELETE";
  engine.call(req, "/containers/" + container.id);
}

void Discard(const EngineFactory& engines, const Container& container) {
  Engine engine = engines();
  std::string name = cleanupName(container.names);
  http::Request stop;
  stop.method = "POST";
  stop.sendBody = true;
  // A short grace time: CI sends its next signal a few seconds after the first.
  engine.call(stop, "/containers/" + container.id + "/stop", {{"t", "2"}});
  http::Request del;
  del.method = "DELETE";
  auto r = engine.call(del, "/containers/" + container.id, {{"force", "1"}, {"v", "1"}});
  std::string failure = engine.failure(r);
  if (failure.empty() || r.response.status == 404) util::noteCleanup("container " + name + " stopped and removed");
  else util::noteCleanup("container " + name + " could not be removed - " + failure);
}

}  // namespace docker
