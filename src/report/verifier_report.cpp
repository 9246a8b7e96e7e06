#include "report/verifier_report.hpp"

#include <cstdint>
#include <string>

#include "checks/check_table.hpp"
#include "talvane/display_text.hpp"

namespace talvane::report {
namespace {

constexpr std::string_view kRuleLine = "============================================================\n";
constexpr std::string_view kTitleLine = "Talvane Provenance Verifier\n";
// The dash is U+2014, an em dash; the empty line before the verdict goes out with it.
constexpr std::string_view kVerifiedLine = "\n  >>> VERIFIED \xE2\x80\x94 Human authorship chain intact\n";
constexpr std::string_view kFailedLine = "\n  >>> FAILED \xE2\x80\x94 Evidence chain broken\n";

// `label` followed by `value` as display text.
[[nodiscard]] std::string labelled(std::string_view label, std::string_view value) {
  std::string line(label);
  append_display_text(value, line);
  return line;
}

void write_input_lines(const EvidencePaths& paths, std::uint64_t entry_count, const ReportLineSink& emit) {
  emit(labelled("\n  Manifest:  ", paths.manifest) + '\n');
  // "entries" even for one: the report's bytes are fixed.
  emit(labelled("  Log:       ", paths.log) + " (" + std::to_string(entry_count) + " entries)\n");
  emit(labelled("  Asset:     ", paths.asset) + '\n');
}

// "<label>true PASS" or "<label>false FAIL"; a broken chain names the entry where it broke.
void write_check_lines(const Verification& verification, const ReportLineSink& emit) {
  bool first = true;
  for (const CheckRow& row : kCheckTable) {
    const bool passed = verification.checks.*row.result;
    // The empty line before the checks goes out with the first of them.
    std::string line(first ? "\n" : "");
    first = false;
    line += row.report_label;
    line += passed ? "true PASS" : "false FAIL";
    if (!passed && row.explanation == Explanation::ChainBreak) {
      line += labelled(" (broke at ", verification.log.break_id) + ')';
    }
    line += '\n';
    emit(line);
  }
}

void write_summary_lines(const ManifestClaims& claims, const ReportLineSink& emit) {
  emit("\n  Actions:   " + std::to_string(claims.total_actions) + '\n');
  std::string stations = "  Stations:  ";
  for (std::size_t i = 0; i < claims.stations.size(); ++i) {
    if (i != 0) stations += ", ";
    append_display_text(claims.stations[i], stations);
  }
  stations += '\n';
  emit(stations);
  emit("  Duration:  " + std::to_string(claims.duration_seconds) + "s\n");
  emit(labelled(labelled("  Tool:      ", claims.tool_name) + " v", claims.tool_version) + '\n');
}

}  // namespace

void write_verifier_banner(const ReportLineSink& emit) {
  emit(kRuleLine);
  emit(kTitleLine);
  emit(kRuleLine);
}

void write_verifier_report(const EvidencePaths& paths, const Verification& verification,
                           const ReportLineSink& emit) {
  write_input_lines(paths, verification.log.entry_count, emit);
  write_check_lines(verification, emit);
  emit(verification.checks.verified() ? kVerifiedLine : kFailedLine);
  write_summary_lines(verification.claims, emit);
}

}  // namespace talvane::report
