// Inspecting many evidence sets in one run, in parallel, results in input order.
//
// The batch file is read one line at a time while `jobs` worker threads
// inspect the sets; each result is formatted by the worker that made it and
// written as soon as every result before it has been. Sets read ahead and
// results waiting for an earlier one share a fixed window, so memory depends
// on the number of jobs, never on the length of the batch. One set's failure
// is that set's result; it never stops the batch. Ctrl-C stops reading and
// starting sets, lets the sets in hand finish, writes every finished result in
// order and then the summary. When the system refuses a worker thread, the
// batch runs on fewer, or on the reading thread; it never stops for want of one.
#pragma once

#include <optional>
#include <string>

#include "bin/talvane/exit_status.hpp"
#include "report/set_outcome.hpp"

namespace talvane::cli {

struct BatchOptions {
  std::string file;      ///< the batch file, "-" for standard input
  unsigned jobs = 1;     ///< worker threads
  report::OutcomeWriter format;  ///< called on the worker threads
  /// How each set is verified. Its files are submissions nobody vouches for:
  /// the batch reads regular files only, whatever these say.
  VerifyOptions set_options{};
  bool strict_names = false;  ///< a set giving a member name twice fails
  /// When set, every set's signature is checked: the allowed signers, read
  /// once, are shared by the workers, and a line's fourth field is its identity.
  std::optional<report::SignatureRequest> signature;
};

/// Runs the batch and writes its summary on standard error; gives the exit status:
/// 0 every set verified, 1 some set failed or was unreadable, 2 the batch file could
/// not be read or the results not written, kInterruptedStatus after Ctrl-C.
[[nodiscard]] int run_batch(const BatchOptions& options);

}  // namespace talvane::cli
