// A value or the error that prevented it.
//
// Everything below the command-line front that can fail returns a Result:
// the library never ends the process. The front decides what a failure means
// (for the verifier, a fatal stop).
//
// Example:
//   talvane::Result<talvane::JsonDocument, talvane::JsonError> read =
//       talvane::parse_json(R"({"a":1})");
//   if (!read) return report(read.error());
//   use(read->root());
#pragma once

#include <cassert>
#include <concepts>
#include <utility>
#include <variant>

namespace talvane {

/// A value or an error. The two types differ, so that which one a result
/// holds never depends on how it was made.
template <class T, class E>
  requires(!std::same_as<T, E>)
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  /// True when the result holds a value.
  [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
  /// The same as ok().
  explicit operator bool() const noexcept { return ok(); }

  /// The value; only valid when ok().
  [[nodiscard]] T& value() & {
    assert(ok() && "the value of a result holding an error");
    return *std::get_if<0>(&state_);
  }
  [[nodiscard]] const T& value() const& {
    assert(ok() && "the value of a result holding an error");
    return *std::get_if<0>(&state_);
  }
  [[nodiscard]] T&& value() && {
    assert(ok() && "the value of a result holding an error");
    return std::move(*std::get_if<0>(&state_));
  }

  /// The error; only valid when !ok().
  [[nodiscard]] E& error() & {
    assert(!ok() && "the error of a result holding a value");
    return *std::get_if<1>(&state_);
  }
  [[nodiscard]] const E& error() const& {
    assert(!ok() && "the error of a result holding a value");
    return *std::get_if<1>(&state_);
  }

  /// The value's members and the value itself; only valid when ok().
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> state_;
};

}  // namespace talvane
