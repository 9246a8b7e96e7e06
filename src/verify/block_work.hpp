// The per-entry step over one block of lines, with one thread's own tools.
#pragma once

#include <cstdint>
#include <string_view>

#include "checks/block_checker.hpp"
#include "checks/entry_forms.hpp"
#include "evidence/action_log_scanner.hpp"
#include "json/canonical_check.hpp"
#include "json/canonical_rewrite.hpp"
#include "talvane/json.hpp"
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
    Scanner scanner(reader_, Entries{this}, LineUtf8::Check);
    scanner_ = &scanner;
    scanner.scan_text(text);
    scanner_ = nullptr;
    checker_.finish_block();
    block.lines = scanner.line_number();
    block.invalid_utf8 = scanner.invalid_utf8();
    block.invalid_entry = scanner.invalid_entry();
  }

 private:
  // Where the scanner puts the entries: lines that are their own canonical
  // text as they stand, most others rewritten straight into canonical text,
  // and the lines the rewriter leaves as values.
  struct Entries {
    BlockWork* work;
    void add_entry(const JsonValue& entry) {
      const std::uint64_t line_number = work->scanner_->line_number();
      if (work->reader_.had_duplicate_keys()) work->checker_.note_duplicate_names(line_number);
      ValueEntry value(entry);
      (void)work->checker_.add(value, line_number);
    }
    [[nodiscard]] bool add_entry_line(std::string_view line) {
      const std::uint64_t line_number = work->scanner_->line_number();
      // A line that is its own canonical text is digested where it lies.
      if (work->worth_checking() && work->check_.is_canonical_object(line)) {
        work->checked_in_vain_ = 0;
        work->checker_.add_standing(line, chain_texts_of_members(work->check_.members(), line), line_number);
        return true;
      }
      ++work->checked_in_vain_;
      LineEntry text(work->rewriter_, line);
      return work->checker_.add(text, line_number);
    }
  };
  using Scanner = ActionLogScanner<Entries>;

  // A recorder writes all its lines alike: once several lines in a row were
  // not their own canonical text, the check is tried only now and then, so
  // that a log written another way does not pay for it on every line (the
  // rewriter gives the same text either way, only at a higher cost).
  static constexpr std::uint64_t kChecksInVain = 8;
  static constexpr std::uint64_t kCheckEvery = 64;
  [[nodiscard]] bool worth_checking() const noexcept {
    return checked_in_vain_ < kChecksInVain || checked_in_vain_ % kCheckEvery == 0;
  }

  JsonReader reader_;
  std::uint64_t checked_in_vain_ = 0;  // lines in a row that were not their own canonical text
  CanonicalCheck check_;
  CanonicalRewriter rewriter_;
  BlockChecker checker_;
  Scanner* scanner_ = nullptr;  // the scanner of the block in hand
};

}  // namespace talvane::detail
