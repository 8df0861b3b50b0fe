// Go's readings of flag values and its quoting, so that values and error texts
// match what Go's strconv and encoding/csv accept and say.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// strconv.ParseInt(s, 0, 64) and strconv.ParseBool, with Go's error texts.
bool parseGoInt(std::string_view s, int64_t* out, std::string* err);
bool parseGoBool(std::string_view s, bool* out, std::string* err);

// The fields of the first record of s, as encoding/csv reads it.
bool readCSV(std::string_view s, std::vector<std::string>* out, std::string* err);

// strconv.Quote for printable text: valid UTF-8 is kept, control characters
// and invalid bytes are escaped.
std::string goQuote(std::string_view s);

}  // namespace cli
