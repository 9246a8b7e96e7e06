// The action log check itself, behind the public ActionLogChecker.
//
// Every entry takes one step (LogChecker::add): its canonical text joins the
// texts gathered for the log digest, and while the chain holds, its link is
// computed from five of its texts and the canonical text of its params and
// compared with the link it recorded. An entry arrives either as a parsed
// value or as a log line that the canonical rewriter writes straight into
// canonical text without a value per member (json/canonical_rewrite.hpp); the
// two differ only in how the entry's canonical text is written and where its
// chain texts are found, and tests hold them to the same findings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "checks/streamed_digest.hpp"
#include "json/canonical_rewrite.hpp"
#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/json.hpp"

namespace talvane::detail {

struct ChainTexts;

/// The state and the per-entry step of one action log's check.
class LogChecker {
 public:
  /// A checker whose log digest runs on a thread of its own when `digest_on_thread`.
  explicit LogChecker(std::string_view chain_root, bool digest_on_thread = false);

  /// Adds the next entry in log order.
  void add_entry(const JsonValue& entry);

  /// Adds the entry of the log `line` when `rewriter` handles the line; false
  /// otherwise, with nothing added (the caller then reads the line and adds its value).
  [[nodiscard]] bool add_entry_line(CanonicalRewriter& rewriter, std::string_view line);

  /// False once some entry's stored link differed from the computed one.
  [[nodiscard]] bool chain_intact() const noexcept { return chain_intact_; }

  /// The findings over all entries added; call once. Its break_line is left 0.
  [[nodiscard]] LogFindings finish();

 private:
  // The one step of every entry; `entry` writes its canonical text and finds its chain texts.
  template <class Entry>
  [[nodiscard]] bool add(Entry& entry);
  // Takes one entry's step of the chain walk; called only while the chain is intact.
  void walk_chain(const ChainTexts& texts);
  // Feeds the gathered canonical texts to the log digest once they are many.
  void digest_gathered_texts(bool all);

  StreamedDigest log_digest_;
  std::string gathered_;   // canonical texts not yet digested, joined by line feeds
  std::string link_text_;  // reused buffer for a link text
  DigestHex current_{};
  std::string chain_root_;
  std::uint64_t entry_count_ = 0;
  bool started_ = false;   // false until the first link is computed
  bool chain_intact_ = true;
  std::string break_id_;
  std::uint64_t break_entry_ = 0;
  std::string break_recorded_;
};

}  // namespace talvane::detail
