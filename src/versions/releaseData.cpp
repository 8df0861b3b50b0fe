#include "versions/releaseData.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "util/jsonInput.hpp"

namespace versions {
namespace {

// Deeper documents are refused, as mainstream JSON decoders do.
constexpr size_t kMaxDepth = 10000;

// The parser keeps its stack on the heap: a document is read once, as it
// arrives, so it cannot be read again by another parser when it is deep.
constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;

// Chunks waiting for the parser, in bytes; the transfer waits beyond it.
constexpr size_t kQueueBytes = size_t{1} << 20;
// Chunks are handed on in pieces of at least this size, so that the parser
// does not wait on the queue for every few bytes of a slow answer.
constexpr size_t kMinPiece = 64u << 10;
// Bytes kept before the parser's position, and read after an error's, for
// the error text.
constexpr size_t kBehind = 256;
constexpr size_t kAhead = 64;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

enum class Want : uint8_t { Document, Any, Info, String, Releases, FileList, File, Urls };
enum class Ctx : uint8_t { Document, Info, Releases, FileList, File, Skip };

// Follows the parser's events, keeping the release keys and the name and
// checking the type of each known member.
class Shape : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Shape> {
 public:
  explicit Shape(size_t maxDepth) : maxDepth_(maxDepth) {}

  bool Null() { return after(); }
  bool Bool(bool) {
    if (want_ != Want::Any) return fail("a boolean where the document has another type");
    return after();
  }
  bool Int(int) { return number(); }
  bool Uint(unsigned) { return number(); }
  bool Int64(int64_t) { return number(); }
  bool Uint64(uint64_t) { return number(); }
  bool Double(double) { return number(); }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    if (want_ != Want::Any && want_ != Want::String) return fail("a text where the document has an object or a list");
    if (want_ == Want::String && stack_.back() == Ctx::Info) data.infoName.assign(s, len);
    return after();
  }
  bool StartObject() {
    Ctx ctx;
    switch (want_) {
      case Want::Document: ctx = Ctx::Document; break;
      case Want::Any: ctx = Ctx::Skip; break;
      case Want::Info: ctx = Ctx::Info; break;
      case Want::Releases:
        ctx = Ctx::Releases;
        data.hasReleases = true;
        break;
      case Want::File: ctx = Ctx::File; break;
      default: return fail("an object where the document has a list or a text");
    }
    return open(ctx);
  }
  bool StartArray() {
    switch (want_) {
      case Want::Any: return open(Ctx::Skip);
      case Want::FileList:
      case Want::Urls: return open(Ctx::FileList);
      default: return fail("a list where the document has an object or a text");
    }
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    std::string_view k(s, len);
    switch (stack_.back()) {
      case Ctx::Document:
        want_ = k == "info" ? Want::Info : k == "releases" ? Want::Releases : k == "urls" ? Want::Urls : Want::Any;
        break;
      case Ctx::Info: want_ = k == "name" ? Want::String : Want::Any; break;
      case Ctx::Releases:
        data.releaseKeys.emplace_back(k);
        want_ = Want::FileList;
        break;
      case Ctx::File: want_ = (k == "filename" || k == "url") ? Want::String : Want::Any; break;
      default: want_ = Want::Any; break;
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  ReleaseData data;
  std::string error;  // why the shape was refused
  bool tooDeep = false;

 private:
  bool fail(const char* why) {
    error = why;
    return false;
  }
  bool number() {
    if (want_ != Want::Any) return fail("a number where the document has another type");
    return after();
  }
  bool open(Ctx ctx) {
    if (stack_.size() >= maxDepth_) {
      tooDeep = true;
      return fail("document nested too deeply");
    }
    stack_.push_back(ctx);
    want_ = ctx == Ctx::FileList ? Want::File : Want::Any;
    return true;
  }
  bool close() {
    stack_.pop_back();
    return after();
  }
  bool after() {
    want_ = !stack_.empty() && stack_.back() == Ctx::FileList ? Want::File : Want::Any;
    return true;
  }

  size_t maxDepth_;
  std::vector<Ctx> stack_;
  Want want_ = Want::Document;
};

// A window of the text around an error: bytes from `base` on; size() is the
// text's whole size when the window reaches its end.
struct Text {
  std::string_view bytes;
  size_t base = 0;
  size_t size() const { return base + bytes.size(); }
  char operator[](size_t i) const { return i >= base && i < size() ? bytes[i - base] : '\0'; }
};

// The parser's error in the words of this reader.
std::string describe(rapidjson::ParseErrorCode code, size_t at, const Text& s) {
  using namespace rapidjson;
  if (at >= s.size()) return "unexpected end of JSON input";
  char c = s[at];
  std::string offset = " at offset " + std::to_string(at);
  auto bad = [&](std::string_view where) {
    return std::string("invalid character '") + c + "' " + std::string(where) + offset;
  };
  switch (code) {
    case kParseErrorDocumentRootNotSingular: return bad("after the document");
    case kParseErrorObjectMissName: return bad("looking for a key");
    case kParseErrorObjectMissColon: return bad("after a key");
    case kParseErrorObjectMissCommaOrCurlyBracket:
    case kParseErrorArrayMissCommaOrSquareBracket:
      if (c == '}' || c == ']') return std::string("unexpected '") + c + "'" + offset;
      return bad("after a value");
    case kParseErrorNumberMissFraction:
    case kParseErrorNumberMissExponent: return "invalid number" + offset;
    case kParseErrorStringMissQuotationMark: return "control character in a text" + offset;
    case kParseErrorStringEscapeInvalid:
      // At the backslash of a bad escape, or at a control character.
      if (c != '\\') return "control character in a text" + offset;
      if (at + 1 >= s.size()) return "unexpected end of JSON input";
      return "invalid escape in a text" + offset;
    case kParseErrorStringUnicodeEscapeInvalidHex:
      // At the backslash of the escape, or of the high surrogate before it.
      for (size_t p = at + 2;; p += 6) {
        for (size_t k = p; k < p + 4; ++k) {
          if (k >= s.size()) return "unexpected end of JSON input";
          if (!std::isxdigit(static_cast<unsigned char>(s[k]))) {
            return "invalid \\u escape in a text at offset " + std::to_string(k);
          }
        }
        if (p + 6 > s.size() || s[p + 4] != '\\' || s[p + 5] != 'u') break;
      }
      break;
    case kParseErrorValueInvalid: {
      if (at > 0 && s[at - 1] == '-') return "invalid number" + offset;
      size_t b = at;
      while (b > 0 && at - b < 8 && s[b - 1] >= 'a' && s[b - 1] <= 'z') --b;
      std::string word;
      for (size_t k = b; k < at; ++k) word += s[k];
      for (std::string_view literal : {"true", "false", "null"}) {
        if (!word.empty() && word.size() < literal.size() && literal.starts_with(word))
          return "invalid literal" + offset;
      }
      break;
    }
    default: break;
  }
  return bad("looking for a value");
}

}  // namespace

// Between the transfer, which feeds chunks, and the parser's thread.
struct ReleaseDocReader::Pipe {
  std::mutex m;
  std::condition_variable changed;
  std::deque<std::string> chunks;
  size_t queued = 0;     // bytes in chunks
  bool ended = false;    // no more chunks will come
  bool stopped = false;  // the parser wants no more (it has its verdict)
  std::atomic<bool> bad{false};
  bool done = false;    // the parser's verdict is in error, data
  std::string pending;  // fed but not yet queued (smaller than kMinPiece)
  std::string error;
  ReleaseData data;
  std::thread parser;

