# Writes the version source: `git describe` of a v<x.y.z> tag, or the project
# version and the short commit when no tag is reachable; "-dirty" for a tree
# with changes. A copy without git history gets the project version alone.
# Rewrites the files only when their content changes, so a build with the
# same version recompiles nothing.
find_package(Git QUIET)
set(version "${PROJECT_VERSION}")
set(commit "unknown")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse HEAD
    OUTPUT_VARIABLE head RESULT_VARIABLE head_failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT head_failed)
    set(commit "${head}")
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --tags --match "v[0-9]*" --dirty
      OUTPUT_VARIABLE described RESULT_VARIABLE describe_failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT describe_failed)
      string(REGEX REPLACE "^v" "" version "${described}")
    else()
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --abbrev=12 --dirty
        OUTPUT_VARIABLE short OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      set(version "${PROJECT_VERSION}-g${short}")
    endif()
  endif()
endif()

set(text "// Written by cmake/version.cmake at every build.
#include \"util/version.hpp\"

namespace util {
const char* version() { return \"${version}\"; }
const char* commit() { return \"${commit}\"; }
}  // namespace util
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
if(EXISTS "${VERSION_TXT}")
  file(READ "${VERSION_TXT}" old_txt)
endif()
if(NOT old_txt STREQUAL "${version}\n")
  file(WRITE "${VERSION_TXT}" "${version}\n")
endif()
