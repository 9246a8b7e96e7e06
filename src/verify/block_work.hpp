// The per-entry step over one block of lines, with one thread's own tools.
#pragma once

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
  BlockWork() : checker_({}) {}

  void prepare(LineBlock& block) {
    const std::string_view text = block.bytes.view();
    checker_.start(block.found, text, FirstLink::Waits);
    LogLineFaults faults;
    LogLines lines(text);
    while (std::optional<LogLine> line = lines.next()) taker_.take(checker_, *line, faults);
    checker_.finish_block();
    block.lines = lines.count();
    block.invalid_utf8 = faults.invalid_utf8;
    block.invalid_entry = std::move(faults.invalid_entry);
    block.invalid_entry_line = faults.invalid_entry_line;
  }

 private:
  EntryLineTaker taker_;
  BlockChecker checker_;
};

}  // namespace talvane::detail
