// The per-entry step of the action log check, over a block of entries.
//
// Every entry gives its canonical text to the log digest and takes one step
// along the evidence chain. The digest must take the texts in log order, but
// a link needs only the link before it, and while the chain holds that is the
// stored link of the entry before: so the links of a block's entries can be
// computed from the block alone, on any thread, and only the first entry's
// link waits for the block before (the ordered step, checks/log_order.hpp,
// computes it). A block's canonical texts are gathered as pieces, pointing
// into the block's own text where a line is its own canonical text and into
// texts written aside otherwise, for the ordered step to digest.
//
// Checked one entry after another on one thread, a block can instead carry
// on from the block before, so that every link is computed at once and a
// break is known the moment its entry is added.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checks/entry_forms.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"

namespace talvane::detail {

/// A piece of a block's canonical texts joined by line feeds.
struct DigestPiece {
  enum class Source : std::uint8_t { BlockText, Written, LineFeed };
  Source source;
  std::size_t begin = 0;  // offsets into the block's text or its written texts
  std::size_t end = 0;
};

/// Where the chain broke inside a block.
struct BlockBreak {
  std::uint64_t entry = 0;  // 0-based among the block's entries
  std::uint64_t line = 0;   // the line number given with the entry
  std::string id;
  std::string recorded;
  std::string timestamp;
  DigestHex computed{};
};

/// What the per-entry step found in one block.
struct BlockFindings {
  std::uint64_t entries = 0;
  std::vector<DigestPiece> pieces;  // the block's canonical texts, joined by line feeds
  std::string written;              // canonical texts written aside

  /// The first entry when its link waits for the block before: the entry's
  /// part of its link text, its id, stored link and line.
  bool first_link_waits = false;
  std::string first_link_body;
  std::string first_id;
  std::string first_recorded;
  std::string first_timestamp;
  std::uint64_t first_line = 0;

  std::optional<BlockBreak> chain_break;  // the first entry after the first whose link differs
  std::string last_recorded;              // the stored link of the block's last entry
  DuplicateNameLines duplicate_names;     // lines giving a name twice, numbered as given with their entries

  /// Empties it for the next block, keeping its storage.
  void clear() noexcept;
};

/// How a block's first link is found.
enum class FirstLink : bool {
  Waits,       // from the block before, by the ordered step
  CarriesOn,   // from the entry added before, on the same checker
};

class BlockChecker {
 public:
  /// A checker whose chain starts at `chain_root`.
  explicit BlockChecker(std::string_view chain_root) : previous_(chain_root) {}

  /// Starts a block whose entry lines lie in `text`, its findings going to `into`.
  void start(BlockFindings& into, std::string_view text, FirstLink first);

  /// Adds the next entry, found on line `line` (0 when unknown). False when the
  /// entry's form declined it (a line the rewriter leaves), with nothing added.
  template <EntryForm Entry>
  [[nodiscard]] bool add(Entry& entry, std::uint64_t line);

  /// Adds the next entry, a line of the block's text that is its own canonical
  /// text, with its chain texts (views into the line).
  void add_standing(std::string_view line, const ChainTexts& texts, std::uint64_t line_number);

  /// Notes that the entry on line `line` gave a member name twice (only the
  /// reader tells: no line that does is its own canonical text, and the
  /// rewriter leaves such lines to the reader).
  // Counts the line, keeping its number while there is room.
  void note_duplicate_names(std::uint64_t line) {
    DuplicateNameLines& lines = found_->duplicate_names;
    ++lines.count;
    if (lines.first.size() < DuplicateNameLines::kFirstKept) lines.first.push_back(line);
  }

  /// Whether an entry added since the chain's start (carrying on) or the
  /// block's (waiting) has a stored link differing from its computed one.
  [[nodiscard]] bool broken() const noexcept { return broken_; }

  /// The chain texts of the entry added last, valid until the next is added:
  /// what a caller gathering more than the chain reads of each entry.
  [[nodiscard]] const ChainTexts& last_entry() const noexcept { return last_; }

  /// Ends the block: its findings are complete.
  void finish_block();

 private:
  void note_piece(DigestPiece::Source source, std::size_t begin, std::size_t end);
  void step(const ChainTexts& texts, std::uint64_t line);

  BlockFindings* found_ = nullptr;
  std::string_view text_;
  std::string previous_;   // the stored link of the entry before, or the chain root
  bool previous_known_ = true;
  bool broken_ = false;
  std::string link_text_;  // reused buffer for a link text
  ChainTexts last_;
};

template <EntryForm Entry>
bool BlockChecker::add(Entry& entry, std::uint64_t line) {
  assert(found_ != nullptr && "a block is started before entries are added");
  std::string& written = found_->written;
  const std::size_t mark = written.size();
  // Entries after the block's first are led by their line feed.
  if (found_->entries != 0) written.push_back('\n');
  if (!entry.write_canonical(written)) {
    written.resize(mark);
    return false;
  }
  note_piece(DigestPiece::Source::Written, mark, written.size());
  ++found_->entries;
  step(entry.chain_texts(written), line);
  return true;
}

}  // namespace talvane::detail
