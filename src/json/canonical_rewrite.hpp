// Rewriting an action-log line straight into its canonical text.
//
// The log digest covers every entry's canonical text, and the chain walk reads
// five of the entry's strings and the canonical text of its params. Reading a
// line into values and writing them out again visits every value twice; the
// rewriter writes the canonical text while it reads the line, reorders an
// object's members when it closes the object, and notes where the values of
// the top-level members lie in the text it wrote.
//
// It handles the texts a recorder writes: a well-formed UTF-8 text of an
// object whose objects hold no duplicate keys (and at most a few dozen members
// when they are out of key order), nested at most kRewriteDepthLimit deep.
// Strings may hold any escape the reader decodes, surrogate pairs included:
// their characters are decoded, compared as keys in that form, and written
// with the canonical escapes. For every other text, valid or not,
// it gives up, and the caller reads the line with the reader and writes its
// value with the writer, which also report any error. So it never needs to
// judge a text the reader would refuse; it only needs to refuse it too. Tests
// hold the two ways to the same texts, and to the same verdict on every text.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/canonical_parts.hpp"

namespace talvane::detail {

/// Arrays and objects nested deeper than this are left to the reader (which
/// allows 127 levels): the rewriter never comes near the reader's limit.
inline constexpr int kRewriteDepthLimit = 100;

/// A member of the rewritten top-level object. Its views are valid until the
/// next rewrite (and while the text lives): into the text where it held no
/// escape, otherwise into storage of the rewriter.
struct RewrittenMember {
  std::string_view key;         ///< the key's characters, escapes decoded
  std::string_view characters;  ///< a string value's characters, escapes decoded; empty for other values
  TextSpan text;                ///< where the member's canonical text ("key":value) lies in the output
  TextSpan value;               ///< where the value's canonical text lies in the output
  bool is_string = false;       ///< the value is a string
};

/// Rewrites JSON texts into canonical text, keeping its working storage from
/// one text to the next so that a long log costs no allocation per line.
class CanonicalRewriter {
 public:
  /// Appends to `out` exactly the canonical text that reading `text` and
  /// writing its value gives, when `text` is an object of the kind described
  /// above; otherwise returns false and leaves `out` as it was. A text it
  /// takes is thus well-formed UTF-8 and one valid JSON text.
  [[nodiscard]] bool rewrite_object(std::string_view text, std::string& out);

  /// The members of the object last rewritten, in the order the text gave them.
  [[nodiscard]] std::span<const RewrittenMember> members() const noexcept { return members_; }

 private:
  std::vector<RewrittenMember> members_;  // of the objects still open, innermost last
  std::string aside_;                     // an object's member texts while they are put in key order
  std::string decoded_;                   // the characters of the strings with escapes of the last text
};

}  // namespace talvane::detail
