// Vault access: AppRole login, listing, reading and KV version 2 secrets.
// Every operation makes its own client for the address given, sends one
// request over a transport that `http` makes, and returns plain data; every
// failure but a secret without its inner data object is logged
// at fatal level and ends the process.
#pragma once

#include <string>
#include <vector>

#include "http/client.hpp"
#include "vault/json.hpp"

namespace vault {

// The `data` object of an answer (or of a KV version 2 secret): members in
// byte order of their keys.
using DataMap = std::vector<Member>;

std::string Login(const http::TransportFactory& http, const std::string& address, const std::string& roleID,
                  const std::string& secretID);

std::vector<Value> ListPath(const http::TransportFactory& http, const std::string& address, const std::string& token,
                            const std::string& path);
std::vector<Value> listPath(const http::TransportFactory& http, const std::string& address, const std::string& token,
                            const std::string& path);

DataMap ReadGenericPath(const http::TransportFactory& http, const std::string& address, const std::string& token,
                        const std::string& path);
DataMap readGenericAtPath(const http::TransportFactory& http, const std::string& address, const std::string& token,
                          const std::string& path);

// The secret's own pairs; an empty map (and an error-level message) when the
// answer holds no inner data object.
DataMap readSecretsAtPath(const http::TransportFactory& http, const std::string& address, const std::string& token,
                          const std::string& path);

// The value under key, as text; a value of another kind is given as its value
// text. Under GitHub Actions the runner is told to mask it.
std::string ReadSecretValue(const http::TransportFactory& http, const std::string& address, const std::string& token,
                            const std::string& path, const std::string& key);
DataMap ReadAllSecretValues(const http::TransportFactory& http, const std::string& address, const std::string& token,
                            const std::string& path);

// The member with that key, nullptr when absent.
const Value* findMember(const DataMap& map, std::string_view key);

// Replaces every ${/path/key} placeholder in the file with its value.
void Replace(const http::TransportFactory& http, const std::string& address, const std::string& token,
             const std::string& file);

}  // namespace vault
