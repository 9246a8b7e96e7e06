// How one line of an action log becomes an entry of the log check.
//
// A line is taken in the cheapest way that gives its canonical text: a line
// that already is its own canonical text is confirmed and digested where it
// lies; most others are rewritten straight into canonical text; what the
// rewriter leaves (and every line after a fault) is read as the file form
// reads it (evidence/log_lines.hpp) and written from its value. The ways
// agree on every line they all take, which tests hold them to.
#pragma once

#include <cstdint>

#include "checks/block_checker.hpp"
#include "evidence/log_lines.hpp"
#include "json/canonical_check.hpp"
#include "json/canonical_rewrite.hpp"
#include "talvane/json.hpp"

namespace talvane::detail {

/// One thread's tools for taking lines, kept from line to line and block to
/// block so that their storage is reused.
class EntryLineTaker {
 public:
  /// Takes `line` of a log whose bytes come straight from a file: adds its
  /// entry to `checker`, skips it when blank, or notes in `faults` why it is
  /// not an entry.
  void take(BlockChecker& checker, const LogLine& line, LogLineFaults& faults);

 private:
  // A recorder writes all its lines alike: once several lines in a row were
  // not their own canonical text, the check is tried only now and then, so
  // that a log written another way does not pay for it on every line (the
  // rewriter gives the same text either way, only at a higher cost).
  static constexpr std::uint64_t kChecksInVain = 8;
  static constexpr std::uint64_t kCheckEvery = 64;
  [[nodiscard]] bool worth_checking() const noexcept {
    return checked_in_vain_ < kChecksInVain || checked_in_vain_ % kCheckEvery == 0;
  }

  std::uint64_t checked_in_vain_ = 0;  // lines in a row that were not their own canonical text
  CanonicalCheck check_;
  CanonicalRewriter rewriter_;
  JsonReader reader_;
};

}  // namespace talvane::detail
