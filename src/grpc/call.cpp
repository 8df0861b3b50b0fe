#include "grpc/call.hpp"

namespace grpc {

std::vector<std::string> values(const Metadata& metadata, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [k, v] : metadata)
    if (k == name) out.push_back(v);
  return out;
}

}  // namespace grpc
