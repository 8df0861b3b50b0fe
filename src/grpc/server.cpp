/*
 * Serves gRPC calls over one HTTP/2 connection: nghttp2 handles the protocol in memory, and run()
 * moves bytes between it and the connection. Received bytes fire the callbacks, which create a
 * CallState per request stream, cut its data into messages and start the handler, on the
 * connection thread or on one of its own. Handler threads leave the session alone: they queue
 * output under the call's mutex and signal an eventfd, and the loop then resumes the stream so
 * that readData can fetch it. Methods must be registered before start().
 */
#include "grpc/server.hpp"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "util/dynlib.hpp"
#include "util/interrupt.hpp"

namespace grpc {
namespace {

// Response bytes a call may queue before its writer waits: enough to keep a
// fast connection busy, small enough that many calls stay within a few MiB.
constexpr size_t kOutboxLimit = 1u << 20;
// Request bytes a call may hold unread before the peer is cut off.
constexpr size_t kInboxLimit = 16u << 20;
// Socket bytes gathered from nghttp2 before they are written out.
constexpr size_t kSendBatch = 256u << 10;

// Puts gRPC's five bytes before a message: a zero flag for "not compressed", then the length, high
// byte first. A 300-byte message (0x12C) starts with 00 00 00 01 2C.
std::string frame(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 5);
  out += '\0';
  auto n = static_cast<uint32_t>(message.size());
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  out.append(message);
  return out;
}

// The result points into both strings, so they must outlive the submit call that takes it. With
// NGHTTP2_NV_FLAG_NONE nghttp2 copies them during that call, so local strings will do.
nghttp2_nv header(const std::string& name, const std::string& value) {
  nghttp2_nv nv;
  nv.name = reinterpret_cast<uint8_t*>(const_cast<char*>(name.data()));
  nv.namelen = name.size();
  nv.value = reinterpret_cast<uint8_t*>(const_cast<char*>(value.data()));
  nv.valuelen = value.size();
  nv.flags = NGHTTP2_NV_FLAG_NONE;
  return nv;
}

}  // namespace

// Printable ASCII passes through, and any other byte becomes % and two hex digits. The % is
// escaped too, to keep decoding unambiguous: "50%" becomes "50%25", and a newline becomes %0A.
std::string encodeMessage(std::string_view message) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : message) {
    if (c >= 0x20 && c <= 0x7e && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// One stream. The connection thread and the call's handler thread share it;
// the fields under mu_ are the ones both touch.
struct CallState final : public Call {
  CallState(int wakeFd, int32_t id) : wakeFd_(wakeFd), id_(id) {}

  const std::string& method() const override { return method_; }
  const Metadata& metadata() const override { return metadata_; }

  // Queued messages are handed out first, even after the call has ended; nullopt comes only once
  // inbox_ is empty.
  std::optional<std::string> read() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !inbox_.empty() || halfClosed_ || ended_; });
    if (inbox_.empty()) return std::nullopt;
    std::string m = std::move(inbox_.front());
    inbox_.pop_front();
    inboxBytes_ -= m.size();
    return m;
  }

  bool write(std::string message) override;

  bool ended() const override {
    std::lock_guard lock(mu_);
    return ended_;
  }

  void wake() const {
    uint64_t one = 1;
    ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;  // a full counter still wakes the loop
  }

  int wakeFd_;
  int32_t id_;
  // method_ and metadata_ are filled from the request headers before the handler thread exists and
  // do not change afterwards, so handlers read them without mu_.
  std::string method_;
  Metadata metadata_;
  // At most one of the two is set, and both stay null for an unknown method. They point into
  // Impl's maps, so registered entries must stay in place while calls run.
  const Handler* handler_ = nullptr;
  const InlineHandler* inlineHandler_ = nullptr;

  // Connection thread only.
  std::string pending_;  // request bytes not yet a whole message
  bool deferred_ = false;
  bool started_ = false;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> inbox_;
  size_t inboxBytes_ = 0;
  bool halfClosed_ = false;
  bool ended_ = false;
  std::string outbox_;
  size_t outPos_ = 0;
  // Set together with status_ once the handler has returned, whereas ended_ means that the stream
  // is gone or serving has stopped.
  bool finished_ = false;
  Status status_;

  std::thread thread_;
  std::atomic<bool> threadDone_{false};
};

