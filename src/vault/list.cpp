/*
 * Lists the keys stored under a Vault path. ListPath logs the request and hands over to listPath,
 * which makes a client, sets the token before sending the list request and takes data.keys out of
 * the answer. Errors, empty answers and missing keys end the process.
 */
#include "logging/logging.hpp"
#include "vault/client.hpp"
#include "vault/vault.hpp"

namespace vault {

std::vector<Value> ListPath(const http::TransportFactory& http, const std::string& address, const std::string& token,
                            const std::string& path) {
  logging::InitLogger().Infof("Listing %s -> %s", address, path);
  return listPath(http, address, token, path);
}

std::vector<Value> listPath(const http::TransportFactory& http, const std::string& address, const std::string& token,
                            const std::string& path) {
  auto& log = logging::InitLogger();
  Client client(address, http);
  client.setToken(token);
  Reply reply = client.list(path);
  if (reply.kind == Reply::Kind::Error) log.Fatalf("Could not list from Vault - %s", reply.error);
  if (reply.kind == Reply::Kind::Nothing) log.Fatalf("Nothing could be found at '%s' on '%s'", path, address);
  const Value* data = reply.answer.find("data");
  const Value* keys = data ? data->find("keys") : nullptr;
  if (!keys || keys->isNull()) log.Fatalf("No keys could be found at '%s' on '%s'", path, address);
  // Keys of another kind than an array count as an empty list, not as a failure.
  if (!keys->isArray()) return {};
  return keys->items;
}

}  // namespace vault
