// Actions whose params hold what is hardest to record exactly: doubles whose
// canonical text reads back as a neighbour, escapes, surrogate pairs, integers
// at the ends of their classes, deep nesting and text beyond ASCII.
#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace talvane::testing {

/// Writes random actions as JSON texts (one line each, no line feed).
class RandomActions {
 public:
  explicit RandomActions(std::uint64_t seed) : random_(seed) {}

  /// One action: station, action_type and params always; id and timestamp sometimes.
  [[nodiscard]] std::string next(const std::string& id = {});
  /// A random finite double written as shortest, 17-digit or exponent text.
  [[nodiscard]] std::string number_text();

 private:
  [[nodiscard]] std::string text_value();
  [[nodiscard]] std::string value(int depth);
  [[nodiscard]] std::uint64_t below(std::uint64_t bound) { return random_() % bound; }

  std::mt19937_64 random_;
  std::uint64_t count_ = 0;
};

/// True when `number`'s canonical text does not read back as the same double
/// (the case that breaks links computed from values in memory).
[[nodiscard]] bool moves_on_reading(const std::string& number);

}  // namespace talvane::testing
