// The inside of a loaded allowed-signers file: the file's text and, for each
// line that lists a key, the key's hash and where the line starts, sorted by
// hash. A signature's key is found by one binary search however long the
// file is; only the few lines found are read again, to compare their keys
// byte for byte and to learn what they allow. A file of 100,000 keys is held
// in its own bytes and 24 more per line, and loads without an allocation per
// line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_read.hpp"
#include "talvane/signature.hpp"

namespace talvane {

/// One line that lists a key; its views point into the loaded file's text.
struct SignerLine {
  std::size_t line_number = 0;
  std::string_view principals;                 // the comma-separated patterns, without their quotes
  std::optional<std::string_view> namespaces;  // the namespaces option's patterns as written (`\"` for a quote), when given
  std::optional<SignatureTime> valid_after;
  std::optional<SignatureTime> valid_before;
  bool cert_authority = false;  // the key signs certificates; it never vouches for a plain key
};

/// An option's value with each escaped quote `\"` read as the quote it stands for.
[[nodiscard]] std::string without_quote_escapes(std::string_view value);

struct detail::AllowedSignersIndex {
  struct KeyLine {
    std::uint64_t key_hash = 0;  // of the key's wire form
    std::size_t line_start = 0;  // offset of the line in `text`
    std::size_t line_number = 0;
    friend bool operator<(const KeyLine& a, const KeyLine& b) noexcept {
      return a.key_hash != b.key_hash ? a.key_hash < b.key_hash : a.line_start < b.line_start;
    }
  };
  FileBytes file;         // the file as read, when it was loaded from a path
  std::string copy;       // the caller's text, when it was parsed from memory
  std::string_view text;  // whichever of the two holds it
  std::vector<KeyLine> key_lines;  // sorted: by key hash, then in file order
  std::vector<KeyLine> authority_lines;  // the cert-authority lines, sorted alike

  /// The lines that list the key whose wire form is `key`, in file order.
  [[nodiscard]] std::vector<SignerLine> lines_listing(std::string_view key) const;
  /// The cert-authority lines that list the authority key whose wire form is `key`, in file order.
  [[nodiscard]] std::vector<SignerLine> authority_lines_listing(std::string_view key) const;

 private:
  [[nodiscard]] std::vector<SignerLine> lines_in(const std::vector<KeyLine>& sorted, std::string_view key) const;
};

struct AllowedSignersAccess {
  static const detail::AllowedSignersIndex& index(const AllowedSigners& signers) noexcept { return *signers.index_; }
  static AllowedSigners made(std::shared_ptr<const detail::AllowedSignersIndex> index) noexcept {
    return AllowedSigners(std::move(index));
  }
};

}  // namespace talvane
