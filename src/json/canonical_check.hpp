// Confirming that an action-log line is already its own canonical text.
//
// Many recorders write every line in canonical form: keys in byte order, no
// whitespace, numbers as the canonical writer writes them. For such a line the
// canonical text the log digest covers is the line itself, so nothing needs to
// be written: it is enough to confirm that rewriting it would give it back,
// and to digest its bytes where they lie.
//
// The check takes exactly the texts that hold no backslash, that the canonical
// rewriter takes, and that it rewrites to themselves byte for byte; it gives
// the same top-level members. Texts holding a backslash are always declined
// (their escapes are left to the rewriter). Tests and fuzzing hold it to the
// rewriter, which is held to the reader and the writer.
//
// It works in two passes over the line. The first, the byte scan
// (json/structural_scan.hpp), marks 64 bytes per step the bytes that decide
// everything about strings: quotation marks, backslashes, control bytes and
// bytes outside ASCII. With no backslash and no control byte in the line, a
// string ends at the next quotation mark, so the second pass, which follows
// the structure, jumps from one string's start to its end without looking at
// its characters.
//
// Example:
//   talvane::detail::CanonicalCheck check;
//   if (check.is_canonical_object(line)) digest.update(line);  // the line is its canonical text
//   else rewriter.rewrite_object(line, canonical);              // or the reader and the writer
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "json/canonical_rewrite.hpp"
#include "json/structural_scan.hpp"

namespace talvane::detail {

/// Confirms that a text is exactly its own canonical text, reusing its storage between texts.
class CanonicalCheck {
 public:
  /// True when `text` holds no backslash, is one JSON object of the kind
  /// CanonicalRewriter takes and rewriting it gives `text` itself, byte for
  /// byte; false otherwise (the caller then rewrites or reads the text).
  [[nodiscard]] bool is_canonical_object(std::string_view text);

  /// The top-level members of the object last accepted, in text order (which is key order);
  /// their TextSpans are byte offsets into the text checked, `key` a view into it.
  [[nodiscard]] std::span<const RewrittenMember> members() const noexcept { return members_; }

 private:
  std::vector<RewrittenMember> members_;
  std::vector<ByteMasks> masks_;  // the byte scan's marks of the text, a block of 64 bytes each
};

}  // namespace talvane::detail
