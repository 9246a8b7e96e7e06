// Keeping a program's routine lines out of sight unless they are needed.
//
// ssh-keygen says "Signing file F" and "Write signature to F.sig" on every
// signing, where F is a temporary name nobody asked about. A seal that
// succeeds should not show them; one that fails shows them, as they say what
// ssh-keygen was doing. Everything else it writes (a question for a
// passphrase, a request to touch a hardware key, an error) is passed on as it
// comes, without waiting for the end of its line unless that line may still
// turn out to be routine.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvane::detail {

/// Splits a program's output into routine lines, kept, and the rest, passed on.
class RoutineLines {
 public:
  /// Lines that begin with one of `beginnings` are routine; the views must
  /// outlive this object.
  explicit RoutineLines(std::span<const std::string_view> beginnings) noexcept : beginnings_(beginnings) {}

  /// Takes the next bytes of the output; returns those that can be passed on now.
  [[nodiscard]] std::string take(std::string_view bytes);
  /// Ends the output; returns what is left to pass on (a last line without its
  /// line feed that is not routine).
  [[nodiscard]] std::string finish();

  /// The routine lines seen, each without its line feed, in order.
  [[nodiscard]] const std::vector<std::string>& kept() const noexcept { return kept_; }

 private:
  // True while `pending_` may still become, or already is, a routine line.
  [[nodiscard]] bool may_be_routine() const noexcept;

  std::span<const std::string_view> beginnings_;
  std::vector<std::string> kept_;
  std::string pending_;          // the start of a line not yet decided
  bool passing_line_ = false;    // the current line was found not routine: the rest of it passes
};

}  // namespace talvane::detail
