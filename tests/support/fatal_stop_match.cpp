/*
 * Checks a finished run step by step: how it ended, the header's shape, its thread id and place,
 * then all the text after it. The first mismatch returns a failure showing what was found.
 */
#include "support/fatal_stop_match.hpp"

#include <regex>
#include <string>

#include "support/report_texts.hpp"

namespace talvane::testing {

::testing::AssertionResult is_fatal_stop_at(const RunResult& run, std::string_view place, std::string_view rest,
                                            StopHeader* header) {
  static const std::regex kHeader(R"(thread 'main' \((\d+)\) stopped at ([^\n]+):(\d+):(\d+):)");
  // A signalled run has status -1, so testing the signal first names the real cause.
  if (run.signal != 0) return ::testing::AssertionFailure() << "ended by signal " << run.signal << "; " << run.err;
  if (run.status != 101) return ::testing::AssertionFailure() << "exit status " << run.status << "; " << run.err;
  const std::string& err = run.err;
  // The search skips byte 0, which must itself be the line feed before the header.
  const std::size_t header_end = err.find('\n', 1);
  if (err.empty() || err[0] != '\n' || header_end == std::string::npos) {
    return ::testing::AssertionFailure() << "no header line on stderr: " << err;
  }
  // The matches in parts point into this string, so it must outlive them.
  const std::string header_line = err.substr(1, header_end - 1);
  std::smatch parts;
  if (!std::regex_match(header_line, parts, kHeader)) {
    return ::testing::AssertionFailure() << "header line: " << header_line;
  }
  if (std::stoi(parts[1]) != run.pid) {
    return ::testing::AssertionFailure() << "thread id " << parts[1] << ", child " << run.pid;
  }
  if (parts[2].str() != place) return ::testing::AssertionFailure() << "place: " << parts[2];
  if (err.substr(header_end + 1) != rest) {
    return ::testing::AssertionFailure() << "after the header: " << err.substr(header_end + 1);
  }
  // Written only on success; a failed match leaves the caller's header untouched.
  if (header != nullptr) *header = {parts[2], std::stoi(parts[3]), std::stoi(parts[4])};
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult is_fatal_stop(const RunResult& run, std::string_view message, std::string_view place) {
  // The message is passed without its final line feed, which is added here.
  return is_fatal_stop_at(run, place, std::string(message) + '\n' + std::string(kNote));
}

}  // namespace talvane::testing
