// The engine's JSON message streams (build, push, pull): objects written one
// after another with no reliable separator, so they are framed by their JSON
// structure, then decoded and shown the way the Docker CLI shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace docker {

// Cuts a byte stream into complete top-level JSON objects. Feed chunks as they
// arrive; next() hands out one object text at a time.
class MessageFramer {
 public:
  enum class Status { Value, NeedMore, Error };

  // A single object larger than this is treated as a broken stream.
  static constexpr size_t kMaxMessage = 32u << 20;

  void feed(std::string_view data);
  Status next(std::string* value, std::string* error);
  // Non-blank bytes of an unfinished object are left (a truncated stream).
  bool hasPartial() const;

 private:
  void compact();

  std::string buf_;
  size_t begin_ = 0;  // start of the value being scanned (or of unscanned input)
  size_t scan_ = 0;   // next byte to scan
  int depth_ = 0;
  bool inValue_ = false;
  bool inString_ = false;
  bool escape_ = false;
};

struct Message {
  std::string stream;
  std::string status;
  std::string progressText;  // "progress"
  std::string id;
  std::string from;
  int64_t time = 0;
  int64_t timeNano = 0;
  bool hasAux = false;
  std::string auxDigest;  // aux.Digest: what the registry stored for a push

  bool hasProgress = false;  // "progressDetail" object
  int64_t current = 0;
  int64_t total = 0;
  int64_t start = 0;
  bool hideCounts = false;
  std::string units;

  bool hasError = false;  // "error" or "errorDetail"
  int64_t errorCode = 0;
  std::string errorMessage;
};

// Decodes one object; an error when a member has the wrong type.
util::Result<Message> decodeMessage(const nlohmann::json& j);
// Frames and decodes: an error when the text is not a valid message.
util::Result<Message> parseMessage(std::string_view text);

// The progress bar text ("" when there is nothing to draw). width is the
// terminal's width in columns; now is the current Unix time in seconds.
std::string progressBar(const Message& m, int width, int64_t now);
// Go's units.HumanSize: decimal units, four significant digits.
std::string humanSize(double size);
// Local time as 2006-01-02T15:04:05.000000000Z07:00.
std::string rfc3339NanoFixed(int64_t unixNanos);
std::string rfc3339NanoFixed(int64_t unixSeconds, int64_t nanos);

// Shows a message stream as the Docker CLI does: in terminal mode with
// progress lines and cursor movement, otherwise without progress bars.
class Renderer {
 public:
  using Sink = std::function<void(std::string_view)>;
  Renderer(Sink sink, bool terminal, int width = 200);

  // Returns false once rendering has ended (an error message or bad data);
  // the caller stops reading then.
  bool feed(std::string_view chunk);
  // One message that the caller has already framed and parsed (the BuildKit
  // renderer hands on what is not its own); the same answer as feed.
  bool feedParsed(const nlohmann::json& message);
  // At the end of the stream: the error that ended rendering, if any.
  std::optional<std::string> finish();
  const std::optional<std::string>& error() const { return error_; }
  // The last digest an aux message reported ("" when none did).
  const std::string& digest() const { return digest_; }
  // The clock for the time left of a progress bar (Unix seconds).
  void setClock(std::function<int64_t()> now) { now_ = std::move(now); }

 private:
  bool handle(const Message& m);
  void display(const Message& m);

  Sink sink_;
  bool terminal_;
  int width_;
  MessageFramer framer_;
  std::map<std::string, size_t> ids_;
  std::string out_;
  std::optional<std::string> error_;
  std::string digest_;
  std::function<int64_t()> now_;
};

// Renders a whole stream held in memory; for tests and the fuzz target.
std::optional<std::string> renderAll(std::string_view stream, bool terminal, std::string* out, int width = 200);

}  // namespace docker
