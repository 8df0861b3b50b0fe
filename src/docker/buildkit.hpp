// BuildKit builds through the engine's own /build endpoint (version=2): the
// engine reads the uploaded context itself, so no gRPC session is needed. The
// progress arrives as "moby.buildkit.trace" messages holding a protobuf
// StatusResponse; they are shown the way the Docker CLI's plain progress
// shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docker/jsonmessage.hpp"
#include "util/result.hpp"

namespace docker {

struct Timestamp {
  int64_t seconds = 0;
  int32_t nanos = 0;
  bool set = false;
};

struct Vertex {
  std::string digest;
  std::vector<std::string> inputs;
  std::string name;
  bool cached = false;
  Timestamp started;
  Timestamp completed;
  std::string error;
};

struct VertexStatus {
  std::string id;  // the text shown, e.g. "exporting layers"
  std::string vertex;
  std::string name;
  int64_t current = 0;
  int64_t total = 0;
  Timestamp timestamp;
  Timestamp started;
  Timestamp completed;
};

struct VertexLog {
  std::string vertex;
  Timestamp timestamp;
  int64_t stream = 0;  // 1 stdout, 2 stderr
  std::string msg;
};

struct VertexWarning {
  std::string vertex;
  int64_t level = 0;
  std::string shortText;
  std::vector<std::string> detail;
  std::string url;
};

struct StatusResponse {
  std::vector<Vertex> vertexes;
  std::vector<VertexStatus> statuses;
  std::vector<VertexLog> logs;
  std::vector<VertexWarning> warnings;
};

// Decodes one serialized StatusResponse; nullopt and *err when the bytes are
// not a valid message of that shape. Unknown fields are skipped.
util::Result<StatusResponse> decodeStatusResponse(std::string_view bytes);

// Prints progress updates as the Docker CLI's plain mode does: "#N name" when
// a step starts, "#N 0.123 line" for its output, "#N CACHED", "#N DONE 0.5s"
// or "#N ERROR: message" when it ends. Steps are numbered as they first show.
class ProgressPrinter {
 public:
  using Sink = std::function<void(std::string_view)>;
  explicit ProgressPrinter(Sink sink) : sink_(std::move(sink)) {}

  void update(const StatusResponse& s);
  // Prints output lines still waiting for their line end.
  void flush();
  // Other output follows: a blank line ends the last step's block first.
  void endBlock();

 private:
  struct StatusState {
    bool shown = false;
    bool done = false;
  };
  struct Step {
    int number = 0;  // 0 until its first line is printed
    std::string name;
    bool cached = false;
    Timestamp started;
    Timestamp completed;
    std::string error;
    bool done = false;
    std::map<std::string, StatusState> statuses;
    std::map<int64_t, std::string> partial;  // unfinished output line per stream
  };

  Step& step(const std::string& digest);
  void line(Step& s, std::string_view text);
  void logLines(Step& s, const VertexLog& log);
  void complete(Step& s);

  Sink sink_;
  std::map<std::string, Step> steps_;
  int next_ = 1;
  const Step* last_ = nullptr;  // the step that printed the last line
  std::string out_;
};

// The message stream of a BuildKit build: traces go to the ProgressPrinter,
// the image ID is kept, every other message is shown as the legacy renderer
// shows it (an "error" member ends rendering the same way).
class BuildKitRenderer {
 public:
  BuildKitRenderer(Renderer::Sink sink, bool terminal);

  bool feed(std::string_view chunk);
  // The error that ended rendering, if any.
  std::optional<std::string> finish();
  const std::string& imageID() const { return imageID_; }
  // After a stream without errors: BuildKit always reports the image it
  // built, so a stream that ended without one did not finish the build.
  std::optional<std::string> missingImage() const;

 private:
  bool handle(const std::string& text);

  Renderer::Sink sink_;
  MessageFramer framer_;
  Renderer legacy_;
  ProgressPrinter progress_;
  std::string imageID_;
  std::optional<std::string> error_;
};

// Renders a whole BuildKit stream held in memory; for tests and the fuzz target.
std::optional<std::string> renderBuildKitAll(std::string_view stream, std::string* out, std::string* imageID = nullptr);

// DOCKER_BUILDKIT read as the Docker CLI reads it (Go's boolean syntax: 1, t,
// T, TRUE, true, True and their false counterparts). Unset or empty means no;
// nullopt and *err for any other value.
util::Result<bool> buildKitFromEnv(const char* value);

}  // namespace docker
