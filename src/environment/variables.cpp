#include <re2/re2.h>

#include "environment/environment.hpp"
#include "util/endpoints.hpp"

namespace environment {

std::string EnvVariable::ToString() const { return Key + "=" + Value; }

bool EnvVariable::IsSensitive() const {
  // Case folding as Unicode does it (the Kelvin sign is a K), so no spelling
  // of a sensitive word slips through.
  static const RE2 sensitive("(?i)(?:^|_)(?:PASS|PASSWORD|TOKEN|KEY|AUTH)(?:_|$)");
  return RE2::PartialMatch(Key, sensitive);
}

EnvVariable NewEnvVariable(std::string key, std::string value) { return {std::move(key), std::move(value)}; }

EnvVariable GetExisting(const std::string& key) { return {key, util::env(key.c_str())}; }

}  // namespace environment
