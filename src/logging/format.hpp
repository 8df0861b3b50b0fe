// printf-style templates with Go's verbs (%s %d %v %q %t %x, widths, '-' flag),
// so messages can be written exactly as their templates read.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace logging {

class FmtArg {
 public:
  enum class Kind { Str, Int, Uint, Float, Bool, List };

  FmtArg(std::string_view s) : kind_(Kind::Str), str_(s) {}
  FmtArg(const std::string& s) : kind_(Kind::Str), str_(s) {}
  FmtArg(const char* s) : kind_(Kind::Str), str_(s ? s : "") {}
  FmtArg(bool b) : kind_(Kind::Bool), int_(b) {}
  FmtArg(double d) : kind_(Kind::Float), float_(d) {}
  FmtArg(const std::vector<std::string>& l) : kind_(Kind::List), list_(&l) {}
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  FmtArg(T v) : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}
  template <class T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>, int> = 0>
  FmtArg(T v) : kind_(Kind::Uint), uint_(static_cast<uint64_t>(v)) {}

  Kind kind() const { return kind_; }
  std::string_view str() const { return str_; }
  int64_t integer() const { return int_; }
  uint64_t uinteger() const { return uint_; }
  double floating() const { return float_; }
  const std::vector<std::string>& list() const { return *list_; }
  // Go's %v text of the value.
  std::string natural() const;
  // Go's type name, for the %!verb(type=value) error forms.
  const char* typeName() const;

 private:
  Kind kind_;
  std::string_view str_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  const std::vector<std::string>* list_ = nullptr;
};

std::string formatArgs(std::string_view tmpl, std::initializer_list<FmtArg> args);

template <class... A>
std::string gosprintf(std::string_view tmpl, const A&... args) {
  return formatArgs(tmpl, {FmtArg(args)...});
}

// Number of UTF-8 code points, as Go counts width.
size_t runeCount(std::string_view s);

}  // namespace logging
