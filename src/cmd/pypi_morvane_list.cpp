#include "cmd/handlers.hpp"
#include "cmd/pypi_args.hpp"
#include "cmd/pypi_list_common.hpp"
#include "cmd/settings.hpp"

namespace cmd {

int listInternalReleases(const Args& args) {
  requirePypiArgs(args, 1, "pypi morvane list", "package name");
  const auto& s = settings();
  listReleases(versions::NewInternalPyPI(s.pypiUser, s.pypiPassword), args[0],
               "Morvane PyPI Internal Releases Retrieval");
  return 0;
}

}  // namespace cmd