  // The next chunk for the parser; "" once the body has ended.
  std::string pull() {
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return !chunks.empty() || ended; });
    if (chunks.empty()) return {};
    std::string c = std::move(chunks.front());
    chunks.pop_front();
    queued -= c.size();
    changed.notify_all();
    return c;
  }
  void push(std::string chunk) {
    std::unique_lock<std::mutex> lock(m);
    changed.wait(lock, [&] { return queued < kQueueBytes || stopped; });
    if (stopped) return;
    queued += chunk.size();
    chunks.push_back(std::move(chunk));
    changed.notify_all();
  }
  void end() {
    std::lock_guard<std::mutex> lock(m);
    ended = true;
    changed.notify_all();
  }
  void stop() {
    std::lock_guard<std::mutex> lock(m);
    stopped = true;
    chunks.clear();
    queued = 0;
    changed.notify_all();
  }
  void run();
};

namespace {

// RapidJSON's input stream over the chunks as they come, rewritten on the way
// (util::json::StreamRewriter); a NUL byte stands after the last one. The
// last kBehind bytes before the current chunk are kept for error texts.
class PullStream {
 public:
  using Ch = char;
  explicit PullStream(ReleaseDocReader::Pipe& pipe) : pipe_(pipe) { next(); }

  Ch Peek() const { return *cur_; }
  Ch Take() {
    Ch c = *cur_;
    if (cur_ + 1 < end_) ++cur_;
    else next();
    return c;
  }
  size_t Tell() const { return base_ + static_cast<size_t>(cur_ - chunk_.data()); }
  // Only parsing in place writes to its input, which this reader never does.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }
  bool atEnd() const { return eof_ && Tell() == total_; }

