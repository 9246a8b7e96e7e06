// Deterministic content for generated evidence: drawing-session entries,
// pseudo-random asset bytes and a tiny PNG sprite.

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/builder_internal.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane::tools {

namespace {

constexpr std::array<std::string_view, 5> kStations = {"sketch", "inking", "colouring", "shading",
                                                      "lettering"};
constexpr std::array<std::string_view, 5> kActionTypes = {"brush_stroke", "fill", "erase", "smudge",
                                                          "transform"};
constexpr std::array<std::string_view, 4> kBlendModes = {"normal", "multiply", "screen", "overlay"};
// Layer names as artists type them, outside ASCII on purpose: the canonical
// text keeps them as raw UTF-8 bytes.
constexpr std::array<std::string_view, 5> kLayerLabels = {
    "\xc3\x89" "bauche \xe2\x80\x94 calque",           // Ébauche — calque
    "Gr\xc3\xb6\xc3\x9f" "e \xc3\x9c" "bermalung",     // Größe Übermalung
    "\xe7\xb7\x9a\xe7\x94\xbb \xe3\x83\xac\xe3\x82\xa4\xe3\x83\xa4\xe3\x83\xbc",  // 線画 レイヤー
    "\xd0\xa1\xd0\xb5\xd1\x82\xd0\xba\xd0\xb0",       // Сетка
    "\xc3\x91" "and\xc3\xba \xe2\x9c\x8e",             // Ñandú ✎
};

// The session starts on 2024-03-14 at 09:00:00 UTC.
constexpr std::chrono::sys_seconds kSessionStart =
    std::chrono::sys_days{std::chrono::year{2024} / 3 / 14} + std::chrono::hours{9};

void append_padded(std::uint64_t value, int width, std::string& out) {
  char digits[20];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;  // 20 digits always hold a 64-bit value
  for (auto length = end - digits; length < width; ++length) out.push_back('0');
  out.append(digits, end);
}

void append_fixed(double value, int decimals, std::string& out) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  (void)error;  // values here are small: a few digits before the point
  out.append(text, end);
}

// ISO-8601 in UTC with milliseconds, e.g. 2024-03-14T09:00:03.417Z.
void append_timestamp(std::uint64_t index, std::uint64_t milliseconds, std::string& out) {
  using namespace std::chrono;
  sys_seconds at = kSessionStart + seconds{static_cast<std::int64_t>(index * kSecondsPerAction)};
  sys_days day = floor<days>(at);
  year_month_day date{day};
  hh_mm_ss<seconds> time{at - day};
  append_padded(static_cast<std::uint64_t>(static_cast<int>(date.year())), 4, out);
  out.push_back('-');
  append_padded(static_cast<unsigned>(date.month()), 2, out);
  out.push_back('-');
  append_padded(static_cast<unsigned>(date.day()), 2, out);
  out.push_back('T');
  append_padded(static_cast<std::uint64_t>(time.hours().count()), 2, out);
  out.push_back(':');
  append_padded(static_cast<std::uint64_t>(time.minutes().count()), 2, out);
  out.push_back(':');
  append_padded(static_cast<std::uint64_t>(time.seconds().count()), 2, out);
  out.push_back('.');
  append_padded(milliseconds, 3, out);
  out.push_back('Z');
}

std::uint32_t crc32(std::string_view bytes) noexcept {
  std::uint32_t crc = 0xffffffffU;
  for (char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

std::uint32_t adler32(std::string_view bytes) noexcept {
  std::uint32_t a = 1;
  std::uint32_t b = 0;
  for (char c : bytes) {
    a = (a + static_cast<unsigned char>(c)) % 65521U;
    b = (b + a) % 65521U;
  }
  return (b << 16) | a;
}

void append_big_endian(std::uint32_t value, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xffU));
}

void append_png_chunk(std::string_view type, std::string_view data, std::string& out) {
  append_big_endian(static_cast<std::uint32_t>(data.size()), out);
  std::string typed(type);
  typed.append(data);
  out.append(typed);
  append_big_endian(crc32(typed), out);
}

}  // namespace

