// The per-entry step over one block of lines, with one thread's own tools.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string_view>

#include "checks/block_checker.hpp"
#include "checks/entry_line_taker.hpp"
#include "evidence/log_lines.hpp"
#include "verify/line_block.hpp"

namespace talvane::detail {

/// One thread's tools for the per-entry step, kept from block to block so
/// that their storage is reused.
class BlockWork {
 public:
  // Each block's first link waits for the ordered step, so the chain root is
  // never needed here.
  // With `profile`, each block's entries are also added to the block's own
  // profile, for the ordered step to append in log order.
  explicit BlockWork(bool profile) : checker_({}), profile_(profile) {}

  void prepare(LineBlock& block) {
    const std::string_view text = block.bytes.view();
    checker_.start(block.found, text, FirstLink::Waits);
    LogLineFaults faults;
    LogLines lines(text);
    if (profile_) {
      block.profile.clear();
      while (std::optional<LogLine> line = lines.next()) {
        const std::uint64_t before = block.found.entries;
        taker_.take(checker_, *line, faults);
        if (block.found.entries == before) continue;  // a line that is no entry
        const ChainTexts& entry = checker_.last_entry();
        block.profile.add_entry(entry.timestamp, entry.station);
      }
    } else {
      while (std::optional<LogLine> line = lines.next()) taker_.take(checker_, *line, faults);
    }
    checker_.finish_block();
    block.lines = lines.count();
    block.invalid_utf8 = faults.invalid_utf8;
    block.invalid_entry = std::move(faults.invalid_entry);
    block.invalid_entry_line = faults.invalid_entry_line;
  }

 private:
  EntryLineTaker taker_;
  BlockChecker checker_;
  bool profile_;
};

}  // namespace talvane::detail
