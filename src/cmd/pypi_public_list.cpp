#include "cmd/handlers.hpp"
#include "cmd/pypi_args.hpp"
#include "cmd/pypi_list_common.hpp"

namespace cmd {

int listPublicReleases(const Args& args) {
  requirePypiArgs(args, 1, "pypi public list", "package name");
  listReleases(versions::NewPublicPyPI(), args[0], "PyPI Public Releases Retrieval");
  return 0;
}

}  // namespace cmd
