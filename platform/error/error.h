#pragma once
// Error policy: outside input and expected failures travel as values (Error, Result);
// exceptions are reserved for faults, which the GraphQL executor traps per field.
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// A failure whose whole text is what callers log and clients see.
struct Error {
  std::string message;
  // Members for the "extensions" of the error a client sees, as the text of a JSON object
  // (such as {"retryAfter":30}); empty for none.
  std::string extensions = {};
  // The text comes from inside the server (the database client's or server's, a file path)
  // rather than being written for clients: a deployment may answer a generic text instead and
  // keep this one for its log.
  bool internal = false;
  bool operator==(const Error&) const = default;
};

using MaybeError = std::optional<Error>;

// A failure with a text from inside the server (see Error::internal).
inline Error InternalError(std::string message) { return Error{std::move(message), {}, true}; }

// A service outcome: a record, a failure, both (a record the caller ignores), or neither.
template <class T>
struct Result {
  std::unique_ptr<T> value;
  MaybeError error;

  static Result Ok(std::unique_ptr<T> v) { return Result{std::move(v), std::nullopt}; }
  static Result Fail(std::string message) { return Result{nullptr, Error{std::move(message)}}; }
  static Result Fail(Error e) { return Result{nullptr, std::move(e)}; }
  static Result None() { return Result{nullptr, std::nullopt}; }
};

}  // namespace platform
