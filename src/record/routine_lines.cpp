/*
 * Sorts output that arrives in pieces of any size into lines held back in kept_ and bytes handed
 * on. take() gathers a line's start in pending_ until it can no longer match a beginning, then
 * lets the rest of that line through by passing_line_; finish() settles an unterminated last line.
 */
#include "record/routine_lines.hpp"

#include <algorithm>
#include <cstddef>

namespace talvane::detail {

bool RoutineLines::may_be_routine() const noexcept {
  return std::any_of(beginnings_.begin(), beginnings_.end(), [this](std::string_view beginning) {
    // Only the shorter length is compared: against "Signing file ", a pending "Sig" still matches
    // and "Sit" does not.
    const std::size_t common = std::min(beginning.size(), pending_.size());
    return std::string_view(pending_).substr(0, common) == beginning.substr(0, common);
  });
}

std::string RoutineLines::take(std::string_view bytes) {
  std::string passed;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
    bytes.remove_prefix(part.size());
    const bool line_ends = part.back() == '\n';
    if (passing_line_) {
      passed += part;
      passing_line_ = !line_ends;
      continue;
    }
    pending_ += part;
    // The line feed is still in pending_, so a complete line "Sig" mismatches there and passes.
    if (!may_be_routine()) {
      passed += pending_;
      pending_.clear();
      passing_line_ = !line_ends;
    } else if (line_ends) {
      pending_.pop_back();
      kept_.push_back(std::move(pending_));
      pending_.clear();
    }
  }
  return passed;
}

std::string RoutineLines::finish() {
  std::string passed;
  if (!pending_.empty()) {
    // A last line cut short of a whole beginning is not routine.
    const bool routine = std::any_of(beginnings_.begin(), beginnings_.end(), [this](std::string_view beginning) {
      return std::string_view(pending_).starts_with(beginning);
    });
    if (routine) {
      kept_.push_back(std::move(pending_));
    } else {
      passed = std::move(pending_);
    }
    pending_.clear();
  }
  passing_line_ = false;
  return passed;
}

}  // namespace talvane::detail
