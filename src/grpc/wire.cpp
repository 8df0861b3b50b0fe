/*
 * Reads and writes the protobuf wire format: a Reader steps through a message and stops at the
 * first error, and a Writer appends fields to a buffer. Both build on varints, which carry tags,
 * lengths and numbers.
 */
#include "grpc/wire.hpp"

namespace grpc::wire {

// Keeps the first message and returns false, so callers can fail and return in one step.
bool Reader::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
  return false;
}

// Seven bits per byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 300.
bool Reader::varint(uint64_t* out) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (pos_ >= data_.size()) return fail("truncated varint");
    auto b = static_cast<unsigned char>(data_[pos_++]);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) {
      *out = v;
      return true;
    }
  }
  return fail("varint longer than 10 bytes");
}

// The low three bits are the wire type and the rest the field number: 0x12 is field 2, type 2.
bool Reader::tag(uint32_t* field, uint32_t* type) {
  uint64_t t = 0;
  if (!varint(&t)) return false;
  *type = static_cast<uint32_t>(t & 7);
  uint64_t f = t >> 3;
  if (f == 0 || f > 0x1fffffff) return fail("invalid field number");
  *field = static_cast<uint32_t>(f);
  return true;
}

bool Reader::bytes(uint32_t type, std::string_view* out) {
  if (type != Bytes) return fail("wrong wire type for a length-delimited field");
  uint64_t len = 0;
  if (!varint(&len)) return false;
  // Compared with what is left, because adding a huge len to pos_ could wrap around.
  if (len > data_.size() - pos_) return fail("length beyond the end of the message");
  *out = data_.substr(pos_, len);
  pos_ += len;
  return true;
}

bool Reader::number(uint32_t type, uint64_t* out) {
  if (type != Varint) return fail("wrong wire type for a varint field");
  return varint(out);
}

bool Reader::skip(uint32_t type) {
  uint64_t v = 0;
  std::string_view s;
  switch (type) {
    case Varint: return varint(&v);
    case Fixed64: return advance(8);
    case Bytes: return bytes(Bytes, &s);
    case Fixed32: return advance(4);
    // Without a known type the field's length is unknown, so it cannot be stepped over.
    default: return fail("unsupported wire type " + std::to_string(type));
  }
}

bool Reader::advance(size_t n) {
  if (n > data_.size() - pos_) return fail("fixed-size field beyond the end of the message");
  pos_ += n;
  return true;
}

void Writer::rawVarint(uint64_t v) {
  while (v >= 0x80) {
    out_ += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  // The last byte has its high bit clear; zero still writes one byte.
  out_ += static_cast<char>(v);
}

Writer& Writer::varint(uint32_t field, uint64_t v) {
  rawVarint(static_cast<uint64_t>(field) << 3 | Varint);
  rawVarint(v);
  return *this;
}

Writer& Writer::bytes(uint32_t field, std::string_view v) {
  rawVarint(static_cast<uint64_t>(field) << 3 | Bytes);
  rawVarint(v.size());
  out_.append(v);
  return *this;
}

}  // namespace grpc::wire
