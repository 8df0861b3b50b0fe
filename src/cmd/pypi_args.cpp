/*
 * Stops a pypi command given too few positional arguments; extra ones pass, so the caller may then
 * index the first `need` of them.
 */
#include "cmd/pypi_args.hpp"

#include "logging/logging.hpp"

namespace cmd {

void requirePypiArgs(const Args& args, size_t need, const char* command, const char* names) {
  if (args.size() >= need) return;
  logging::InitLogger().Fatalf("%s needs %d argument(s) - %s - but %d given", command, need, names, args.size());
}

}  // namespace cmd
