// Matching a fatal stop of talvane-verify: status 101 and, on standard error,
// a line feed, the header "thread 'main' (<pid>) stopped at <place>:<line>:<column>:"
// naming the child's thread, then the message and the note.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/run_verifier.hpp"

namespace talvane::testing {

/// Where the header says the stop was asked for.
struct StopHeader {
  std::string file;
  int line = 0;
  int column = 0;
};

/// A run that ended in a fatal stop asked for in the source file `place`,
/// with exactly `rest` after the header; fills `header` when given.
[[nodiscard]] ::testing::AssertionResult is_fatal_stop_at(const RunResult& run, std::string_view place,
                                                          std::string_view rest, StopHeader* header = nullptr);

/// A run that ended in a fatal stop asked for at `place` with exactly
/// `message`, followed by the note.
[[nodiscard]] ::testing::AssertionResult is_fatal_stop(const RunResult& run, std::string_view message,
                                                       std::string_view place = "src/bin/verify/main.cpp");

}  // namespace talvane::testing
