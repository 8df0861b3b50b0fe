/*
 * Reads the data object at a Vault path and looks up members in such a map. ReadGenericPath only
 * adds a log line to readGenericAtPath, which ends the process on an error or an empty answer.
 */
#include "logging/logging.hpp"
#include "vault/client.hpp"
#include "vault/vault.hpp"

namespace vault {

// Binary search: the map must be sorted by key in byte order, as parsed objects are.
const Value* findMember(const DataMap& map, std::string_view key) {
  auto it =
      std::lower_bound(map.begin(), map.end(), key, [](const Member& m, std::string_view k) { return m.key < k; });
  if (it == map.end() || it->key != key) return nullptr;
  return &it->value;
}

DataMap ReadGenericPath(const http::TransportFactory& http, const std::string& address, const std::string& token,
                        const std::string& path) {
  logging::InitLogger().Infof("Reading %s -> %s", address, path);
  return readGenericAtPath(http, address, token, path);
}

DataMap readGenericAtPath(const http::TransportFactory& http, const std::string& address, const std::string& token,
                          const std::string& path) {
  auto& log = logging::InitLogger();
  Client client(address, http);
  client.setToken(token);
  Reply reply = client.read(path);
  if (reply.kind == Reply::Kind::Error) log.Fatalf("Could not read from Vault - %s", reply.error);
  if (reply.kind == Reply::Kind::Nothing) log.Fatalf("Nothing could be found at '%s' on '%s'", path, address);
  // Not const, so that the members can be moved out of the local reply instead of copied.
  Value* data = nullptr;
  for (auto& m : reply.answer.members)
    if (m.key == "data") data = &m.value;
  if (!data || !data->isObject()) return {};
  return std::move(data->members);
}

}  // namespace vault
