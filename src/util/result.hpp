// What a call that can fail returns: its value, or the text of its error.
// The type is [[nodiscard]] and an ignored result is made a compile error
// below, so no error is dropped by accident; `(void)call()` says so on
// purpose.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic error "-Wunused-result"
#endif

namespace util {

// An error text. A type of its own so that Result<std::string> never takes an
// error for a value or the other way round.
struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Error>, "a result holds a value or an Error, not both");

 public:
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  Result(T v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Anything T is made from (a string literal for Result<std::string>,
  // std::nullopt for Result<std::optional<U>>, ...).
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
           !std::is_same_v<std::remove_cvref_t<U>, Error> && !std::is_same_v<std::remove_cvref_t<U>, Result>)
      Result(U&& v)  // NOLINT(bugprone-forwarding-reference-overload): Result itself is excluded above
      : v_(std::in_place_index<0>, std::forward<U>(v)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(check()); }
  const T& value() const& { return std::get<0>(check()); }
  T&& value() && { return std::get<0>(std::move(check())); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(fallback));
  }

  // The error text; "" when the call succeeded.
  const std::string& error() const {
    static const std::string none;
    return ok() ? none : std::get<1>(v_).text;
  }

 private:
  std::variant<T, Error>& check() {
    if (!ok()) throw std::logic_error("value of a failed result");
    return v_;
  }
  const std::variant<T, Error>& check() const {
    if (!ok()) throw std::logic_error("value of a failed result");
    return v_;
  }

  std::variant<T, Error> v_;
};

// A call with nothing to return but success.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)) {}

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }

  // The error text; "" when the call succeeded.
  const std::string& error() const {
    static const std::string none;
    return err_ ? err_->text : none;
  }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

// The error of a failed result, to pass on from a call with another value type.
template <class T>
Error errorOf(const Result<T>& r) {
  return Error{r.error()};
}

}  // namespace util
