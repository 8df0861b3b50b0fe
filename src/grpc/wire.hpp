// The protobuf wire format, enough for the small messages of the engine's
// session and progress trace: scalars, bytes, nested messages and maps.
// libprotobuf would need protoc and generated code in the build for a dozen
// tiny messages; a reader that skips unknown fields as the format requires
// keeps newer peers that add fields working.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace grpc::wire {

enum Type : uint32_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  bool done() const { return pos_ >= data_.size(); }
  // The next field's number and wire type.
  bool tag(uint32_t* field, uint32_t* type);
  bool varint(uint64_t* out);
  // A length-delimited field (bytes, string, nested message).
  bool bytes(uint32_t type, std::string_view* out);
  bool number(uint32_t type, uint64_t* out);
  bool skip(uint32_t type);

  const std::string& error() const { return error_; }
  bool fail(std::string message);

 private:
  bool advance(size_t n);

  std::string_view data_;
  size_t pos_ = 0;
  std::string error_;
};

// Decodes the fields of one message: handler(field, type, reader) consumes one
// field and returns false to reject it. *err gets the first error.
template <typename F>
bool message(std::string_view data, std::string* err, F handler) {
  Reader r(data);
  while (!r.done()) {
    uint32_t field = 0, type = 0;
    if (!r.tag(&field, &type) || !handler(field, type, r)) {
      if (!r.error().empty()) *err = r.error();
      return false;
    }
  }
  return true;
}

// Appends fields to a message. varint() and bytes() always write the field;
// the optional forms leave defaults out, as proto3 does.
class Writer {
 public:
  Writer& varint(uint32_t field, uint64_t v);
  Writer& bytes(uint32_t field, std::string_view v);
  Writer& optionalBytes(uint32_t field, std::string_view v) { return v.empty() ? *this : bytes(field, v); }
  Writer& optionalVarint(uint32_t field, uint64_t v) { return v == 0 ? *this : varint(field, v); }

  const std::string& data() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void rawVarint(uint64_t v);
  std::string out_;
};

}  // namespace grpc::wire
