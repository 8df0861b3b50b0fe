// The body shared by `pypi public list` and `pypi morvane list`.
#pragma once

#include <string>

#include "versions/pypi.hpp"

namespace cmd {

void listReleases(const versions::PackageIndex& index, const std::string& pkgName, const char* groupTitle);

}  // namespace cmd
