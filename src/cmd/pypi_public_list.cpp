/*
 * Lists the published versions of one package on the public index; run checks the argument and
 * leaves the lookup and printing to listReleases.
 */
#include "cmd/pypi.hpp"
#include "http/client.hpp"
#include "versions/pypi.hpp"

namespace cmd {
namespace pypi_public_list {
namespace {

struct Options {
  Args args;
};

int run(const Options& o, Deps& deps) {
  requirePypiArgs(o.args, 1, "pypi public list", "package name");
  auto transport = deps.http({});
  // The temporary index lives until listReleases has returned, so passing it by reference is
  // enough.
  listReleases(versions::NewPublicPyPI(*transport, deps.endpoints.pypi), o.args[0], "PyPI Public Releases Retrieval");
  return 0;
}

}  // namespace
}  // namespace pypi_public_list

void addPyPIPublicList(Command& group, Deps& deps) {
  addCommand<pypi_public_list::Options>(
      group, {"list", "Retrieve a list of published versions on public PyPI (" + deps.endpoints.pypi + ")"}, deps,
      pypi_public_list::run);
}

}  // namespace cmd