// `calls` and `running` have no lock: the loop thread owns them while it runs, and stop() touches
// them only after joining it.
struct Server::Impl {
  std::vector<std::string> order;
  std::map<std::string, Handler> handlers;
  std::map<std::string, InlineHandler> inlineHandlers;

  std::unique_ptr<Connection> conn;
  std::string early;
  nghttp2_session* session = nullptr;
  int wakeFd = -1;
  std::thread loop;
  std::atomic<bool> stopping{false};
  std::atomic<bool> finished{false};

  std::map<int32_t, std::shared_ptr<CallState>> calls;  // open streams
  std::vector<std::shared_ptr<CallState>> running;      // calls whose thread is not joined yet

  mutable std::mutex errorMu;
  std::string error;

  void wake() const {
    uint64_t one = 1;
    ssize_t n = ::write(wakeFd, &one, sizeof one);
    (void)n;  // a full counter still wakes the loop
  }

  void fail(const std::string& message) {
    std::lock_guard lock(errorMu);
    if (error.empty()) error = message;
  }

  CallState* callOf(int32_t id) {
    auto it = calls.find(id);
    return it == calls.end() ? nullptr : it->second.get();
  }

  void run();
  void endAll();
  void reap(bool all);
  void resumeReady();
  void startCall(CallState& c);
  void received(CallState& c, const uint8_t* data, size_t len);
  void halfClosed(CallState& c);
  void runInline(CallState& c);

  // nghttp2 callbacks.
  static int onBeginHeaders(nghttp2_session* s, const nghttp2_frame* f, void* user);
  static int onHeader(nghttp2_session* s, const nghttp2_frame* f, const uint8_t* name, size_t namelen,
                      const uint8_t* value, size_t valuelen, uint8_t flags, void* user);
  static int onFrameRecv(nghttp2_session* s, const nghttp2_frame* f, void* user);
  static int onDataChunk(nghttp2_session* s, uint8_t flags, int32_t id, const uint8_t* data, size_t len, void* user);
  static int onStreamClose(nghttp2_session* s, int32_t id, uint32_t code, void* user);
  static ssize_t readData(nghttp2_session* s, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                          nghttp2_data_source* source, void* user);
};

// The limit is tested before the message is added, so one message may overshoot it: with one byte
// less than 1 MiB queued, a 3 MiB message still goes in, and the next write waits until less than
// 1 MiB is left.
bool CallState::write(std::string message) {
  std::string framed = frame(message);
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_ || outbox_.size() - outPos_ < kOutboxLimit; });
    if (ended_ || finished_) return false;
    if (outPos_ > 0 && outPos_ == outbox_.size()) {
      outbox_.clear();
      outPos_ = 0;
    }
    outbox_ += framed;
  }
  wake();
  return true;
}

