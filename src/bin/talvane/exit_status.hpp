// The exit statuses of the talvane program, the same for every subcommand, so
// that a script can tell a failed check from a command it got wrong.
#pragma once

namespace talvane::cli {

/// The evidence verified, or the action was done.
inline constexpr int kSuccessStatus = 0;
/// The evidence failed (or could not be read), or an action failed.
inline constexpr int kFailedStatus = 1;
/// A command line that cannot be used, or a run that cannot go on (an unreadable
/// batch file, results that cannot be written).
inline constexpr int kUsageStatus = 2;
/// Stopped by Ctrl-C, as shells report a process ended by SIGINT.
inline constexpr int kInterruptedStatus = 130;

}  // namespace talvane::cli
