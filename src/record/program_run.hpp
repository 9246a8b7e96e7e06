// Running another program for a recording step, without a shell.
//
// A seal signs with `ssh-keygen` rather than with a key of its own reading, so
// that whatever ssh-keygen can sign with (a passphrase asked on the terminal,
// an agent, a hardware key) works here too. The program is found on PATH and
// given its arguments as they are: no shell ever reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvane/record.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

/// How a program that ran came to an end.
struct ProgramEnd {
  int exit_status = -1;  ///< its exit status, or -1 when a signal ended it
  int signal = 0;        ///< the signal that ended it, or 0
  std::string output;    ///< its standard output, when it was asked for
  std::vector<std::string> routine;  ///< its routine lines, when they were held back

  [[nodiscard]] bool succeeded() const noexcept { return exit_status == 0; }
  /// "exit status 255", "signal 9": for messages.
  [[nodiscard]] std::string described() const;
};

/// What the program's output is for.
enum class ProgramOutput : std::uint8_t {
  ToStandardError,  ///< shown to the person, beside its messages, never mixed into our output
  Captured,         ///< its standard output kept in ProgramEnd::output
  RoutineHeld,      ///< both its streams shown on our standard error as they come, except its
                    ///< routine lines, which are kept in ProgramEnd::routine
};

/// Runs `arguments[0]`, looked up on PATH, with `arguments`, and waits for it.
/// Its standard input is this process's own, and so is its standard error
/// unless its routine lines are held back (those that begin with one of
/// `routine`), so that it can ask for a passphrase and say what went wrong.
/// The error says it could not be started (naming it when it is not on PATH).
[[nodiscard]] Result<ProgramEnd, RecordError> run_program(const std::vector<std::string>& arguments,
                                                          ProgramOutput output,
                                                          std::span<const std::string_view> routine = {});

}  // namespace talvane::detail
