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
  auto one = githubutils::decode<T>(j);
  if (!one && one.error().empty()) __builtin_trap();
  auto list = githubutils::decodeList<T>(j);
  if (!list && list.error().empty()) __builtin_trap();
  if (list && list->size() > j.size()) __builtin_trap();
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
  if (auto f = githubutils::decode<githubutils::FileContent>(j)) (void)githubutils::fileBytes(*f);
  return 0;
}
