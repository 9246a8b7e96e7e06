/*
 * Judges a finished verifier run by its text alone. is_complete_report checks the run from the
 * outside in: signal, standard error, verdict, status, then the last line. reported_entries builds
 * on report_value, which finds a line by its label, and both give nothing when the text lacks the
 * expected shape.
 */
#include "hostile/hostile_support.hpp"

namespace talvane::testing {

std::vector<std::string> evidence_arguments() { return {"--manifest", "m", "--log", "l", "--asset", "a"}; }

::testing::AssertionResult is_complete_report(const RunResult& run) {
  if (run.signal != 0) return ::testing::AssertionFailure() << "ended by signal " << run.signal << "; " << run.err;
  if (!run.err.empty()) return ::testing::AssertionFailure() << "standard error: " << run.err;
  const bool verified = run.out.find(kVerifiedLine) != std::string::npos;
  const bool failed = run.out.find(kFailedLine) != std::string::npos;
  // Equal means neither verdict line or both.
  if (verified == failed) return ::testing::AssertionFailure() << "no single verdict: " << run.out;
  if (run.status != (verified ? 0 : 1)) {
    return ::testing::AssertionFailure() << "status " << run.status << " after " << (verified ? "VERIFIED" : "FAILED");
  }
  // Starting at size - 2 skips the final newline: in "a\nb\n" the search from 2 finds index 1, so
  // the last line starts at 2.
  const std::size_t last_line = run.out.rfind('\n', run.out.size() - 2);
  if (run.out.back() != '\n' || run.out.compare(last_line + 1, 13, "  Tool:      ") != 0) {
    return ::testing::AssertionFailure() << "report cut short: " << run.out;
  }
  return ::testing::AssertionSuccess();
}

std::optional<std::string> report_value(std::string_view report, std::string_view label) {
  // The leading newline and indent tie the label to the start of a line.
  const std::string key = "\n  " + std::string(label);
  const std::size_t at = report.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = report.find_first_not_of(' ', at + key.size());
  const std::size_t end = report.find('\n', start);
  if (start == std::string_view::npos || end == std::string_view::npos) return std::nullopt;
  return std::string(report.substr(start, end - start));
}

std::optional<std::uint64_t> reported_entries(std::string_view report) {
  std::optional<std::string> log = report_value(report, "Log:");
  if (!log) return std::nullopt;
  // Searched from the end, as a file name may itself contain " (". For "l (2 entries)" stoull gets
  // "2 entries)" and stops after the 2.
  const std::size_t open = log->rfind(" (");
  if (open == std::string::npos || !log->ends_with(" entries)")) return std::nullopt;
  return std::stoull(log->substr(open + 2));
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string text;
  text.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

}  // namespace talvane::testing
