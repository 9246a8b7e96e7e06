// The inside of a loaded allowed-signers file: its key lines in file order,
// and an index from each key's wire form to the lines that list it, so that a
// signature's key is found in one look-up however long the file is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "talvane/signature.hpp"

namespace talvane {

/// One line that lists a key.
struct SignerLine {
  std::size_t line_number = 0;
  std::vector<std::string> principals;                 // patterns, as written between the commas
  std::optional<std::vector<std::string>> namespaces;  // the namespaces option's patterns, when given
  std::optional<SignatureTime> valid_after;
  std::optional<SignatureTime> valid_before;
  bool cert_authority = false;  // the key signs certificates; it never vouches for a plain key
};

struct AllowedSigners::Index {
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  std::vector<SignerLine> lines;
  // Key wire form -> positions in `lines`, in file order.
  std::unordered_map<std::string, std::vector<std::uint32_t>, KeyHash, std::equal_to<>> by_key;
};

struct AllowedSignersAccess {
  static const AllowedSigners::Index& index(const AllowedSigners& signers) noexcept { return *signers.index_; }
};

}  // namespace talvane
