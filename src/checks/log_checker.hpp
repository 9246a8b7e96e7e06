// The action log check itself, behind the public ActionLogChecker.
//
// Every entry takes one step (LogChecker::add): its canonical text joins the
// texts gathered for the log digest, and while the chain holds, its texts go
// to the chain walk (chain_walk.hpp). With threads, the log digest and the
// chain walk each run on one of their own, beside the reading. An entry arrives either as a parsed
// value or as a log line that the canonical rewriter writes straight into
// canonical text without a value per member (json/canonical_rewrite.hpp); the
// two differ only in how the entry's canonical text is written and where its
// chain texts are found, and tests hold them to the same findings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "checks/batch_worker.hpp"
#include "checks/chain_walk.hpp"
#include "json/canonical_rewrite.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/json.hpp"

namespace talvane::detail {

/// The state and the per-entry step of one action log's check.
class LogChecker {
 public:
  /// A checker whose log digest and chain walk run on threads of their own
  /// when `own_threads` (and threads can be started).
  explicit LogChecker(std::string_view chain_root, bool own_threads = false);

  /// Adds the next entry in log order, found on the 1-based log line
  /// `line_number` (0 when unknown).
  void add_entry(const JsonValue& entry, std::uint64_t line_number = 0);

  /// Adds the entry of the log `line` when `rewriter` handles the line; false
  /// otherwise, with nothing added (the caller then reads the line and adds its value).
  [[nodiscard]] bool add_entry_line(CanonicalRewriter& rewriter, std::string_view line,
                                    std::uint64_t line_number = 0);

  /// False once some entry's stored link is known to differ from the computed
  /// one (with threads, known a little after that entry was added).
  [[nodiscard]] bool chain_intact() const noexcept { return !chain_.known_broken(); }

  /// The findings over all entries added; call once. Its break_line is the
  /// line number given with the entry where the chain broke.
  [[nodiscard]] LogFindings finish();

 private:
  // The one step of every entry; `entry` writes its canonical text and finds its chain texts.
  template <class Entry>
  [[nodiscard]] bool add(Entry& entry, std::uint64_t line_number);
  // Feeds the gathered canonical texts to the log digest once they are many.
  void digest_gathered_texts(bool all);

  Sha256 log_digest_;     // fed only through digest_worker_
  std::string gathered_;  // canonical texts not yet digested, joined by line feeds
  std::uint64_t entry_count_ = 0;
  BatchWorker digest_worker_;  // after the digest it feeds, so it stops first
  ChainWalk chain_;
};

}  // namespace talvane::detail
