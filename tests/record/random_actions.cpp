/*
 * Builds JSON actions as plain text from one seeded generator, so the same seed and calls give the
 * same texts. An action is assembled around a params value, which recurses into arrays and objects
 * with one level less each time and ends in numbers, texts or literals. Nothing passes through a
 * JSON writer, so odd spellings and escapes reach the parser as generated. The check for doubles
 * that move draws nothing and can be called between actions without changing them.
 */
#include "record/random_actions.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "talvane/json.hpp"

namespace talvane::testing {

std::string RandomActions::number_text() {
  double value = 0;
  do {
    // Random bits spread the exponent over the whole range of a double. Infinities and NaN are
    // drawn again, since JSON cannot write them.
    value = std::bit_cast<double>(random_());
  } while (!std::isfinite(value));
  // A third of the draws become a number from 1 up to 2, scaled by 2^-60 to 2^59. Values from 2^53
  // up have no fraction and give exact powers of two.
  if (below(3) == 0) value = std::ldexp(std::fmod(std::abs(value), 1.0) + 1.0, static_cast<int>(below(120)) - 60);
  std::array<char, 64> text{};
  switch (below(3)) {
    case 0: {  // shortest round trip
      const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
      std::string written(text.data(), end);
      // A whole value such as 5 becomes 5.0, so that it is not spelled as an integer.
      if (written.find_first_of(".e") == std::string::npos && written != "inf") written += ".0";
      return written;
    }
    case 1:  // 17 significant digits
      std::snprintf(text.data(), text.size(), "%.17e", value);
      return text.data();
    default: {  // an exponent form with few digits
      // Zero to five decimals usually name a neighbouring number: with none, 1.7 is written 2E+00.
      std::snprintf(text.data(), text.size(), "%.*E", static_cast<int>(below(6)), value);
      return text.data();
    }
  }
}

std::string RandomActions::text_value() {
  // The pieces are JSON source, already escaped. The surrogate pair is one piece, so it cannot be
  // split.
  static constexpr std::array<std::string_view, 14> kPieces = {
      "plain",   "\\n",     "\\t",          "\\u0000", "\\\"",     "\\\\", "\\/", "\\ud83d\\ude00",
      "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x8E\xA8", "\\u001f", "\\u2028", " "};
  std::string text = "\"";
  for (std::uint64_t i = 0, n = below(5); i < n; ++i) text += kPieces[below(kPieces.size())];
  return text + '"';
}

std::string RandomActions::value(int depth) {
  // At depth 0 the array and object cases are out of reach, which ends the recursion.
  switch (below(depth > 0 ? 9 : 6)) {
    case 0: return number_text();
    case 1: return number_text();
    case 2: return text_value();
    case 3: {
      // Both ends of the unsigned and signed 64-bit ranges, and the integers one past the outer
      // ends.
      static constexpr std::array<std::string_view, 8> kIntegers = {
          "0", "18446744073709551615", "-9223372036854775808", "-1", "9223372036854775808",
          "18446744073709551616", "-9223372036854775809", "42"};
      return std::string(kIntegers[below(kIntegers.size())]);
    }
    // The top bit makes the signed value negative.
    case 4: return std::to_string(static_cast<std::int64_t>(random_() | (std::uint64_t{1} << 63)));
    case 5: return below(2) == 0 ? "true" : "null";
    case 6: {
      std::string array = "[";
      for (std::uint64_t i = 0, n = below(4); i < n; ++i) array += (i ? "," : "") + value(depth - 1);
      return array + ']';
    }
    default: {
      std::string object = "{";
      for (std::uint64_t i = 0, n = below(4); i < n; ++i) {
        // Each key ends in its own digit: a name given twice is no action.
        std::string key = text_value();
        // The digit goes before the closing quote: "plain" as the second key becomes "plain1".
        key.insert(key.size() - 1, std::to_string(i));
        object += (i ? "," : "") + key + ':' + value(depth - 1);
      }
      return object + '}';
    }
  }
}

std::string RandomActions::next(const std::string& id) {
  ++count_;
  std::string params;
  if (count_ % 50 == 0) {
    // As deep as an entry may be: the entry is one level, params the rest.
    params = std::string(125, '[') + number_text() + std::string(125, ']');
  } else {
    params = value(3);
  }
  std::string action = R"({"station":)" + text_value() + R"(,"action_type":"stroke","params":)" + params;
  // The id is inserted without escaping, so callers pass text that needs none.
  if (!id.empty()) action += R"(,"id":")" + id + '"';
  if (below(4) == 0) action += R"(,"timestamp":"2026-03-01T09:00:0)" + std::to_string(below(10)) + R"(.000Z")";
  if (below(4) == 0) action += R"(,"note":)" + text_value();
  return action + '}';
}

// Writes the number canonically, reads that and writes it again; a different second text means the
// double moved. Text that does not parse counts as not moving.
bool moves_on_reading(const std::string& number) {
  auto first = parse_json(number);
  if (!first) return false;
  const std::string once = canonical_text(first->root());
  auto second = parse_json(once);
  return second && canonical_text(second->root()) != once;
}

}  // namespace talvane::testing
