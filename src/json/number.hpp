// Reading a JSON number into its class and value.
//
// Entries are re-written as canonical text and digested, so a number's class
// (decided by how it was written) and its exact double are part of the
// evidence format. The conversion is a fixed recipe, one multiplication or
// division by a power of ten, that the recording application used too; it is
// deliberately not the correctly rounded decimal conversion.
#pragma once

#include <cstdint>

#include "json/read_fault.hpp"
#include "talvane/json.hpp"

namespace talvane::detail {

/// The outcome of reading one number.
struct NumberRead {
  JsonValue value;
  ReadFault fault = ReadFault::None;
  /// After success, the first byte after the number. After a failure, the
  /// error position: every byte before it counts towards line and column.
  const char* position = nullptr;
};

/// Reads the number that starts at `first` (a `-` or a digit) and stops at the
/// first byte that cannot continue it, or at `end`. Fails with "invalid
/// number", "EOF while parsing a value" or "number out of range".
[[nodiscard]] NumberRead read_number(const char* first, const char* end) noexcept;

/// `significand` × 10^`exponent` by the format's conversion: the double nearest
/// the significand, then one multiplication or division by a tabled power of
/// ten (repeated divisions by 10^308 for exponents below -308). The magnitude
/// is stored in `out`; false when it overflows to infinity.
[[nodiscard]] bool scale_by_power_of_ten(std::uint64_t significand, std::int32_t exponent, double& out) noexcept;

}  // namespace talvane::detail
