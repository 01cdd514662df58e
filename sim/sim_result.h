// Errors are values in the stand-ins too: an operation answers its result or one sentence.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace pellix::sim {

struct Failure {
  std::string message;
};

inline Failure fail(std::string message) {
  return Failure{std::move(message)};
}

// A Result holds either a T or one error sentence. The non-explicit constructors let a function
// return a value or fail(...) directly.
template <typename T>
class [[nodiscard]] Result {
 public:
  // in_place_index picks the alternative by position, so a Result<std::string> still tells its
  // value from its error.
  Result(T value) : value_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : value_(std::in_place_index<1>, std::move(failure.message)) {}

  bool ok() const { return value_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Asking for the value of a failed Result throws std::bad_variant_access, and so does error() on
  // a success.
  const T& value() const& { return std::get<0>(value_); }
  T& value() & { return std::get<0>(value_); }
  T&& value() && { return std::get<0>(std::move(value_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(value_); }

 private:
  std::variant<T, std::string> value_;
};

using Status = Result<std::monostate>;
// std::monostate converts to a successful Status through the value constructor.
inline Status ok_status() {
  return std::monostate{};
}

}  // namespace pellix::sim
