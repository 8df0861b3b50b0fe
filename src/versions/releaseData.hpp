// The project document of a package index's JSON API, read in one streaming
// pass as the answer arrives: only the version keys of "releases" (and the
// project name) are kept; the file lists, "info" and "urls" are checked for
// shape and dropped, so memory does not grow with the document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace versions {

struct ReleaseData {
  std::string infoName;                  // "info" / "name"
  std::vector<std::string> releaseKeys;  // keys of "releases", sorted, each once
};

// A push reader: feed the body in chunks of any size, then finish. A body
// that is not JSON, or whose known keys hold values of the wrong type, fails.
// Like a decoder into typed fields, null fits every place, unknown keys are
// ignored, and strings are taken as bytes (no UTF-8 check).
class ReleaseDocReader {
 public:
  ReleaseDocReader();
  // False once the document is known to be bad (later calls do nothing).
  bool feed(std::string_view chunk);
  // False when the document is bad or incomplete.
  bool finish();
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // The result of a successful finish().
  ReleaseData take();

 private:
  enum class Mode : uint8_t { Value, FirstKeyOrEnd, Key, Colon, After, FirstValueOrEnd, String, Number, Literal };
  enum class Want : uint8_t { Document, Any, Info, String, Releases, FileList, File, Urls };
  enum class Ctx : uint8_t { Document, Info, Releases, FileList, File, Skip };
  struct Frame {
    Ctx ctx;
    bool object;
  };

  bool fail(std::string why);
  bool startValue(char c);
  bool open(bool object);
  bool close(char c);
  void afterValue();
  bool keyDone();
  void stringDone();
  bool stringByte(const char*& p, const char* end);
  void put(uint32_t cp);
  void flushSurrogate();

  ReleaseData data_;
  std::string error_;
  std::vector<Frame> stack_;
  Mode mode_ = Mode::Value;
  Want want_ = Want::Document;
  uint64_t offset_ = 0;
  // String state.
  bool isKey_ = false;
  bool collect_ = false;
  std::string str_;
  int escape_ = 0;  // 0 none, 1 after backslash, 2..5 hex digits of \u
  uint32_t hex_ = 0;
  uint32_t highSurrogate_ = 0;
  // Number and literal state.
  int num_ = 0;
  const char* literal_ = nullptr;
  int literalPos_ = 0;
};

// Decodes a whole document held in memory; false with a description in *err.
bool decodeReleaseData(std::string_view body, ReleaseData* out, std::string* err);

}  // namespace versions
