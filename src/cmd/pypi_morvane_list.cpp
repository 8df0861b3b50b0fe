#include "cmd/pypi.hpp"
#include "http/client.hpp"
#include "versions/pypi.hpp"

namespace cmd {
namespace {

struct Options {
  Args args;
  MorvanePyPIGroupOptions morvane;
};

int run(const Options& o, Deps& deps) {
  requirePypiArgs(o.args, 1, "pypi morvane list", "package name");
  auto transport = deps.http({});
  listReleases(versions::NewInternalPyPI(*transport, deps.endpoints.morvanePypi, o.morvane->user, o.morvane->password),
               o.args[0], "Morvane PyPI Internal Releases Retrieval");
  return 0;
}

}  // namespace

void addPyPIMorvaneList(Command& group, Deps& deps, MorvanePyPIGroupOptions morvane) {
  auto [c, o] = addCommand<Options>(group,
                                    {"list", "Retrieve a list of published versions of a package on Morvane PyPI (" +
                                                 deps.endpoints.morvanePypi + ")"},
                                    deps, run);
  o.morvane = std::move(morvane);
  c.required = {"password", "user"};
}

}  // namespace cmd
