// What the in-memory builder, the streaming writer and the content makers
// share: the same manifest for the same entries, the same random streams.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/evidence_builder.hpp"

namespace talvane::tools {

// splitmix64: tiny, fast and good enough to make varied but repeatable content.
inline constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

constexpr std::uint64_t mix(std::uint64_t x) noexcept {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Each entry draws from its own stream, so entry i is the same whether it is
// made alone or in the middle of a million-entry log.
class EntryRandom {
 public:
  EntryRandom(std::uint64_t index, std::uint64_t seed) noexcept
      : state_(mix(seed + kGolden) ^ mix(index * kGolden + 0x5bd1e995ULL)) {}

  std::uint64_t next() noexcept { return mix(state_ += kGolden); }
  /// A number from 0 to bound - 1.
  std::uint64_t below(std::uint64_t bound) noexcept { return next() % bound; }
  /// A number from 0 up to `scale`, with `scale` * 100 steps.
  double fraction_of(double scale) noexcept {
    return static_cast<double>(below(static_cast<std::uint64_t>(scale * 100) + 1)) / 100.0;
  }

 private:
  std::uint64_t state_;
};

/// Adds `station` to `stations` unless it is empty or already listed (first-seen order).
void remember_station(std::string_view station, std::vector<std::string>& stations);

/// Appends bytes `offset` to `offset + count` of asset_bytes(any size above them, seed).
void append_asset_bytes(std::uint64_t offset, std::uint64_t count, std::uint64_t seed,
                        std::string& out);

/// The manifest fields of a generated evidence set: the given digests, chain
/// and stations, a duration of kSecondsPerAction per entry, no AI, Talvane Studio.
[[nodiscard]] ManifestFields declared_fields(std::string log_hash, std::string chain_root,
                                             std::string chain_head, std::uint64_t entry_count,
                                             std::vector<std::string> stations,
                                             std::string asset_hash);

}  // namespace talvane::tools
