// talvane-verify's report: the banner, the input lines, one line per check,
// the verdict and the summary.
//
// The report's bytes are fixed: scripts compare them. Each line is handed to
// `emit` as soon as it is complete (the empty lines between sections go out
// with the line after them), so that the caller can write it at once and a
// fatal stop while loading leaves exactly the banner behind. Every value that
// came from outside (the paths, the id where the chain broke, the stations,
// the tool's name and version) is written through display_text: a line feed,
// carriage return or escape sequence in evidence must not forge or repaint a
// line.
//
// Example:
//   write_verifier_banner(print_line);
//   auto verified = verify_evidence_files(paths);
//   if (verified) write_verifier_report(paths, *verified, print_line);
#pragma once

#include <functional>
#include <string_view>

#include "talvane/verify.hpp"

namespace talvane::report {

/// Receives one finished line of the report, line feed included.
using ReportLineSink = std::function<void(std::string_view line)>;

/// The banner: a rule, the verifier's title, a rule.
void write_verifier_banner(const ReportLineSink& emit);

/// Everything after the banner for a verification that loaded.
void write_verifier_report(const EvidencePaths& paths, const Verification& verification,
                           const ReportLineSink& emit);

}  // namespace talvane::report
