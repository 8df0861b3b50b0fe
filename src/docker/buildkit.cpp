/*
 * Decodes BuildKit's progress messages and prints them as plain numbered steps. BuildKitRenderer
 * cuts the engine's stream into JSON messages: trace messages are decoded from base64 and protobuf
 * and go to ProgressPrinter, the rest go to the older renderer. Both write to the same sink, so a
 * step's block is ended before the older renderer prints. The printer keeps each step's state by
 * digest between updates, because one update carries only part of it. After the last chunk, finish
 * must be called to print unfinished lines and to notice a cut-off stream.
 */
#include "docker/buildkit.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "grpc/wire.hpp"
#include "util/base64.hpp"

namespace docker {
namespace {

using Wire = grpc::wire::Reader;
using grpc::wire::message;

// Copies the bytes out, so the result does not point into the message buffer. A field that comes
// twice keeps its last value.
bool text(Wire& w, uint32_t type, std::string* out) {
  std::string_view s;
  if (!w.bytes(type, &s)) return false;
  out->assign(s);
  return true;
}

// Protobuf sends a negative int64 as its unsigned two's complement, so 2^64 - 1 on the wire turns
// back into -1 in the cast.
bool int64Field(Wire& w, uint32_t type, int64_t* out) {
  uint64_t v = 0;
  if (!w.number(type, &v)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// A nested message: decoded into *out, merged with what it holds already.
bool timestamp(Wire& w, uint32_t type, Timestamp* out, std::string* err) {
  std::string_view s;
  if (!w.bytes(type, &s)) return false;
  // Set even when the nested message is empty, because zero fields may be left off the wire; this
  // tells a zero time from no time.
  out->set = true;
  bool ok = message(s, err, [&](uint32_t f, uint32_t t, Wire& in) {
    uint64_t v = 0;
    if (f == 1 || f == 2) {
      if (!in.number(t, &v)) return false;
      if (f == 1) out->seconds = static_cast<int64_t>(v);
      else out->nanos = static_cast<int32_t>(static_cast<uint32_t>(v));
      return true;
    }
    return in.skip(t);
  });
  // Hands the inner failure on to the outer reader, so decoding stops there too.
  return ok || w.fail(*err);
}

// Appends an element and decodes into it in place. The reference stays valid only while the
// handler adds nothing to the same list. A failed decode leaves a half-filled element, which
// decodeStatusResponse drops along with the whole response.
template <typename T, typename F>
bool nested(Wire& w, uint32_t type, std::vector<T>* list, std::string* err, F handler) {
  std::string_view s;
  if (!w.bytes(type, &s)) return false;
  list->emplace_back();
  T& item = list->back();
  bool ok = message(s, err, [&](uint32_t f, uint32_t t, Wire& in) { return handler(item, f, t, in); });
  return ok || w.fail(*err);
}

// Bytes of an unfinished line that one stream of a step may hold before they are printed anyway.
constexpr size_t kMaxPartialLine = 64 * 1024;

std::string seconds(const Timestamp& from, const Timestamp& to, const char* format) {
  // The parts are subtracted as doubles, so extreme values cannot overflow an integer. From 10 s
  // 900000000 ns to 12 s 400000000 ns is 2 - 0.5 = 1.5.
  double d = static_cast<double>(to.seconds) - static_cast<double>(from.seconds) +
             (static_cast<double>(to.nanos) - static_cast<double>(from.nanos)) / 1e9;
  // An end before the start shows as 0, and the cap below keeps a nonsense timestamp from printing
  // a very long number.
  if (!(d > 0)) d = 0;
  if (d > 1e9) d = 1e9;
  return fmt::format(fmt::runtime(format), d);
}

}  // namespace

// Reads the response by protobuf field number. Unknown fields are skipped at both levels, so
// additions to the message do not break decoding; a malformed one fails the whole response.
util::Result<StatusResponse> decodeStatusResponse(std::string_view bytes) {
  StatusResponse r;
  std::string e;
  bool ok = message(bytes, &e, [&](uint32_t field, uint32_t type, Wire& w) {
    switch (field) {
      case 1:
        return nested(w, type, &r.vertexes, &e, [&](Vertex& v, uint32_t f, uint32_t t, Wire& in) {
          switch (f) {
            case 1: return text(in, t, &v.digest);
            // A repeated field: each occurrence adds one more input.
            case 2: return text(in, t, &v.inputs.emplace_back());
            case 3: return text(in, t, &v.name);
            case 4: {
              uint64_t b = 0;
              if (!in.number(t, &b)) return false;
              v.cached = b != 0;
              return true;
            }
            case 5: return timestamp(in, t, &v.started, &e);
            case 6: return timestamp(in, t, &v.completed, &e);
            case 7: return text(in, t, &v.error);
            default: return in.skip(t);
          }
        });
      case 2:
        return nested(w, type, &r.statuses, &e, [&](VertexStatus& s, uint32_t f, uint32_t t, Wire& in) {
          switch (f) {
            case 1: return text(in, t, &s.id);
            case 2: return text(in, t, &s.vertex);
            case 3: return text(in, t, &s.name);
            case 4: return int64Field(in, t, &s.current);
            case 5: return int64Field(in, t, &s.total);
            case 6: return timestamp(in, t, &s.timestamp, &e);
            case 7: return timestamp(in, t, &s.started, &e);
            case 8: return timestamp(in, t, &s.completed, &e);
            default: return in.skip(t);
          }
        });
      case 3:
        return nested(w, type, &r.logs, &e, [&](VertexLog& l, uint32_t f, uint32_t t, Wire& in) {
          switch (f) {
            case 1: return text(in, t, &l.vertex);
            case 2: return timestamp(in, t, &l.timestamp, &e);
            case 3: return int64Field(in, t, &l.stream);
            case 4: return text(in, t, &l.msg);
            default: return in.skip(t);
          }
        });
      case 4:
        return nested(w, type, &r.warnings, &e, [&](VertexWarning& v, uint32_t f, uint32_t t, Wire& in) {
          switch (f) {
            case 1: return text(in, t, &v.vertex);
            case 2: return int64Field(in, t, &v.level);
            case 3: return text(in, t, &v.shortText);
            case 4: return text(in, t, &v.detail.emplace_back());
            case 5: return text(in, t, &v.url);
            default: return in.skip(t);
          }
        });
      default: return w.skip(type);
    }
  });
  if (!ok) {
    return util::fail(e.empty() ? std::string("malformed progress message") : e);
  }
  return r;
}

// Creates the step on first mention, so a log or status may come before its vertex. last_ keeps
// the address of a step, so the container must not move its elements as it grows.
ProgressPrinter::Step& ProgressPrinter::step(const std::string& digest) { return steps_[digest]; }

// A step gets its number when it first prints, so numbers follow the order of display. If step 1
// prints, then step 2, then step 1 again, the title of step 1 is repeated after a blank line.
// Empty text prints the title alone.
void ProgressPrinter::line(Step& s, std::string_view text) {
  if (s.number == 0) s.number = next_++;
  if (last_ != &s) {
    // Another step printed in between: a blank line, then this step's title again.
    if (last_) out_ += '\n';
    out_ += s.name.empty() ? fmt::format("#{}\n", s.number) : fmt::format("#{} {}\n", s.number, s.name);
    last_ = &s;
  }
  if (!text.empty()) {
    out_ += fmt::format("#{} ", s.number);
    out_ += text;
    out_ += '\n';
  }
}

// Splits output into lines and keeps the unfinished rest for each stream. "ab\ncd" prints ab and
// holds cd; a following "ef\n" prints cdef.
void ProgressPrinter::logLines(Step& s, const VertexLog& log) {
  std::string& pending = s.partial[log.stream];
  pending += log.msg;
  size_t start = 0;
  for (;;) {
    size_t nl = pending.find('\n', start);
    if (nl == std::string::npos) break;
    // A view into pending, which is why the printed part is erased only after the loop.
    std::string_view l(pending.data() + start, nl - start);
    if (s.started.set && log.timestamp.set) line(s, seconds(s.started, log.timestamp, "{:.3f}") + " " + std::string(l));
    else line(s, l);
    start = nl + 1;
  }
  pending.erase(0, start);
  // Output that never ends its line (progress drawn with \r) is shown in
  // pieces rather than held without bound.
  if (pending.size() >= kMaxPartialLine) {
    line(s, pending);
    pending.clear();
  }
}

// Leftover output goes first, so that the outcome is the step's last line. An error takes
// precedence over CACHED, and CACHED over DONE.
void ProgressPrinter::complete(Step& s) {
  for (auto& [stream, pending] : s.partial) {
    if (!pending.empty()) line(s, pending);
    pending.clear();
  }
  if (!s.error.empty()) line(s, "ERROR: " + s.error);
  else if (s.cached) line(s, "CACHED");
  else line(s, "DONE " + (s.started.set ? seconds(s.started, s.completed, "{:.1f}s") : std::string("0.0s")));
  s.done = true;
}

void ProgressPrinter::update(const StatusResponse& r) {
  // A step that ends in this update closes its block at once, unless output
  // of it in the same update must come first.
  std::set<std::string_view> busy;
  // The views point into r and are used only during this call.
  for (const auto& st : r.statuses) busy.insert(st.vertex);
  for (const auto& l : r.logs) busy.insert(l.vertex);
  for (const auto& w : r.warnings) busy.insert(w.vertex);
  std::vector<const std::string*> ended;
  for (const auto& v : r.vertexes) {
    Step& s = step(v.digest);
    // Only values that are present overwrite the stored ones, so a later partial message does not
    // wipe a name or a start time.
    if (!v.name.empty()) s.name = v.name;
    s.cached = s.cached || v.cached;
    if (v.started.set) s.started = v.started;
    if (v.completed.set) s.completed = v.completed;
    if (!v.error.empty()) s.error = v.error;
    bool ends = v.completed.set || v.cached || !v.error.empty();
    // Prints the bare title of a step that starts or ends without having printed anything yet.
    if (!s.done && s.number == 0 && (v.started.set || ends)) line(s, "");
    if (!s.done && ends) {
      if (busy.count(v.digest)) ended.push_back(&v.digest);
      else complete(s);
    }
  }
  for (const auto& st : r.statuses) {
    Step& s = step(st.vertex);
    auto& state = s.statuses[st.id];
    bool finished = st.completed.set;
    // A status prints at most twice, when first seen and when it completes; the progress in
    // between is dropped.
    if (state.done || (state.shown && !finished)) continue;
    std::string text = st.id.empty() ? st.name : st.id;
    if (st.total != 0)
      text += " " + humanSize(static_cast<double>(st.current)) + " / " + humanSize(static_cast<double>(st.total));
    else if (st.current != 0) text += " " + humanSize(static_cast<double>(st.current));
    if (finished) {
      // Sub-tasks shorter than a tenth of a second show no time, as in the CLI.
      if (st.started.set) {
        std::string t = seconds(st.started, st.completed, "{:.1f}s");
        if (t != "0.0s") text += " " + t;
      }
      text += " done";
      state.done = true;
    }
    state.shown = true;
    line(s, text);
  }
  for (const auto& l : r.logs) logLines(step(l.vertex), l);
  for (const auto& w : r.warnings) {
    Step& s = step(w.vertex);
    line(s, "WARN: " + w.shortText);
    for (const auto& d : w.detail) line(s, d);
  }
  for (const auto* digest : ended) {
    Step& s = step(*digest);
    // A digest listed twice in one update may be in ended twice, and its outcome must print once.
    if (!s.done) complete(s);
  }
  if (!out_.empty()) {
    sink_(out_);
    out_.clear();
  }
}

// Prints what still lacks a newline, in order of step number rather than digest. Steps that have
// not printed yet have number 0 and come first.
void ProgressPrinter::flush() {
  std::vector<std::pair<int, std::string>> order;
  for (const auto& [digest, s] : steps_) {
    bool pending = std::any_of(s.partial.begin(), s.partial.end(), [](const auto& p) { return !p.second.empty(); });
    if (pending) order.emplace_back(s.number, digest);
  }
  std::sort(order.begin(), order.end());
  for (const auto& [n, digest] : order) {
    Step& s = steps_[digest];
    for (auto& [stream, pending] : s.partial) {
      if (!pending.empty()) line(s, pending);
      pending.clear();
    }
  }
  if (!out_.empty()) {
    sink_(out_);
    out_.clear();
  }
}

// Forgetting the last step makes the next progress line print its title again, after whatever the
// other renderer wrote.
void ProgressPrinter::endBlock() {
  if (last_) sink_("\n");
  last_ = nullptr;
}

BuildKitRenderer::BuildKitRenderer(Renderer::Sink sink, bool terminal)
    : sink_(sink), legacy_(sink, terminal), progress_(sink) {}

// A chunk may hold part of a message or several, so the loop runs until the framer needs more.
// False means an error is stored, and later chunks are then refused.
bool BuildKitRenderer::feed(std::string_view chunk) {
  if (error_) return false;
  framer_.feed(chunk);
  std::string text, err;
  for (;;) {
    auto st = framer_.next(&text, &err);
    if (st == MessageFramer::Status::NeedMore) break;
    if (st == MessageFramer::Status::Error) {
      error_ = err;
      break;
    }
    if (!handle(text)) break;
  }
  return !error_;
}

bool BuildKitRenderer::handle(const std::string& text) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
  // catches.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error_ = "malformed JSON message";
    return false;
  }
  auto id = j.find("id");
  auto aux = j.find("aux");
  bool hasAux = aux != j.end() && !aux->is_null();
  std::string idText = id != j.end() && id->is_string() ? id->get<std::string>() : "";
  if (hasAux && idText == "moby.buildkit.trace") {
    // This failure stands when aux is not a string.
    util::Result<StatusResponse> status = util::fail("not a text");
    if (aux->is_string()) {
      auto raw = util::base64Decode(aux->get_ref<const std::string&>(), false);
      status = raw ? decodeStatusResponse(*raw) : util::errorOf(raw);
    }
    if (!status) {
      error_ = "cannot decode BuildKit progress: " + status.error();
      return false;
    }
    progress_.update(*status);
    return true;
  }
  // The built image: "moby.image.id" from BuildKit, a bare {"ID"} from an
  // engine that built without it.
  if (hasAux && (idText == "moby.image.id" || id == j.end()) && aux->is_object()) {
    auto imageID = aux->find("ID");
    if (imageID != aux->end() && imageID->is_string()) imageID_ = imageID->get<std::string>();
  }
  if (j.contains("stream") || j.contains("status") || j.contains("error") || j.contains("errorDetail"))
    progress_.endBlock();
  if (!legacy_.feedParsed(j)) {
    // Pending step output is printed before the error is reported, as it may explain the failure.
    progress_.flush();
    error_ = legacy_.error();
    return false;
  }
  return true;
}

// The first error is kept: a cut-off message is looked for only if nothing failed before, and the
// older renderer is asked last.
std::optional<std::string> BuildKitRenderer::finish() {
  progress_.flush();
  if (!error_ && framer_.hasPartial()) error_ = "unexpected EOF";
  if (!error_) error_ = legacy_.finish();
  return error_;
}

std::optional<std::string> BuildKitRenderer::missingImage() const {
  if (imageID_.empty()) return std::string("the build ended without reporting an image ID");
  return std::nullopt;
}

std::optional<std::string> renderBuildKitAll(std::string_view stream, std::string* out, std::string* imageID) {
  BuildKitRenderer r([out](std::string_view s) { out->append(s); }, false);
  // The result can be ignored, since finish returns the same stored error.
  r.feed(stream);
  auto err = r.finish();
  if (!err) err = r.missingImage();
  if (imageID) *imageID = r.imageID();
  return err;
}

// Unset and empty both mean false. Only the listed spellings count, so "yes" or "tRUE" gives the
// error and not a guess.
util::Result<bool> buildKitFromEnv(const char* value) {
  if (!value || !*value) return false;
  static const char* const yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* const no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* y : yes)
    if (std::strcmp(value, y) == 0) return true;
  for (const char* n : no)
    if (std::strcmp(value, n) == 0) return false;
  return util::fail(
      std::string("DOCKER_BUILDKIT environment variable expects boolean value: strconv.ParseBool: parsing \"") + value +
      "\": invalid syntax");
}

}  // namespace docker
