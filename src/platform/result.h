// How every fallible platform call tells how it went: a Status, or a Result
// that carries the value. A failure carries its error number (an errno, or
// a system code the platform's error_text() knows); no call throws, and
// none leaves its failure in errno alone.
#pragma once

#include <cerrno>
#include <optional>
#include <utility>

namespace sonlink::platform {

// An error number, for a Status or Result that failed.
struct Error {
  int number;
};

// errno, just after the call that set it failed.
inline Error last_error() {
  return Error{errno};
}

// The outcome of a call that returns no value: success, or the error number.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(error.number) {}
  explicit operator bool() const { return error_ == 0; }
  int error() const { return error_; }

 private:
  int error_ = 0;
};

// Success when `succeeded`, errno otherwise: for the system calls that say
// no with -1 and errno.
inline Status status_of(bool succeeded) {
  return succeeded ? Status() : Status(last_error());
}

// The value of a call that succeeded, or the error number of one that failed.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(error.number) {}
  explicit operator bool() const { return error_ == 0; }
  int error() const { return error_; }
  // The value; only of a Result that succeeded.
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // True when it succeeded with `value`.
  friend bool operator==(const Result& result, const T& value) {
    return result && *result.value_ == value;
  }

 private:
  std::optional<T> value_;
  int error_ = 0;
};

}  // namespace sonlink::platform
