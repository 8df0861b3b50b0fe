#include "versions/releaseData.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace versions {
namespace {

using json = nlohmann::json;

// What the next value may be, by the place it appears in the document.
enum class Want { Document, Any, Info, String, Releases, FileList, File, Urls };
// Containers being read.
enum class Ctx { Document, Info, Releases, FileList, File, Skip };

class Reader final : public nlohmann::json_sax<json> {
 public:
  explicit Reader(ReleaseData* out) : out_(out) {}
  std::string error;

  bool null() override { return scalar(true, false); }
  bool boolean(bool) override { return scalar(false, false); }
  bool number_integer(number_integer_t) override { return scalar(false, false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(false, false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(false, false); }
  bool string(string_t& s) override {
    if (want_ == Want::String && stack_.back() == Ctx::Info) out_->infoName = s;
    return scalar(false, true);
  }
  bool binary(binary_t&) override { return scalar(false, false); }

  bool start_object(std::size_t) override {
    switch (want_) {
      case Want::Document: return push(Ctx::Document);
      case Want::Any: return push(Ctx::Skip);
      case Want::Info: return push(Ctx::Info);
      case Want::Releases: return push(Ctx::Releases);
      case Want::File: return push(Ctx::File);
      default: return mismatch("object");
    }
  }
  bool start_array(std::size_t) override {
    switch (want_) {
      case Want::Any: return push(Ctx::Skip, Want::Any);
      case Want::FileList:
      case Want::Urls: return push(Ctx::FileList, Want::File);
      default: return mismatch("array");
    }
  }
  bool end_object() override { return pop(); }
  bool end_array() override { return pop(); }

  bool key(string_t& k) override {
    switch (stack_.back()) {
      case Ctx::Document:
        want_ = k == "info" ? Want::Info : k == "releases" ? Want::Releases : k == "urls" ? Want::Urls : Want::Any;
        break;
      case Ctx::Info: want_ = k == "name" ? Want::String : Want::Any; break;
      case Ctx::Releases:
        out_->releaseKeys.push_back(std::move(k));
        want_ = Want::FileList;
        break;
      case Ctx::File: want_ = (k == "filename" || k == "url") ? Want::String : Want::Any; break;
      default: want_ = Want::Any; break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  // null fits every place, as it leaves the field at its zero value.
  bool scalar(bool isNull, bool isString) {
    if (!isNull && want_ != Want::Any && !(isString && want_ == Want::String)) {
      return mismatch(isString ? "string" : "value");
    }
    afterValue();
    return true;
  }
  bool push(Ctx c, Want next = Want::Any) {
    stack_.push_back(c);
    want_ = next;
    return true;
  }
  bool pop() {
    stack_.pop_back();
    afterValue();
    return true;
  }
  // Inside an array the next element wants what the previous one did.
  void afterValue() {
    if (stack_.empty()) return;
    switch (stack_.back()) {
      case Ctx::FileList: want_ = Want::File; break;
      default: want_ = Want::Any; break;
    }
  }
  bool mismatch(const char* what) {
    static const char* const names[] = {"document", "value", "info", "string", "releases",
                                        "file list", "file", "urls"};
    error = std::string("cannot read a JSON ") + what + " as " + names[static_cast<int>(want_)];
    return false;
  }

  ReleaseData* out_;
  std::vector<Ctx> stack_;
  Want want_ = Want::Document;
};

}  // namespace

bool decodeReleaseData(std::string_view body, ReleaseData* out, std::string* err) {
  ReleaseData data;
  Reader reader(&data);
  bool ok = json::sax_parse(body.data(), body.data() + body.size(), &reader);
  if (!ok) {
    if (err) *err = reader.error.empty() ? "invalid JSON" : reader.error;
    return false;
  }
  // A key given twice names one release, as a map would keep it.
  auto& keys = data.releaseKeys;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  *out = std::move(data);
  return true;
}

}  // namespace versions

