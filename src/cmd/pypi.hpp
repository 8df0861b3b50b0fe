// The pypi group: its own flags, which its commands read, and what the
// commands share.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "cmd/group.hpp"
#include "versions/pypi.hpp"

namespace cmd {

// Persistent on `pypi morvane`.
struct MorvanePyPIOptions {
  std::string user;
  std::string password;
};

using MorvanePyPIGroupOptions = std::shared_ptr<const MorvanePyPIOptions>;

// Ends the run (status 1) when fewer than `need` positional arguments were
// given; `names` describes them for the message.
void requirePypiArgs(const Args& args, size_t need, const char* command, const char* names);

// The body shared by `pypi public list` and `pypi morvane list`.
void listReleases(const versions::PackageIndex& index, const std::string& pkgName, const char* groupTitle);

}  // namespace cmd
