// The workload of the micro-benchmarks: realistic action-log lines made by the
// project's own evidence generator, chained and hashed as a recorder writes
// them, so that every benchmark measures the entries a long session produces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/evidence_builder.hpp"

namespace talvane::bench {

/// Entries per benchmark workload: enough to vary every generated field, few
/// enough to stay in the processor's caches like the blocks of a real run.
inline constexpr std::size_t kWorkloadEntries = 2000;

/// Entries kept parsed at once by benchmarks of the work after reading: each
/// document has its own storage, and a few hundred of them stay in the caches
/// the way the one entry just read does in a run.
inline constexpr std::size_t kParsedEntries = 256;

/// A generated log: its whole text (lines ended by line feeds) and its lines.
struct RealisticLog {
  std::string text;
  std::vector<std::string_view> lines;  // views into `text`, without line feeds
  [[nodiscard]] std::size_t bytes_of_lines() const noexcept {
    std::size_t bytes = 0;
    for (std::string_view line : lines) bytes += line.size();
    return bytes;
  }
};

/// kWorkloadEntries entries made by `entry` (seed 1) as a valid, chained log.
[[nodiscard]] inline RealisticLog generated_log(std::string (*entry)(std::uint64_t, std::uint64_t)) {
  constexpr std::size_t count = kWorkloadEntries;
  std::vector<std::string> entries;
  entries.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) entries.push_back(entry(i, 1));
  RealisticLog made;
  made.text = tools::make_evidence(entries, "").log;
  std::string_view rest = made.text;
  for (std::size_t feed = rest.find('\n'); feed != std::string_view::npos; feed = rest.find('\n')) {
    made.lines.push_back(rest.substr(0, feed));
    rest.remove_prefix(feed + 1);
  }
  return made;
}

/// The log of realistic entries, made once.
[[nodiscard]] inline const RealisticLog& realistic_log() {
  static const RealisticLog log = generated_log(tools::realistic_entry);
  return log;
}

/// The log of rich entries (escapes of every kind, surrogate pairs, floats of
/// 17 digits and with exponents, 64-bit integers, nesting), made once.
[[nodiscard]] inline const RealisticLog& rich_log() {
  static const RealisticLog log = generated_log(tools::rich_entry);
  return log;
}

}  // namespace talvane::bench
