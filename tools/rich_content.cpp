// Entries that use everything a JSON text can hold: every kind of escape,
// surrogate pairs, floats that need all 17 digits or an exponent, 64-bit and
// negative integers, literals, nesting five deep and non-ASCII text. A log of
// them takes the slowest way through any reader.

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/builder_internal.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane::tools {

namespace {

// Each escape a JSON string may hold, and raw text outside ASCII.
constexpr std::array<std::string_view, 8> kRichTexts = {
    R"(line\nbreak \"quoted\" back\\slash a\/b)",
    R"(\b\f\r\t control \u0001\u001f\u007f)",
    R"(caf\u00e9 \u00DCber \u20ac \ud83c\udfa8 palette)",
    "raw \xe7\xb7\x9a\xe7\x94\xbb \xf0\x9f\x96\x8c \xc3\x91" "and\xc3\xba",
    "mixed \\u00e9t\\u00e9 \xe2\x80\x94 \\ud83d\\ude00 \\\"end\\\"",
    R"(\u0041\u0062\u0063 \\u0041 not an escape)",
    "plain ascii words in a row",
    R"(tab\there, cr\rhere, nul\u0000here)",
};

void append_printf_double(const char* format, double value, std::string& out) {
  char text[48];
  int length = std::snprintf(text, sizeof text, format, value);
  out.append(text, static_cast<std::size_t>(length));
}

void append_signed(std::int64_t value, std::string& out) {
  char text[24];
  int length = std::snprintf(text, sizeof text, "%" PRId64, value);
  out.append(text, static_cast<std::size_t>(length));
}

// A double in [0, 1) from 53 random bits.
double unit(EntryRandom& random) noexcept {
  return static_cast<double>(random.next() >> 11) * 0x1.0p-53;
}

}  // namespace

void append_rich_entry(std::uint64_t index, std::uint64_t seed, std::string& out) {
  EntryRandom random(index, seed);
  auto text = [&random] { return kRichTexts[random.below(kRichTexts.size())]; };
  char id[32];
  std::snprintf(id, sizeof id, "%08" PRIu64, index);
  out.append(R"({"id": "r\u00e9c-)").append(id);
  out.append(R"(", "timestamp": "2024-03-14T09:00:00.)");
  out.append(std::to_string(100 + random.below(900)));
  out.append(R"(Z", "station": "ink\tst\u00e4tion", "action_type": "edit\/)");
  out.append(std::to_string(random.below(10)));
  out.append(R"(", "params": {"note": ")").append(text());
  out.append(R"(", "k\u00e9y \"q\"": ")").append(text());
  out.append(R"(", "ratio": )");
  append_printf_double("%.17g", unit(random), out);
  out.append(R"(, "tiny": )");
  append_printf_double("%.6e", (1.0 + unit(random)) * 1e-300, out);
  out.append(R"(, "huge": )");
  append_printf_double("%.16E", (1.0 + unit(random)) * 6.02e23, out);
  out.append(R"(, "scaled": 25e)").append(std::to_string(random.below(40)));
  out.append(R"(, "big": )");
  append_signed(static_cast<std::int64_t>(random.next() >> 1), out);
  out.append(R"(, "negative": )");
  append_signed(-static_cast<std::int64_t>(random.next() >> 2), out);
  out.append(R"(, "least": -9223372036854775808, "flags": [true, false, null, )");
  out.append(random.below(2) == 0 ? "true" : "false");
  out.append(R"(], "minus_zero": -0.0, "deep": {"a": [{"b": {"c": [)");
  append_signed(static_cast<std::int64_t>(random.below(1000)) - 500, out);
  out.append(", ");
  append_printf_double("%.3f", unit(random) * 100.0, out);
  out.append(R"(, ")").append(text());
  out.append(R"(", {}, []]}}], "z": null}, "\u00fcber": "\u2603 snow"}})");
}

std::string rich_entry(std::uint64_t index, std::uint64_t seed) {
  std::string entry;
  append_rich_entry(index, seed, entry);
  return entry;
}

}  // namespace talvane::tools
