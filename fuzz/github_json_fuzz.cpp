// Feeds arbitrary bytes, as GitHub response bodies, through the JSON decoding
// of every record the GitHub client reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "githubutils/client.hpp"

namespace {

template <class T>
void both(const nlohmann::json& j) {
  std::string err;
  T one;
  if (!githubutils::decode(j, one, &err) && err.empty()) __builtin_trap();
  std::vector<T> list;
  if (!githubutils::decodeList(j, list, &err) && err.empty()) __builtin_trap();
  if (list.size() > j.size()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = nlohmann::json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  both<githubutils::Repository>(j);
  both<githubutils::Commit>(j);
  both<githubutils::PullRequest>(j);
  both<githubutils::IssueComment>(j);
  both<githubutils::Release>(j);
  both<githubutils::Branch>(j);
  std::string err;
  githubutils::FileContent f;
  if (githubutils::decode(j, f, &err)) (void)githubutils::fileBytes(f, &err);
  return 0;
}
