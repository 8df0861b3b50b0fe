// One gRPC call as its server sees it. The server runs each handler on a
// thread of its own, so a handler may block in read() and write() without
// holding up the connection or the other calls on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace grpc {

// The status codes gRPC defines; the engine tells some of them apart
// (NotFound and Unimplemented mean "not here", Unavailable "try without").
enum class Code : int {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

struct Status {
  Code code = Code::Ok;
  std::string message;
  static Status ok() { return {}; }
  bool isOk() const { return code == Code::Ok; }
};

// Request headers of a call: names lower-case, values as sent, in order.
// A name sent several times appears once per value.
using Metadata = std::vector<std::pair<std::string, std::string>>;

// Every value of `name` (lower-case), in order.
std::vector<std::string> values(const Metadata& metadata, std::string_view name);

class Call {
 public:
  virtual ~Call() = default;
  // "/package.Service/Method"
  virtual const std::string& method() const = 0;
  virtual const Metadata& metadata() const = 0;
  // The next request message; nullopt once the client has sent its last one
  // or the call has ended (cancelled, connection gone).
  virtual std::optional<std::string> read() = 0;
  // Queues one response message; blocks while too much is queued. False once
  // the call has ended: the handler should then return.
  virtual bool write(std::string message) = 0;
  // True once the call was cancelled or the connection closed.
  virtual bool ended() const = 0;
};

// Reads the single request of a unary call and returns one string field of
// it ("" when absent, as proto3 sends defaults); an error when there is no
// request or it is malformed.
util::Result<std::string> requestField(Call& call, uint32_t field);

}  // namespace grpc
