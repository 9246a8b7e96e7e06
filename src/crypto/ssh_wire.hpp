// SSH wire form: uint32, string and mpint (RFC 4251), the encoding of public
// keys, signatures and the signature blob around them. Every length is checked
// against the bytes that remain before anything is taken, so a hostile length
// can only make a read fail. Writing gives the one shortest form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvane::crypto {

/// The longest mpint magnitude read: 16,384 bits, the largest RSA modulus SSH uses.
inline constexpr std::size_t kMaxMpintBytes = 16384 / 8;

class WireReader {
 public:
  explicit WireReader(std::string_view bytes) noexcept : rest_(bytes) {}

  /// Takes `count` raw bytes; false when fewer remain.
  [[nodiscard]] bool read_bytes(std::size_t count, std::string_view& out) noexcept;
  /// Takes a big-endian uint32; false when fewer than four bytes remain.
  [[nodiscard]] bool read_uint32(std::uint32_t& out) noexcept;
  /// Takes a string (its length, then its bytes) and gives its bytes.
  [[nodiscard]] bool read_string(std::string_view& out) noexcept;
  /// Takes an mpint holding a non-negative integer and gives its magnitude,
  /// big-endian without leading zero bytes (empty for zero). Needless leading
  /// zero bytes are accepted and dropped. False for a negative integer or a
  /// magnitude longer than kMaxMpintBytes.
  [[nodiscard]] bool read_mpint(std::string_view& magnitude) noexcept;

  /// True when every byte has been taken.
  [[nodiscard]] bool at_end() const noexcept { return rest_.empty(); }

 private:
  std::string_view rest_;
};

/// Appends a big-endian uint32.
void append_wire_uint32(std::string& out, std::uint32_t value);
/// Appends a string: its length, then its bytes.
void append_wire_string(std::string& out, std::string_view bytes);
/// Appends the shortest mpint of the non-negative integer whose big-endian
/// magnitude is `magnitude` (leading zero bytes allowed).
void append_wire_mpint(std::string& out, std::string_view magnitude);

}  // namespace talvane::crypto
