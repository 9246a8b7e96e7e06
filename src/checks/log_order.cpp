/*
 * Folds the findings of successive blocks into one result: a running SHA-256 over their texts, and
 * a chain link carried from each block to the next. Both steps read findings_.entry_count as the
 * number of entries in earlier blocks, so take adds the block's own count only after them. Once a
 * break is recorded the walk does nothing more, while the digest and the counts still cover later
 * blocks. finish moves the results out, so it comes last.
 */
#include "checks/digest_hex.hpp"
#include "checks/log_order.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace talvane::detail {

void LogOrder::take(const BlockFindings& found, std::string_view text, std::uint64_t line_base) {
  digest(found, text);
  walk(found, line_base);
  findings_.entry_count += found.entries;
  findings_.duplicate_names.count += found.duplicate_names.count;
  for (const std::uint64_t line : found.duplicate_names.first) {
    // The count above covers the whole block; only the list of lines is capped.
    if (findings_.duplicate_names.first.size() == DuplicateNameLines::kFirstKept) break;
    findings_.duplicate_names.first.push_back(line_base + line);
  }
}

void LogOrder::digest(const BlockFindings& found, std::string_view text) {
  // Without this return, an empty block would put a second line feed between its neighbours'
  // texts.
  if (found.entries == 0) return;
  // The blocks' texts are joined by a line feed as their entries are.
  if (findings_.entry_count != 0) log_digest_.update("\n");
  for (const DigestPiece& piece : found.pieces) {
    switch (piece.source) {
      case DigestPiece::Source::BlockText: log_digest_.update(text.substr(piece.begin, piece.end - piece.begin)); break;
      case DigestPiece::Source::Written:
        log_digest_.update(std::string_view(found.written).substr(piece.begin, piece.end - piece.begin));
        break;
      case DigestPiece::Source::LineFeed: log_digest_.update("\n"); break;
    }
  }
}

void LogOrder::walk(const BlockFindings& found, std::uint64_t line_base) {
  if (!findings_.chain_intact || found.entries == 0) return;
  const std::uint64_t first_entry = findings_.entry_count;
  // The block could not compute this link without its predecessor. It is checked before
  // chain_break so that the earlier break wins.
  if (found.first_link_waits) {
    link_text_.assign(current_link_);
    link_text_.append(found.first_link_body);
    DigestHex computed;
    digest_hex(link_text_, computed);
    if (std::string_view(computed.data(), computed.size()) != found.first_recorded) {
      broke_at(first_entry, line_base + found.first_line, found.first_id, found.first_recorded,
               found.first_timestamp, computed);
      return;
    }
  }
  if (found.chain_break) {
    const BlockBreak& at = *found.chain_break;
    // Positions in the block become positions in the log: with 10 entries taken before, at.entry 2
    // is reported as 12.
    broke_at(first_entry + at.entry, line_base + at.line, at.id, at.recorded, at.timestamp, at.computed);
    return;
  }
  current_link_ = found.last_recorded;
}

void LogOrder::broke_at(std::uint64_t entry, std::uint64_t line, std::string id, std::string recorded,
                        std::string timestamp, const DigestHex& computed) {
  findings_.chain_intact = false;
  findings_.break_entry = entry;
  findings_.break_line = line;
  findings_.break_id = std::move(id);
  findings_.break_recorded = std::move(recorded);
  findings_.break_timestamp = std::move(timestamp);
  current_link_.assign(computed.data(), computed.size());
}

LogFindings LogOrder::finish() {
  findings_.log_hash = log_digest_.finish_text();
  findings_.last_link = std::move(current_link_);
  return std::move(findings_);
}

}  // namespace talvane::detail
