// Result<T>: a value or a human-readable error message.
//
// Every failure in this program is one string, so errors travel as values: a function that can
// fail returns Result<T> (or Status for no value) and callers propagate with an early return.
// No exception crosses a command boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "base/expected.h"

namespace lark {

struct Error {
  std::string message;
};

// Makes an error value that converts to any Result<T>.
inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result : public Expected<T, Error> {
 public:
  using Expected<T, Error>::Expected;

  const std::string& error() const { return Expected<T, Error>::error().message; }
  // Re-wraps this failure for a Result of another type.
  Error take_error() const { return Expected<T, Error>::error(); }
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : failed_(true), error_(std::move(error.message)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() const { return Error{error_}; }

 private:
  bool failed_ = false;
  std::string error_;
};

using Status = Result<void>;

}  // namespace lark