void append_realistic_entry(std::uint64_t index, std::uint64_t seed, std::string& out) {
  EntryRandom random(index, seed);
  // Members in the order a recorder writes them, with spaces after the
  // separators: neither is canonical, which is what the digests must see past.
  out.append(R"({"id": "act-)");
  append_padded(index, 8, out);
  out.append(R"(", "timestamp": ")");
  append_timestamp(index, random.below(1000), out);
  out.append(R"(", "station": ")");
  out.append(kStations[random.below(kStations.size())]);
  out.append(R"(", "action_type": ")");
  out.append(kActionTypes[random.below(kActionTypes.size())]);
  out.append(R"(", "params": {"colour": "#)");
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::uint64_t colour = random.next();
  for (int digit = 0; digit < 6; ++digit) out.push_back(kHexDigits[(colour >> (4 * digit)) & 0xf]);
  out.append(R"(", "brush_size": )");
  append_padded(1 + random.below(64), 1, out);
  out.append(R"(, "blend_mode": ")");
  out.append(kBlendModes[random.below(kBlendModes.size())]);
  out.append(R"(", "points": [)");
  std::uint64_t points = 1 + random.below(4);
  for (std::uint64_t point = 0; point < points; ++point) {
    if (point != 0) out.append(", ");
    out.push_back('[');
    append_fixed(random.fraction_of(2048.0), 2, out);
    out.append(", ");
    append_fixed(random.fraction_of(1536.0), 2, out);
    out.push_back(']');
  }
  out.append(R"(], "pressure": )");
  append_fixed(0.05 + random.fraction_of(0.95), 2, out);
  out.append(R"(, "layer": {"index": )");
  append_padded(random.below(12), 1, out);
  out.append(R"(, "opacity": )");
  append_fixed(0.1 + random.fraction_of(0.9), 2, out);
  out.append(R"(, "label": ")");
  out.append(kLayerLabels[random.below(kLayerLabels.size())]);
  out.append(R"("}}})");
}

std::string realistic_entry(std::uint64_t index, std::uint64_t seed) {
  std::string entry;
  append_realistic_entry(index, seed, entry);
  return entry;
}

void append_asset_bytes(std::uint64_t offset, std::uint64_t count, std::uint64_t seed,
                        std::string& out) {
  // Byte p is byte p % 8 of word p / 8, so any slice can be made on its own.
  const std::uint64_t key = mix(seed ^ 0xa55e7b17e5ULL);
  std::uint64_t position = offset;
  const std::uint64_t end = offset + count;
  out.reserve(out.size() + count);
  while (position < end) {
    std::uint64_t word = mix(key + (position / 8) * kGolden);
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(word >> (8 * i));
    std::uint64_t from = position % 8;
    std::uint64_t take = std::min<std::uint64_t>(8 - from, end - position);
    out.append(reinterpret_cast<const char*>(bytes) + from, take);
    position += take;
  }
}

std::string asset_bytes(std::uint64_t size, std::uint64_t seed) {
  std::string bytes;
  append_asset_bytes(0, size, seed, bytes);
  return bytes;
}

std::string tiny_png() {
  // An 8 by 8 smiley on sky blue, 8-bit RGB, stored in one uncompressed
  // deflate block: every byte is written here, no image library needed.
  static constexpr std::array<std::string_view, 8> kSprite = {
      "..####..", ".#oooo#.", "#o#oo#o#", "#oooooo#",
      "#o#oo#o#", "#oo##oo#", ".#oooo#.", "..####..",
  };
  std::string pixels;
  for (std::string_view row : kSprite) {
    pixels.push_back('\0');  // filter type None
    for (char cell : row) {
      std::array<unsigned char, 3> rgb = cell == '#'   ? std::array<unsigned char, 3>{40, 40, 48}
                                         : cell == 'o' ? std::array<unsigned char, 3>{250, 204, 21}
                                                       : std::array<unsigned char, 3>{135, 206, 235};
      for (unsigned char channel : rgb) pixels.push_back(static_cast<char>(channel));
    }
  }

  std::string zlib = "\x78\x01";  // deflate, 32 KiB window, no preset dictionary
  auto length = static_cast<std::uint16_t>(pixels.size());
  zlib.push_back('\x01');  // the final block, stored
  zlib.push_back(static_cast<char>(length & 0xff));
  zlib.push_back(static_cast<char>(length >> 8));
  zlib.push_back(static_cast<char>(~length & 0xff));
  zlib.push_back(static_cast<char>((~length >> 8) & 0xff));
  zlib.append(pixels);
  append_big_endian(adler32(pixels), zlib);

  std::string header;
  append_big_endian(8, header);  // width
  append_big_endian(8, header);  // height
  header.append({'\x08', '\x02', '\x00', '\x00', '\x00'});  // 8-bit RGB, deflate, no interlace

  std::string png = "\x89PNG\r\n\x1a\n";
  append_png_chunk("IHDR", header, png);
  append_png_chunk("IDAT", zlib, png);
  append_png_chunk("IEND", {}, png);
  return png;
}

}  // namespace talvane::tools
