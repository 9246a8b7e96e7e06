#include "checks/entry_line_taker.hpp"

#include "checks/entry_forms.hpp"

namespace talvane::detail {

void EntryLineTaker::take(BlockChecker& checker, const LogLine& line, LogLineFaults& faults) {
  // After a fault the findings are never looked at: the line only counts
  // towards the faults, which the file form's reading notes.
  if (!faults.any()) {
    // Each fast way takes only a well-formed UTF-8, non-blank entry line,
    // and declines every other line without a trace.
    if (worth_checking() && check_.is_canonical_object(line.text)) {
      checked_in_vain_ = 0;
      checker.add_standing(line.text, chain_texts_of_members(check_.members(), line.text), line.number);
      return;
    }
    ++checked_in_vain_;
    LineEntry rewritten(rewriter_, line.text);
    if (checker.add(rewritten, line.number)) return;
  }
  if (const JsonValue* entry = read_entry_line(reader_, line, LineUtf8::Check, faults)) {
    // A line naming a member twice is never its own canonical text and the
    // rewriter declines it, so every such line is seen here.
    if (reader_.had_duplicate_keys()) checker.note_duplicate_names(line.number);
    ValueEntry value(*entry);
    (void)checker.add(value, line.number);  // a value is always written
  }
}

}  // namespace talvane::detail