  // The window of the text around `at`: what is kept before the current
  // chunk, the chunk and, read from the body, kAhead bytes past `at`.
  Text window(size_t at, std::string* keep) {
    *keep = behind_;
    keep->append(chunk_, 0, eof_ ? chunk_.size() - 1 : chunk_.size());
    size_t base = base_ - behind_.size();
    while (!eof_ && base + keep->size() < at + kAhead) {
      std::string more = read();
      if (more.empty()) break;
      keep->append(more);
    }
    const auto& mark = rewriter_.marked();
    if (mark.offset != std::string::npos && mark.offset >= base && mark.offset < base + keep->size())
      (*keep)[mark.offset - base] = mark.byte;
    return Text{*keep, base};
  }

 private:
  // Rewritten bytes of the next chunks; "" at the end of the body.
  std::string read() {
    std::string out;
    while (out.empty()) {
      std::string raw = pipe_.pull();
      bool last = raw.empty();
      rewriter_.push(raw, last, &out);
      if (last) {
        eof_ = true;
        break;
      }
    }
    return out;
  }
  void next() {
    if (eof_) {
      cur_ = end_ - 1;
      return;
    }
    if (!chunk_.empty()) {
      base_ += chunk_.size();
      behind_.append(chunk_, chunk_.size() > kBehind ? chunk_.size() - kBehind : 0);
      if (behind_.size() > kBehind) behind_.erase(0, behind_.size() - kBehind);
    }
    chunk_ = read();
    if (eof_) {
      total_ = base_ + chunk_.size();
      chunk_.push_back('\0');
    }
    cur_ = chunk_.data();
    end_ = cur_ + chunk_.size();
  }

  ReleaseDocReader::Pipe& pipe_;
  util::json::StreamRewriter rewriter_;
  std::string chunk_;
  std::string behind_;
  const char* cur_ = nullptr;
  const char* end_ = nullptr;
  size_t base_ = 0;  // offset of chunk_[0]
  size_t total_ = 0;
  bool eof_ = false;
};

}  // namespace

void ReleaseDocReader::Pipe::run() {
  using namespace rapidjson;
  Shape shape(kMaxDepth);
  Reader reader;
  PullStream in(*this);
  ParseResult r = reader.Parse<kFlags>(in, shape);
  std::string keep, why;
  if (r) {
    while (isSpace(in.Peek())) in.Take();
    size_t end = in.Tell();
    if (!in.atEnd()) why = describe(kParseErrorDocumentRootNotSingular, end, in.window(end, &keep));
  } else {
    why = shape.error.empty() ? describe(r.Code(), r.Offset(), in.window(r.Offset(), &keep)) : shape.error;
  }
  std::lock_guard<std::mutex> lock(m);
  if (why.empty()) {
    data = std::move(shape.data);
    // A key given twice names one release, as a map would keep it.
    auto& keys = data.releaseKeys;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  } else {
    error = std::move(why);
    bad = true;
  }
  done = true;
  // Whatever else comes is not read.
  stopped = true;
  chunks.clear();
  queued = 0;
  changed.notify_all();
}

ReleaseDocReader::ReleaseDocReader() : pipe_(std::make_unique<Pipe>()) {
  pipe_->parser = std::thread([p = pipe_.get()] { p->run(); });
}

ReleaseDocReader::~ReleaseDocReader() {
  // A transfer that broke off: the parser sees the end and gives its verdict.
  pipe_->end();
  if (pipe_->parser.joinable()) pipe_->parser.join();
}

void ReleaseDocReader::expect(uint64_t) {}

bool ReleaseDocReader::feed(std::string_view chunk) {
  Pipe& p = *pipe_;
  if (p.bad) return false;
  p.pending.append(chunk);
  if (p.pending.size() >= kMinPiece) p.push(std::exchange(p.pending, std::string()));
  return !p.bad;
}

bool ReleaseDocReader::finish() {
  Pipe& p = *pipe_;
  if (!p.pending.empty()) p.push(std::exchange(p.pending, std::string()));
  p.end();
  if (p.parser.joinable()) p.parser.join();
  return !p.bad;
}

bool ReleaseDocReader::failed() const { return pipe_->bad; }

const std::string& ReleaseDocReader::error() const { return pipe_->error; }

ReleaseData ReleaseDocReader::take() { return std::move(pipe_->data); }

util::Result<ReleaseData> decodeReleaseData(std::string_view body) {
  ReleaseDocReader reader;
  if (!reader.feed(body) || !reader.finish()) return util::fail(reader.error());
  return reader.take();
}

}  // namespace versions
