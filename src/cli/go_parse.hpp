// Go's readings of flag values and its quoting, so that values and error texts
// match what Go's strconv and encoding/csv accept and say.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace cli {

// strconv.ParseInt(s, 0, 64) and strconv.ParseBool, with Go's error texts.
util::Result<int64_t> parseGoInt(std::string_view s);
util::Result<bool> parseGoBool(std::string_view s);

// The fields of the first record of s, as encoding/csv reads it.
util::Result<std::vector<std::string>> readCSV(std::string_view s);

}  // namespace cli
