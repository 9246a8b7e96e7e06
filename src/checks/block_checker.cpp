/*
 * Gathers two results from a block's entries: the pieces of canonical text that the log digest
 * will take, and the outcome of each link computed against the stored link before it. A caller
 * starts a block, adds its entries in log order and then finishes it; adding writes through the
 * findings pointer that starting sets. The running link and the broken flag live in the checker
 * rather than in the findings, which is how a chain can carry on from one block to the next.
 */
#include "checks/digest_hex.hpp"
#include "checks/block_checker.hpp"

#include <cassert>
#include <cstddef>
#include <string_view>

namespace talvane::detail {

namespace {

std::string_view view_of(const DigestHex& hex) noexcept { return {hex.data(), hex.size()}; }

}  // namespace

void BlockFindings::clear() noexcept {
  entries = 0;
  pieces.clear();
  written.clear();
  first_link_waits = false;
  first_link_body.clear();
  first_id.clear();
  first_recorded.clear();
  first_timestamp.clear();
  first_line = 0;
  chain_break.reset();
  last_recorded.clear();
  duplicate_names.count = 0;
  duplicate_names.first.clear();
}

void BlockChecker::start(BlockFindings& into, std::string_view text, FirstLink first) {
  found_ = &into;
  found_->clear();
  text_ = text;
  // Carrying on keeps the previous link and the broken flag, so a break in one block also stops
  // link checks in the next. A waiting block forgets both.
  if (first == FirstLink::Waits) {
    previous_known_ = false;
    broken_ = false;
  }
}

void BlockChecker::add_standing(std::string_view line, const ChainTexts& texts, std::uint64_t line_number) {
  // Its pieces are offsets into the block's text, which the ordered step digests.
  assert(line.data() >= text_.data() && line.data() + line.size() <= text_.data() + text_.size() &&
         "a line taken where it lies is part of the block's text");
  const auto begin = static_cast<std::size_t>(line.data() - text_.data());
  if (found_->entries != 0) {
    // Lines one line feed apart are one piece of the block's text.
    const bool follows = !found_->pieces.empty() && found_->pieces.back().source == DigestPiece::Source::BlockText &&
                         found_->pieces.back().end + 1 == begin && text_[begin - 1] == '\n';
    if (follows) {
      found_->pieces.back().end = begin + line.size();
    } else {
      found_->pieces.push_back({DigestPiece::Source::LineFeed});
      found_->pieces.push_back({DigestPiece::Source::BlockText, begin, begin + line.size()});
    }
  } else {
    found_->pieces.push_back({DigestPiece::Source::BlockText, begin, begin + line.size()});
  }
  ++found_->entries;
  step(texts, line_number);
}

// A written entry after the first begins with its own line feed, so 0 to 40 followed by 40 to 81
// becomes one piece, 0 to 81.
void BlockChecker::note_piece(DigestPiece::Source source, std::size_t begin, std::size_t end) {
  // Texts written one after another are one piece.
  if (!found_->pieces.empty() && found_->pieces.back().source == source && found_->pieces.back().end == begin) {
    found_->pieces.back().end = end;
    return;
  }
  found_->pieces.push_back({source, begin, end});
}

void BlockChecker::step(const ChainTexts& texts, std::uint64_t line) {
  // Set before the broken check, so last_entry() stays current after a break.
  last_ = texts;
  if (broken_) return;
  const std::string_view body[] = {texts.id, texts.timestamp, texts.station, texts.action_type, texts.params};
  if (!previous_known_) {
    found_->first_link_waits = true;
    for (std::string_view part : body) found_->first_link_body.append(part);
    found_->first_id = texts.id;
    found_->first_recorded = texts.hash;
    found_->first_timestamp = texts.timestamp;
    found_->first_line = line;
    // The stored link is taken as it stands, before anyone has checked it, so that the second
    // entry's link can be computed without the block before.
    previous_.assign(texts.hash);
    previous_known_ = true;
    return;
  }
  link_text_.assign(previous_);
  for (std::string_view part : body) link_text_.append(part);
  DigestHex computed;
  digest_hex(link_text_, computed);
  if (view_of(computed) != texts.hash) {
    broken_ = true;
    // Callers count the entry before this step, so the third entry, with entries at 3, is recorded
    // as 2. The texts are copied because they are only views.
    found_->chain_break = BlockBreak{found_->entries - 1, line, std::string(texts.id), std::string(texts.hash),
                                    std::string(texts.timestamp), computed};
    return;
  }
  previous_.assign(texts.hash);
}

void BlockChecker::finish_block() {
  // A block that is broken or has no entries leaves last_recorded empty.
  if (!broken_ && found_->entries != 0) found_->last_recorded = previous_;
}

}  // namespace talvane::detail
