// Shared by the build, buildPush and push commands.
#pragma once

#include <string>
#include <vector>

#include "cmd/handlers.hpp"
#include "docker/docker.hpp"
#include "environment/environment.hpp"

namespace cmd {

// --build-arg values: split at the first "="; a bare KEY has no value; a
// later entry with the same name wins.
docker::BuildArgs convertKVStringsToMapWithNil(const std::vector<std::string>& values);

// With --if-no-pr: ends the process (status 0) when the branch has an open
// pull request.
void exitIfPullRequest(const environment::Environment& env);

// The build of `docker build` and `docker buildPush`: names, pull-request
// check, build, report. Returns the names built.
std::vector<std::string> buildFromFlags(const Args& args);

// Step outputs and job summary (only when the runner's files are named):
// "tags" with the names built, "pushed" with the names pushed.
void reportBuilt(const std::vector<std::string>& names);
void reportPushed(const std::vector<docker::PushResult>& results);

// Pushes every name and reports the results; a failed push still fails the
// step (exit status 1) after the others were tried.
void pushAll(const std::vector<std::string>& names);

}  // namespace cmd
