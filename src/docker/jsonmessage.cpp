#include "docker/jsonmessage.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

namespace docker {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string describeChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f && c != '\'') return std::string("'") + c + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "'\\x%02x'", u);
  return buf;
}

const char* typeWord(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "number";
  }
}

bool getString(const nlohmann::json& j, const char* key, std::string* out, std::string* err) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) {
    *err = std::string("cannot decode ") + typeWord(*it) + " as the text member \"" + key + "\"";
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

bool getInt(const nlohmann::json& j, const char* key, int64_t* out, std::string* err) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (it->is_number_integer() || it->is_number_unsigned()) {
    *out = it->get<int64_t>();
    return true;
  }
  *err = std::string("cannot decode ") + typeWord(*it) + " as the integer member \"" + key + "\"";
  return false;
}

bool getBool(const nlohmann::json& j, const char* key, bool* out, std::string* err) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_boolean()) {
    *err = std::string("cannot decode ") + typeWord(*it) + " as the boolean member \"" + key + "\"";
    return false;
  }
  *out = it->get<bool>();
  return true;
}

const nlohmann::json* getObject(const nlohmann::json& j, const char* key, std::string* err, bool* bad) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  if (!it->is_object()) {
    *err = std::string("cannot decode ") + typeWord(*it) + " as the object member \"" + key + "\"";
    *bad = true;
    return nullptr;
  }
  return &*it;
}

}  // namespace

void MessageFramer::feed(std::string_view data) {
  compact();
  buf_.append(data);
}

void MessageFramer::compact() {
  // Drop consumed bytes once they dominate the buffer, keeping appends cheap.
  if (begin_ > 0 && begin_ >= buf_.size() / 2) {
    buf_.erase(0, begin_);
    scan_ -= begin_;
    begin_ = 0;
  }
}

MessageFramer::Status MessageFramer::next(std::string* value, std::string* error) {
  while (scan_ < buf_.size()) {
    char c = buf_[scan_];
    if (!inValue_) {
      if (blank(c)) {
        ++scan_;
        begin_ = scan_;
        continue;
      }
      if (c != '{') {
        *error = "invalid character " + describeChar(c) + " looking for the beginning of a message object";
        return Status::Error;
      }
      inValue_ = true;
      begin_ = scan_;
      depth_ = 0;
    }
    if (inString_) {
      if (escape_) escape_ = false;
      else if (c == '\\') escape_ = true;
      else if (c == '"') inString_ = false;
    } else if (c == '"') {
      inString_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      if (--depth_ == 0) {
        ++scan_;
        value->assign(buf_, begin_, scan_ - begin_);
        begin_ = scan_;
        inValue_ = false;
        return Status::Value;
      }
    }
    ++scan_;
    if (scan_ - begin_ > kMaxMessage) {
      *error = "message larger than " + std::to_string(kMaxMessage) + " bytes";
      return Status::Error;
    }
  }
  return Status::NeedMore;
}

bool MessageFramer::hasPartial() const { return inValue_; }

util::Result<Message> decodeMessage(const nlohmann::json& j) {
  std::string e;
  std::string* err = &e;
  if (!j.is_object()) {
    return util::fail(std::string("cannot decode ") + typeWord(j) + " as a message object");
  }
  Message m;
  bool bad = false;
  if (!getString(j, "stream", &m.stream, err) || !getString(j, "status", &m.status, err) ||
      !getString(j, "progress", &m.progressText, err) || !getString(j, "id", &m.id, err) ||
      !getString(j, "from", &m.from, err) || !getInt(j, "time", &m.time, err) ||
      !getInt(j, "timeNano", &m.timeNano, err))
    return util::fail(e);
  if (auto it = j.find("aux"); it != j.end() && !it->is_null()) {
    m.hasAux = true;
    if (it->is_object()) {
      if (auto d = it->find("Digest"); d != it->end() && d->is_string()) m.auxDigest = d->get<std::string>();
    }
  }
  if (const auto* pd = getObject(j, "progressDetail", err, &bad)) {
    m.hasProgress = true;
    if (!getInt(*pd, "current", &m.current, err) || !getInt(*pd, "total", &m.total, err) ||
        !getInt(*pd, "start", &m.start, err) || !getBool(*pd, "hidecounts", &m.hideCounts, err) ||
        !getString(*pd, "units", &m.units, err))
      return util::fail(e);
  }
  if (bad) return util::fail(e);
  std::string errorText;
  if (!getString(j, "error", &errorText, err)) return util::fail(e);
  if (auto it = j.find("error"); it != j.end() && !it->is_null()) m.hasError = true;
  if (const auto* ed = getObject(j, "errorDetail", err, &bad)) {
    m.hasError = true;
    if (!getInt(*ed, "code", &m.errorCode, err) || !getString(*ed, "message", &m.errorMessage, err))
      return util::fail(e);
  }
  if (bad) return util::fail(e);
  if (m.errorMessage.empty()) m.errorMessage = errorText;
  return m;
}

util::Result<Message> parseMessage(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) {
    return util::fail("malformed JSON message");
  }
  return decodeMessage(j);
}

