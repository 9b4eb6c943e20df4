#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace quillora {

// The error half of every fallible operation: a text for people and, where callers
// or pages must tell failures apart, a SCREAMING_SNAKE code ("MODEL_NOT_DOWNLOADED").
struct Error {
  std::string message;
  std::string code;  // empty when the failure has no code

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string error_code, std::string msg) : message(std::move(msg)), code(std::move(error_code)) {}

  bool has_code() const { return !code.empty(); }
  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = tl::expected<T, Error>;

using Status = Result<void>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}

inline tl::unexpected<Error> fail_code(std::string code, std::string message) {
  return tl::unexpected<Error>(Error(std::move(code), std::move(message)));
}

inline Status ok() { return {}; }

}  // namespace quillora
