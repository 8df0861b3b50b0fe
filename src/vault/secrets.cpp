/*
 * Reads KV version 2 secrets, whose pairs sit in a data object inside the answer's own data
 * object. readSecretsAtPath unwraps the second layer, and the other two functions build on it.
 */
#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "vault/vault.hpp"

namespace vault {

DataMap readSecretsAtPath(const http::TransportFactory& http, const std::string& address, const std::string& token,
                          const std::string& path) {
  DataMap outer = readGenericAtPath(http, address, token, path);
  for (auto& m : outer) {
    // Moving empties the inner object, which is fine as outer is local and the function returns at
    // once.
    if (m.key == "data" && m.value.isObject()) return std::move(m.value.members);
  }
  logging::InitLogger().Error("Secret was returned from Vault without a data attribute.");
  return {};
}

std::string ReadSecretValue(const http::TransportFactory& http, const std::string& address, const std::string& token,
                            const std::string& path, const std::string& key) {
  auto& log = logging::InitLogger();
  log.Infof("Reading %s -> %s -> %s", address, path, key);
  DataMap pairs = readSecretsAtPath(http, address, token, path);
  const Value* v = findMember(pairs, key);
  // A secret without inner data gives an empty map, so it ends here too, after the error message.
  if (!v) log.Fatalf("Key '%s' was not one of the keys found at '%s' on '%s'", key, path, address);
  // A null becomes "<nil>" and a number keeps its received digits.
  std::string text = v->isString() ? v->text : valueText(*v);
  util::actions::addMask(text);
  return text;
}

DataMap ReadAllSecretValues(const http::TransportFactory& http, const std::string& address, const std::string& token,
                            const std::string& path) {
  logging::InitLogger().Infof("Reading %s -> %s", address, path);
  return readSecretsAtPath(http, address, token, path);
}

}  // namespace vault