std::string humanSize(double size) {
  static const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  int i = 0;
  while (size >= 1000.0 && i < 8) {
    size /= 1000.0;
    ++i;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4g%s", size, units[i]);
  return buf;
}

std::string progressBar(const Message& m, int width, int64_t now) {
  if (m.current <= 0 && m.total <= 0) return "";
  char buf[128];
  if (m.total <= 0) {
    if (m.units.empty()) {
      std::snprintf(buf, sizeof buf, "%8s", humanSize(static_cast<double>(m.current)).c_str());
      return buf;
    }
    return std::to_string(m.current) + " " + m.units;
  }
  double ratio = static_cast<double>(m.current) / static_cast<double>(m.total) * 100;
  int percentage = ratio >= 100 ? 50 : ratio <= 0 ? 0 : static_cast<int>(ratio) / 2;
  std::string bar;
  if (width > 110) bar = "[" + std::string(percentage, '=') + ">" + std::string(50 - percentage, ' ') + "] ";
  std::string numbers;
  if (!m.hideCounts) {
    if (m.units.empty()) {
      std::string cur = humanSize(static_cast<double>(m.current));
      if (m.current > m.total) {
        std::snprintf(buf, sizeof buf, "%8s", cur.c_str());
      } else {
        std::snprintf(buf, sizeof buf, "%8s/%s", cur.c_str(), humanSize(static_cast<double>(m.total)).c_str());
      }
      numbers = buf;
    } else {
      int64_t cur = m.current > m.total ? m.total : m.current;
      numbers = std::to_string(cur) + "/" + std::to_string(m.total) + " " + m.units;
    }
  }
  std::string left;
  if (m.current > 0 && m.start > 0 && percentage < 50 && width > 50 && now > m.start) {
    double estimate =
        static_cast<double>(m.total - m.current) * static_cast<double>(now - m.start) / static_cast<double>(m.current);
    int64_t secs = estimate > 1e12 ? int64_t{1000000000000} : static_cast<int64_t>(estimate);
    int64_t h = secs / 3600, mi = secs / 60 % 60, s = secs % 60;
    if (h > 0) left = " " + std::to_string(h) + "h" + std::to_string(mi) + "m" + std::to_string(s) + "s";
    else if (mi > 0) left = " " + std::to_string(mi) + "m" + std::to_string(s) + "s";
    else left = " " + std::to_string(s) + "s";
  }
  return bar + numbers + left;
}

std::string rfc3339NanoFixed(int64_t unixNanos) {
  int64_t secs = unixNanos / 1000000000;
  int64_t nanos = unixNanos % 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  return rfc3339NanoFixed(secs, nanos);
}

std::string rfc3339NanoFixed(int64_t secs, int64_t nanos) {
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return std::to_string(secs);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[128];
  long off = tm.tm_gmtoff;
  if (off == 0) {
    std::snprintf(out, sizeof out, "%s.%09lldZ", date, static_cast<long long>(nanos));
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(out, sizeof out, "%s.%09lld%c%02ld:%02ld", date, static_cast<long long>(nanos), sign, off / 3600,
                  off / 60 % 60);
  }
  return out;
}

Renderer::Renderer(Sink sink, bool terminal, int width) : sink_(std::move(sink)), terminal_(terminal), width_(width) {}

bool Renderer::feed(std::string_view chunk) {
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
    auto m = parseMessage(text);
    if (!m) {
      error_ = m.error();
      break;
    }
    if (!handle(*m)) break;
  }
  if (!out_.empty()) {
    sink_(out_);
    out_.clear();
  }
  return !error_;
}

bool Renderer::feedParsed(const nlohmann::json& message) {
  if (error_) return false;
  auto m = decodeMessage(message);
  if (!m) error_ = m.error();
  else handle(*m);
  if (!out_.empty()) {
    sink_(out_);
    out_.clear();
  }
  return !error_;
}

std::optional<std::string> Renderer::finish() {
  if (!error_ && framer_.hasPartial()) error_ = "unexpected EOF";
  return error_;
}

bool Renderer::handle(const Message& m) {
  if (m.hasAux) {
    if (!m.auxDigest.empty()) digest_ = m.auxDigest;
    return true;
  }
  if (m.hasError) {
    error_ = m.errorCode == 401 ? std::string("authentication is required") : m.errorMessage;
    return false;
  }
  size_t diff = 0;
  bool tracked = !m.id.empty() && (m.hasProgress || !m.progressText.empty());
  if (tracked) {
    auto it = ids_.find(m.id);
    size_t line;
    if (it == ids_.end()) {
      line = ids_.size();
      ids_[m.id] = line;
      if (terminal_) out_ += '\n';
    } else {
      line = it->second;
    }
    diff = ids_.size() - line;
    if (terminal_ && diff > 0) out_ += "\x1b[" + std::to_string(diff) + "A";
  } else {
    ids_.clear();
  }
  display(m);
  if (!m.id.empty() && terminal_ && diff > 0) out_ += "\x1b[" + std::to_string(diff) + "B";
  return true;
}

void Renderer::display(const Message& m) {
  std::string endl;
  std::string bar;
  if (m.hasProgress) bar = progressBar(m, width_, now_ ? now_() : static_cast<int64_t>(std::time(nullptr)));
  if (terminal_ && m.stream.empty() && m.hasProgress) {
    out_ += "\x1b[2K\r";
    endl = "\r";
  } else if (!terminal_ && m.hasProgress && !bar.empty()) {
    return;
  }
  if (m.timeNano != 0) out_ += rfc3339NanoFixed(m.timeNano) + " ";
  else if (m.time != 0) out_ += rfc3339NanoFixed(m.time, 0) + " ";
  if (!m.id.empty()) out_ += m.id + ": ";
  if (!m.from.empty()) out_ += "(from " + m.from + ") ";
  if (m.hasProgress && terminal_) out_ += m.status + " " + bar + endl;
  else if (!m.progressText.empty()) out_ += m.status + " " + m.progressText + endl;
  else if (!m.stream.empty()) out_ += m.stream + endl;
  else out_ += m.status + endl + "\n";
}

std::optional<std::string> renderAll(std::string_view stream, bool terminal, std::string* out, int width) {
  Renderer r([out](std::string_view s) { out->append(s); }, terminal, width);
  r.setClock([] { return int64_t{2000000000}; });
  r.feed(stream);
  return r.finish();
}

}  // namespace docker
