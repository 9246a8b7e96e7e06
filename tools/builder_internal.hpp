// What the in-memory builder and the streaming writer share, so that both
// declare the same manifest for the same entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/evidence_builder.hpp"

namespace talvane::tools {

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
