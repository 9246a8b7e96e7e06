/*
 * Computes each entry's link from the one before and stops at the first that differs from its
 * stored link. Without a thread, adding an entry computes its link at once; with one, entries are
 * packed into a byte buffer that the worker unpacks and walks in the same order. Both ways end in
 * the same step, which alone changes the current link and the outcome. Finishing hands over the
 * last partial batch and waits for the worker before the outcome is read.
 */
#include "checks/chain_walk.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace talvane::detail {

namespace {

// Entries are handed to the walking thread in batches of about this size.
constexpr std::size_t kChainBatch = std::size_t{256} << 10;

std::string_view view_of(const DigestHex& hex) noexcept { return {hex.data(), hex.size()}; }

// How an entry is packed into a batch: this header, then the link body (the
// entry's part of its link text, which starts with its id), then its stored link.
struct PackedEntry {
  std::uint64_t entry;
  std::uint64_t line;
  std::size_t id_size;
  // Includes the id: texts of 3, 20, 4, 6 and 2 bytes give an id_size of 3 and a body_size of 35.
  std::size_t body_size;
  std::size_t hash_size;
};

}  // namespace

ChainWalk::ChainWalk(std::string_view chain_root, bool own_thread)
    : chain_root_(chain_root), worker_([this](std::string_view batch) { walk_batch(batch); }, own_thread) {}

void ChainWalk::add(const ChainTexts& texts, std::uint64_t entry, std::uint64_t line) {
  if (known_broken()) return;
  const std::string_view parts[] = {texts.id, texts.timestamp, texts.station, texts.action_type, texts.params};
  if (!worker_.threaded()) {
    link_text_.clear();
    // Until the first link is computed, current_ holds only zero bytes, so the root stands in for
    // it.
    link_text_.append(started_ ? view_of(current_) : std::string_view(chain_root_));
    for (std::string_view part : parts) link_text_.append(part);
    step(texts.id, texts.hash, entry, line);
    return;
  }
  PackedEntry packed{entry, line, texts.id.size(), 0, texts.hash.size()};
  for (std::string_view part : parts) packed.body_size += part.size();
  const char* header = reinterpret_cast<const char*>(&packed);
  // The header goes in as raw bytes at whatever offset the batch has reached, so the reader copies
  // it out with memcpy instead of casting a pointer that may be misaligned.
  batch_.append(header, sizeof packed);
  for (std::string_view part : parts) batch_.append(part);
  batch_.append(texts.hash);
  if (batch_.size() >= kChainBatch) worker_.take(batch_);
}

void ChainWalk::walk_batch(std::string_view batch) {
  // After a break the rest of the batch is dropped unread.
  while (!batch.empty() && !known_broken()) {
    PackedEntry packed;
    std::memcpy(&packed, batch.data(), sizeof packed);
    batch.remove_prefix(sizeof packed);
    const std::string_view body = batch.substr(0, packed.body_size);
    const std::string_view hash = batch.substr(packed.body_size, packed.hash_size);
    batch.remove_prefix(packed.body_size + packed.hash_size);
    link_text_.clear();
    link_text_.append(started_ ? view_of(current_) : std::string_view(chain_root_));
    link_text_.append(body);
    step(body.substr(0, packed.id_size), hash, packed.entry, packed.line);
  }
}

void ChainWalk::step(std::string_view id, std::string_view hash, std::uint64_t entry, std::uint64_t line) {
  // Overwrites the link before, which link_text_ already holds a copy of. On a mismatch the
  // computed link stays here and becomes last_link.
  digest_hex(link_text_, current_);
  started_ = true;
  if (view_of(current_) == hash) return;
  outcome_.intact = false;
  outcome_.break_id = id;
  outcome_.break_entry = entry;
  outcome_.break_line = line;
  outcome_.break_recorded = hash;
  // Relaxed order is enough because the flag only saves work; the outcome is read after the thread
  // has been joined.
  broken_.store(true, std::memory_order_relaxed);
}

ChainOutcome ChainWalk::finish() {
  if (!batch_.empty()) worker_.take(batch_);
  worker_.finish();
  // Moves the root and the outcome out, so a second call would not give the same answer.
  outcome_.last_link = started_ ? std::string(view_of(current_)) : std::move(chain_root_);
  return std::move(outcome_);
}

}  // namespace talvane::detail
