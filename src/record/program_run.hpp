// Running another program for a recording step, without a shell.
//
// A seal signs with `ssh-keygen` rather than with a key of its own reading, so
// that whatever ssh-keygen can sign with (a passphrase asked on the terminal,
// an agent, a hardware key) works here too. The program is found on PATH and
// given its arguments as they are: no shell ever reads them.
#pragma once

#include <string>
#include <vector>

#include "talvane/record.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

/// How a program that ran came to an end.
struct ProgramEnd {
  int exit_status = -1;  ///< its exit status, or -1 when a signal ended it
  int signal = 0;        ///< the signal that ended it, or 0
  std::string output;    ///< its standard output, when it was asked for

  [[nodiscard]] bool succeeded() const noexcept { return exit_status == 0; }
  /// "exit status 255", "signal 9": for messages.
  [[nodiscard]] std::string described() const;
};

/// What the program's standard output is for.
enum class ProgramOutput : bool {
  ToStandardError,  ///< shown to the person, beside its messages, never mixed into our output
  Captured,         ///< kept in ProgramEnd::output
};

/// Runs `arguments[0]`, looked up on PATH, with `arguments`, and waits for it.
/// Its standard input and standard error are this process's own, so that it
/// can ask for a passphrase and say what went wrong. The error says it could
/// not be started (naming it when it is not on PATH).
[[nodiscard]] Result<ProgramEnd, RecordError> run_program(const std::vector<std::string>& arguments,
                                                          ProgramOutput output);

}  // namespace talvane::detail
