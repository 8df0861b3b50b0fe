/*
 * Lists the versions of one package on the internal index: run checks for the package name, opens
 * the index with the group's shared user and password, and leaves the lookup and printing to
 * listReleases.
 */
#include "cmd/pypi.hpp"
#include "http/client.hpp"
#include "versions/pypi.hpp"

namespace cmd {
namespace pypi_morvane_list {
namespace {

struct Options {
  Args args;
  MorvanePyPIGroupOptions morvane;
};

int run(const Options& o, Deps& deps) {
  requirePypiArgs(o.args, 1, "pypi morvane list", "package name");
  // A named local, so that it outlives the index built on it in the next statement.
  auto transport = deps.http({});
  listReleases(versions::NewInternalPyPI(*transport, deps.endpoints.morvanePypi, o.morvane->user, o.morvane->password),
               o.args[0], "Morvane PyPI Internal Releases Retrieval");
  return 0;
}

}  // namespace
}  // namespace pypi_morvane_list

void addPyPIMorvaneList(Command& group, Deps& deps, MorvanePyPIGroupOptions morvane) {
  auto [c, o] = addCommand<pypi_morvane_list::Options>(
      group,
      {"list",
       "Retrieve a list of published versions of a package on Morvane PyPI (" + deps.endpoints.morvanePypi + ")"},
      deps, pypi_morvane_list::run);
  o.morvane = std::move(morvane);
  // Both flags are declared on the parent group, yet are demanded here by name.
  c.required = {"password", "user"};
}

}  // namespace cmd