// The entry has to exist before onHeader looks it up. Trailing headers have another category and
// are passed over, so they cannot replace a call under way.
int Server::Impl::onBeginHeaders(nghttp2_session* s, const nghttp2_frame* f, void* user) {
  auto* self = static_cast<Impl*>(user);
  if (f->hd.type != NGHTTP2_HEADERS || f->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto c = std::make_shared<CallState>(self->wakeFd, f->hd.stream_id);
  self->calls[f->hd.stream_id] = c;
  return 0;
}

int Server::Impl::onHeader(nghttp2_session* s, const nghttp2_frame* f, const uint8_t* name, size_t namelen,
                           const uint8_t* value, size_t valuelen, uint8_t flags, void* user) {
  auto* self = static_cast<Impl*>(user);
  if (f->hd.type != NGHTTP2_HEADERS || f->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  CallState* c = self->callOf(f->hd.stream_id);
  if (!c) return 0;
  std::string n(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  if (n == ":path") c->method_ = std::move(v);
  else if (!n.empty() && n[0] != ':') c->metadata_.emplace_back(std::move(n), std::move(v));
  return 0;
}

int Server::Impl::onFrameRecv(nghttp2_session* s, const nghttp2_frame* f, void* user) {
  auto* self = static_cast<Impl*>(user);
  CallState* c = self->callOf(f->hd.stream_id);
  if (!c) return 0;
  // This must come before halfClosed(), which looks at the inlineHandler_ set here: a request's
  // headers may already carry END_STREAM.
  if (f->hd.type == NGHTTP2_HEADERS && f->headers.cat == NGHTTP2_HCAT_REQUEST) self->startCall(*c);
  if ((f->hd.type == NGHTTP2_HEADERS || f->hd.type == NGHTTP2_DATA) && (f->hd.flags & NGHTTP2_FLAG_END_STREAM))
    self->halfClosed(*c);
  return 0;
}

int Server::Impl::onDataChunk(nghttp2_session* s, uint8_t flags, int32_t id, const uint8_t* data, size_t len,
                              void* user) {
  auto* self = static_cast<Impl*>(user);
  if (CallState* c = self->callOf(id)) self->received(*c, data, len);
  return 0;
}

// Drops only the map's share of the call. A handler still running keeps the CallState alive
// through its own pointer, and ended_ tells it to return.
int Server::Impl::onStreamClose(nghttp2_session* s, int32_t id, uint32_t code, void* user) {
  auto* self = static_cast<Impl*>(user);
  auto it = self->calls.find(id);
  if (it == self->calls.end()) return 0;
  {
    std::lock_guard lock(it->second->mu_);
    it->second->ended_ = true;
  }
  it->second->cv_.notify_all();
  self->calls.erase(it);
  return 0;
}

// nghttp2 calls this while run() collects output. Queued bytes go first, then the status once the
// handler has finished; with neither, the stream is deferred until resumeReady() wakes it.
ssize_t Server::Impl::readData(nghttp2_session* s, int32_t id, uint8_t* buf, size_t length, uint32_t* flags,
                               nghttp2_data_source* source, void* user) {
  auto* c = static_cast<CallState*>(source->ptr);
  std::unique_lock lock(c->mu_);
  size_t avail = c->outbox_.size() - c->outPos_;
  if (avail > 0) {
    size_t n = std::min(avail, length);
    std::memcpy(buf, c->outbox_.data() + c->outPos_, n);
    c->outPos_ += n;
    if (c->outPos_ == c->outbox_.size()) {
      c->outbox_.clear();
      c->outPos_ = 0;
    } else if (c->outPos_ >= kOutboxLimit) {
      // The sent part is cut off only after 1 MiB or more has gone out, so the rest is not shifted
      // for every chunk, yet the buffer cannot keep growing.
      c->outbox_.erase(0, c->outPos_);
      c->outPos_ = 0;
    }
    lock.unlock();
    c->cv_.notify_all();
    return static_cast<ssize_t>(n);
  }
  // EOF ends the data, and NO_END_STREAM keeps the closing flag off it, because the trailers with
  // the status must end the stream. The outbox is empty at this point, so no response bytes are
  // cut off.
  if (c->finished_) {
    *flags |= NGHTTP2_DATA_FLAG_EOF | NGHTTP2_DATA_FLAG_NO_END_STREAM;
    std::string status = std::to_string(static_cast<int>(c->status_.code));
    std::string message = encodeMessage(c->status_.message);
    static const std::string kStatus = "grpc-status", kMessage = "grpc-message";
    nghttp2_nv nv[2] = {header(kStatus, status), header(kMessage, message)};
    int rv = NGHTTP2(nghttp2_submit_trailer)(s, id, nv, message.empty() ? 1 : 2);
    if (rv != 0) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    return 0;
  }
  c->deferred_ = true;
  return NGHTTP2_ERR_DEFERRED;
}

// The 200 and the content type are submitted before the handler has produced anything, so its
// outcome can only travel in the trailers that readData submits.
void Server::Impl::startCall(CallState& c) {
  if (c.started_) return;
  c.started_ = true;
  static const std::string kStatusName = ":status", kOk = "200", kType = "content-type", kGrpc = "application/grpc";
  nghttp2_nv nv[2] = {header(kStatusName, kOk), header(kType, kGrpc)};
  auto h = handlers.find(c.method_);
  auto ih = inlineHandlers.find(c.method_);
  if (h == handlers.end() && ih == inlineHandlers.end()) {
    // Trailers-only answer: the engine reads Unimplemented as "the client
    // does not offer this".
    static const std::string kStatus = "grpc-status", kMessage = "grpc-message";
    std::string code = std::to_string(static_cast<int>(Code::Unimplemented));
    std::string message = encodeMessage("unknown method " + c.method_);
    nghttp2_nv all[4] = {nv[0], nv[1], header(kStatus, code), header(kMessage, message)};
    (void)NGHTTP2(nghttp2_submit_response)(session, c.id_, all, 4, nullptr);
    return;
  }
  nghttp2_data_provider provider;
  provider.source.ptr = &c;
  provider.read_callback = &Impl::readData;
  if (NGHTTP2(nghttp2_submit_response)(session, c.id_, nv, 2, &provider) != 0) {
    (void)NGHTTP2(nghttp2_submit_rst_stream)(session, NGHTTP2_FLAG_NONE, c.id_, NGHTTP2_INTERNAL_ERROR);
    return;
  }
  // Tested first, so an inline method wins over a handler of the same name. It runs later, from
  // halfClosed(), when the whole request has arrived.
  if (ih != inlineHandlers.end()) {
    c.inlineHandler_ = &ih->second;
    return;
  }
  c.handler_ = &h->second;
  // This pointer, held by `running` and by the thread, keeps the call alive if the stream closes
  // before the handler returns.
  std::shared_ptr<CallState> self = calls[c.id_];
  running.push_back(self);
  // Signals stay blocked on this thread and so on the calls' threads: the
  // main thread notices them and stops the server.
  c.thread_ = std::thread([self] {
    Status st = (*self->handler_)(*self);
    {
      std::lock_guard lock(self->mu_);
      self->finished_ = true;
      self->status_ = std::move(st);
    }
    self->threadDone_ = true;
    self->wake();
  });
}

// Data chunks need not line up with messages, so an unfinished tail waits in pending_. If 12 bytes
// begin with a 3-byte message, pos moves to 5 + 3 = 8, and the last 4 bytes, too few for a prefix,
// stay for the next chunk.
void Server::Impl::received(CallState& c, const uint8_t* data, size_t len) {
  c.pending_.append(reinterpret_cast<const char*>(data), len);
  size_t pos = 0;
  bool bad = false;
  std::vector<std::string> messages;
  while (c.pending_.size() - pos >= 5) {
    auto b = reinterpret_cast<const unsigned char*>(c.pending_.data() + pos);
    uint32_t n = uint32_t{b[1]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 8 | b[4];
    // No compression was offered, and messages beyond the limit are refused.
    if (b[0] != 0 || n > kMaxMessage) {
      bad = true;
      break;
    }
    if (c.pending_.size() - pos - 5 < n) break;
    messages.emplace_back(c.pending_, pos + 5, n);
    pos += 5 + n;
  }
  c.pending_.erase(0, pos);
  if (c.pending_.size() > kMaxMessage + 5) bad = true;
  if (!messages.empty()) {
    std::lock_guard lock(c.mu_);
    for (auto& m : messages) {
      c.inboxBytes_ += m.size();
      c.inbox_.push_back(std::move(m));
    }
    // Counts what the handler has not read yet: four messages of 4 MiB just fit, and one more byte
    // gets the stream reset.
    if (c.inboxBytes_ > kInboxLimit) bad = true;
  }
  c.cv_.notify_all();
  if (bad) (void)NGHTTP2(nghttp2_submit_rst_stream)(session, NGHTTP2_FLAG_NONE, c.id_, NGHTTP2_REFUSED_STREAM);
}

void Server::Impl::halfClosed(CallState& c) {
  {
    std::lock_guard lock(c.mu_);
    c.halfClosed_ = true;
  }
  c.cv_.notify_all();
  if (c.inlineHandler_) runInline(c);
}

// No wake is needed, since this runs on the loop's thread and run() calls resumeReady() before it
// sends again. The handler gets the first message, or an empty string if there is none. A response
// is queued only on Ok; otherwise the trailers alone carry the result.
void Server::Impl::runInline(CallState& c) {
  std::string request;
  {
    std::lock_guard lock(c.mu_);
    if (!c.inbox_.empty()) request = std::move(c.inbox_.front());
    c.inbox_.clear();
  }
  std::string response;
  Status st = (*c.inlineHandler_)(request, &response);
  {
    std::lock_guard lock(c.mu_);
    if (st.isOk()) c.outbox_ += frame(response);
    c.finished_ = true;
    c.status_ = std::move(st);
  }
}

// nghttp2 does not ask a deferred stream for data again by itself, so every loop turn looks for
// calls that now have bytes or a final status.
void Server::Impl::resumeReady() {
  for (auto& [id, c] : calls) {
    bool ready = false;
    {
      std::lock_guard lock(c->mu_);
      ready = c->deferred_ && (c->finished_ || c->outbox_.size() > c->outPos_);
      if (ready) c->deferred_ = false;
    }
    if (ready) (void)NGHTTP2(nghttp2_session_resume_data)(session, id);
  }
}

// Releases handlers blocked in read() or write(). `running` can hold calls whose stream has
// already closed, and `calls` those without a thread, so both are walked. Setting ended_ under mu_
// keeps a waiter from missing the change between its test and its sleep.
void Server::Impl::endAll() {
  for (auto& c : running) {
    {
      std::lock_guard lock(c->mu_);
      c->ended_ = true;
    }
    c->cv_.notify_all();
  }
  for (auto& [id, c] : calls) {
    {
      std::lock_guard lock(c->mu_);
      c->ended_ = true;
    }
    c->cv_.notify_all();
  }
}

// With `all` set, join waits for handlers still at work, so endAll() has to come first. The join
// precedes the erase because destroying a joinable std::thread terminates the program.
void Server::Impl::reap(bool all) {
  for (auto it = running.begin(); it != running.end();) {
    if (all || (*it)->threadDone_) {
      if ((*it)->thread_.joinable()) (*it)->thread_.join();
      it = running.erase(it);
    } else {
      ++it;
    }
  }
}

// Each turn resumes calls, collects output, writes it, then polls and reads. A slow peer holds
// back the handlers this way: once about 256 KiB is unsent, nghttp2 is not asked for more, the
// outboxes fill up and write() blocks.
void Server::Impl::run() {
  std::string out;
  size_t outPos = 0;
  auto feed = [&](const char* data, size_t n) {
    ssize_t rv = NGHTTP2(nghttp2_session_mem_recv)(session, reinterpret_cast<const uint8_t*>(data), n);
    if (rv < 0) {
      fail(std::string("HTTP/2: ") + NGHTTP2(nghttp2_strerror)(static_cast<int>(rv)));
      return false;
    }
    return true;
  };
  // These bytes precede whatever is still to be read from the connection, so they must be fed
  // first.
  bool ok = early.empty() || feed(early.data(), early.size());
  early.clear();
  char buf[64 * 1024];
  while (ok && !stopping) {
    resumeReady();
    while (out.size() - outPos < kSendBatch) {
      const uint8_t* data = nullptr;
      ssize_t n = NGHTTP2(nghttp2_session_mem_send)(session, &data);
      if (n < 0) {
        fail(std::string("HTTP/2: ") + NGHTTP2(nghttp2_strerror)(static_cast<int>(n)));
        ok = false;
        break;
      }
      if (n == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    while (ok && outPos < out.size()) {
      auto w = conn->writeSome(out.data() + outPos, out.size() - outPos);
      if (!w) {
        fail(w.error());
        ok = false;
      } else if (*w == 0) {
        break;
      } else {
        outPos += *w;
      }
    }
    if (outPos == out.size()) {
      out.clear();
      outPos = 0;
    }
    if (!ok) break;
    if (!NGHTTP2(nghttp2_session_want_read)(session) && !NGHTTP2(nghttp2_session_want_write)(session) && out.empty())
      break;
    reap(false);

    // POLLOUT is requested only while output is left over; otherwise a writable socket would make
    // poll() return at once on every turn.
    struct pollfd fds[2] = {{conn->fd(), static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0},
                            {wakeFd, POLLIN, 0}};
    int rc = ::poll(fds, 2, 1000);
    if (rc < 0 && errno != EINTR) {
      fail(std::string("poll: ") + std::strerror(errno));
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t v = 0;
      ssize_t n = ::read(wakeFd, &v, sizeof v);
      (void)n;  // only the wake-up matters
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      for (;;) {
        auto n = conn->readSome(buf, sizeof buf);
        if (!n) {
          fail(n.error());
          ok = false;
          break;
        }
        if (*n < 0) break;
        if (*n == 0) {
          ok = false;  // the peer closed the session
          break;
        }
        if (!feed(buf, static_cast<size_t>(*n))) {
          ok = false;
          break;
        }
      }
    }
  }
  finished = true;
  endAll();
}

Server::Server() : impl_(std::make_unique<Impl>()) {}

Server::~Server() { stop(); }

void Server::handle(std::string method, Handler handler) {
  impl_->order.push_back(method);
  impl_->handlers[std::move(method)] = std::move(handler);
}

void Server::handleInline(std::string method, InlineHandler handler) {
  impl_->order.push_back(method);
  impl_->inlineHandlers[std::move(method)] = std::move(handler);
}

std::vector<std::string> Server::methods() const { return impl_->order; }

util::Status Server::start(std::unique_ptr<Connection> connection, std::string early) {
  Impl& m = *impl_;
  m.conn = std::move(connection);
  m.early = std::move(early);
  m.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m.wakeFd < 0) return util::fail(std::string("eventfd: ") + std::strerror(errno));

  nghttp2_session_callbacks* cb = nullptr;
  if (NGHTTP2(nghttp2_session_callbacks_new)(&cb) != 0) return util::fail("HTTP/2: out of memory");
  NGHTTP2(nghttp2_session_callbacks_set_on_begin_headers_callback)(cb, &Impl::onBeginHeaders);
  NGHTTP2(nghttp2_session_callbacks_set_on_header_callback)(cb, &Impl::onHeader);
  NGHTTP2(nghttp2_session_callbacks_set_on_frame_recv_callback)(cb, &Impl::onFrameRecv);
  NGHTTP2(nghttp2_session_callbacks_set_on_data_chunk_recv_callback)(cb, &Impl::onDataChunk);
  NGHTTP2(nghttp2_session_callbacks_set_on_stream_close_callback)(cb, &Impl::onStreamClose);
  int rv = NGHTTP2(nghttp2_session_server_new)(&m.session, cb, &m);
  NGHTTP2(nghttp2_session_callbacks_del)(cb);
  if (rv != 0) return util::fail(std::string("HTTP/2: ") + NGHTTP2(nghttp2_strerror)(rv));
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1000},
                                       {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1u << 20}};
  rv = NGHTTP2(nghttp2_submit_settings)(m.session, NGHTTP2_FLAG_NONE, settings, 2);
  if (rv != 0) return util::fail(std::string("HTTP/2: ") + NGHTTP2(nghttp2_strerror)(rv));
  // A new thread inherits its creator's signal mask, so this guard must be alive when the loop
  // thread is created.
  util::DeferSignals blocked;
  m.loop = std::thread([&m] { m.run(); });
  return {};
}

// The order matters: joining the loop leaves `calls` and `running` with one user, endAll() frees
// blocked handlers so that reap(true) can join them, and the eventfd is closed after that because
// those threads write to it. Calling it again is harmless, as each handle is reset.
void Server::stop() {
  Impl& m = *impl_;
  if (m.loop.joinable()) {
    m.stopping = true;
    m.wake();
    m.loop.join();
  }
  m.endAll();
  m.reap(true);
  m.calls.clear();
  if (m.session) {
    NGHTTP2(nghttp2_session_del)(m.session);
    m.session = nullptr;
  }
  m.conn.reset();
  if (m.wakeFd >= 0) {
    ::close(m.wakeFd);
    m.wakeFd = -1;
  }
}

std::string Server::error() const {
  std::lock_guard lock(impl_->errorMu);
  return impl_->error;
}

bool Server::finished() const { return impl_->finished; }

}  // namespace grpc
