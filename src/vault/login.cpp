/*
 * Trades an AppRole role id and secret id for a client token. The answer must hold an auth object
 * with a non-empty string token, or the process ends; the token is registered for masking before
 * it is returned.
 */
#include <nlohmann/json.hpp>

#include "logging/logging.hpp"
#include "util/actions.hpp"
#include "util/scrub.hpp"
#include "vault/client.hpp"
#include "vault/vault.hpp"

namespace vault {

std::string Login(const http::TransportFactory& http, const std::string& address, const std::string& roleID,
                  const std::string& secretID) {
  auto& log = logging::InitLogger();
  log.Info("Logging into Vault");
  Client client(address, http);
  nlohmann::json body = {{"role_id", roleID}, {"secret_id", secretID}};
  // With the replace handler, invalid UTF-8 in an id becomes U+FFFD; the default handler would
  // make dump throw.
  Reply reply = client.write("auth/approle/login", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (reply.kind == Reply::Kind::Error)
    log.Fatalf("could not log in - %s", util::scrub({secretID, roleID}, reply.error));
  if (reply.kind == Reply::Kind::Nothing) log.Fatal("no login response was received");
  const Value* auth = reply.answer.find("auth");
  if (!auth || !auth->isObject()) log.Fatal("expected auth object from response");
  const Value* token = auth->find("client_token");
  if (!token || !token->isString() || token->text.empty()) log.Fatal("no client token was received");
  // The runner hides it from every later line of the job log.
  util::actions::addMask(token->text);
  std::string policies;
  // The policies serve only the log line, so a missing or non-array list leaves them blank and the
  // login still succeeds.
  if (const Value* list = auth->find("policies"); list && list->isArray()) {
    for (size_t i = 0; i < list->items.size(); ++i) {
      if (i) policies += ", ";
      policies += list->items[i].text;
    }
  }
  log.Infof("Log in was successful - granted policies: %s", policies);
  return token->text;
}

}  // namespace vault
