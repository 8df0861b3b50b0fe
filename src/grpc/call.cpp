/*
 * Looks up request headers by name and pulls one string field out of a unary call's request
 * message.
 */
#include "grpc/call.hpp"

#include "grpc/wire.hpp"

namespace grpc {

std::vector<std::string> values(const Metadata& metadata, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : metadata)
    if (k == name) out.push_back(v);
  return out;
}

util::Result<std::string> requestField(Call& call, uint32_t field) {
  auto request = call.read();
  if (!request) return util::fail("no request");
  std::string value, err;
  bool ok = wire::message(*request, &err, [&](uint32_t f, uint32_t t, wire::Reader& r) {
    if (f != field) return r.skip(t);
    std::string_view v;
    if (!r.bytes(t, &v)) return false;
    // Copied because v is only a view and the request goes away on return; if the field is
    // repeated, the last one wins.
    value.assign(v);
    return true;
  });
  if (!ok) return util::fail("malformed request: " + err);
  return value;
}

}  // namespace grpc
