// The six checks of a set of evidence, and the chain link rule.
//
// A manifest declares what the evidence claims (ManifestClaims). The action log
// is checked entry by entry (ActionLogChecker): the digest of the entries'
// canonical texts joined by line feeds, and the evidence chain, in which each
// entry's link is the digest text of
//   previous link + id + timestamp + station + action_type + canonical(params)
// starting from the manifest's chain root. The asset is digested whole. The
// verdict is VERIFIED only when all six checks pass.
//
// Example: producing a valid chain
//   std::string link = chain_root;
//   for (const talvane::JsonValue& entry : entries) {
//     link = talvane::chain_link(link, entry);  // store it as the entry's "hash"
//   }
//   // link is the chain head to record in the manifest
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "talvane/digest.hpp"
#include "talvane/json.hpp"

namespace talvane {

/// What a manifest declares, read with the member defaults.
struct ManifestClaims {
  std::string action_log_hash;          ///< authorship.action_log_hash
  std::string chain_root;               ///< authorship.chain_root
  std::string chain_head;               ///< authorship.chain_head
  std::uint64_t total_actions = 0;      ///< authorship.total_actions
  std::vector<std::string> stations;    ///< authorship.stations_used (strings only)
  std::uint64_t duration_seconds = 0;   ///< authorship.duration_seconds
  std::string asset_hash;               ///< output.asset_hash
  bool no_ai_declared = false;          ///< tool.ai_in_creation_path is the boolean false
  /// Canonical text of tool.ai_in_creation_path as declared (any kind); empty when absent.
  std::string ai_in_creation_path;
  std::string tool_name;                ///< tool.name
  std::string tool_version;             ///< tool.version
};

/// Reads the claims of a manifest value of any kind (a non-object declares nothing).
[[nodiscard]] ManifestClaims read_manifest_claims(const JsonValue& manifest);

/// The text an entry's chain link is the digest of:
/// previous link, id, timestamp, station, action_type, canonical text of params.
/// To produce a link the verifier will agree with, pass the entry as it reads
/// back from the exact line written (see chain_link).
[[nodiscard]] std::string link_text(std::string_view previous_link, const JsonValue& entry);

/// The chain link of `entry` following `previous_link`: the digest text of its link text.
/// A producer computes it from the entry read back from the exact text it
/// writes, never from the values it wrote: a double's canonical text can read
/// back as a neighbouring double, and the verifier only sees the text.
/// talvane/record.hpp makes every link that way.
[[nodiscard]] std::string chain_link(std::string_view previous_link, const JsonValue& entry);

/// Log lines that give some member name twice in one object. The reading rule
/// keeps the last of them, and the checks see that entry; a reader that keeps
/// the first sees another one. The checks do not depend on this; it is told
/// so that what was verified is known to be what others read.
struct DuplicateNameLines {
  /// At most this many line numbers are kept.
  static constexpr std::size_t kFirstKept = 5;
  std::uint64_t count = 0;            ///< such lines in the log
  std::vector<std::uint64_t> first;   ///< the 1-based numbers of the first kFirstKept, in log order
};

/// What the action log shows, once every entry has been seen.
struct LogFindings {
  /// Entries in the log (non-blank lines).
  std::uint64_t entry_count = 0;
  std::string log_hash;       ///< digest text of the canonical texts joined by line feeds
  /// False once some entry's stored link differed from the computed one.
  bool chain_intact = true;
  std::string break_id;       ///< id text of the entry where the chain broke
  std::uint64_t break_entry = 0;  ///< 0-based index of that entry among the entries
  std::uint64_t break_line = 0;   ///< its 1-based line number in the log file (blank lines counted); 0 when unknown
  std::string break_recorded;     ///< the hash text that entry recorded
  std::string break_timestamp;    ///< the timestamp text that entry holds
  std::string last_link;      ///< the chain root, the last link, or the link computed where it broke
  /// Lines giving a member name twice, as the verification's log pass finds
  /// them (an ActionLogChecker, given values, cannot tell and leaves it empty).
  DuplicateNameLines duplicate_names;
};

namespace detail {
class LogChecker;
}  // namespace detail

/// Checks the action log one entry at a time, keeping nothing of an entry once
/// it is added: memory stays constant however long the log is.
class ActionLogChecker {
 public:
  /// A checker whose first entry must follow `chain_root`.
  explicit ActionLogChecker(std::string_view chain_root);
  ActionLogChecker(ActionLogChecker&&) noexcept;
  ActionLogChecker& operator=(ActionLogChecker&&) noexcept;
  ~ActionLogChecker();

  /// Adds the next entry in log order.
  void add_entry(const JsonValue& entry);

  /// False once some entry's stored link differed from the computed one.
  [[nodiscard]] bool chain_intact() const noexcept;

  /// The findings over all entries added; call once. Its break_line is left 0:
  /// only the caller knows where the entries stood in the file.
  [[nodiscard]] LogFindings finish();

 private:
  std::unique_ptr<detail::LogChecker> checker_;
};

/// The six check results, in report order.
struct CheckResults {
  /// The log's digest is the one the manifest declares.
  bool log_hash_match = false;
  /// Every entry's stored link is the one computed for it.
  bool chain_intact = false;
  /// The last link is the chain head the manifest declares.
  bool chain_head_match = false;
  /// The asset's digest is the one the manifest declares.
  bool asset_hash_match = false;
  /// The manifest declares no AI tool in the creation path.
  bool no_ai = false;
  /// The log holds as many entries as the manifest declares.
  bool action_count_match = false;

  /// VERIFIED: every check passed.
  [[nodiscard]] bool verified() const noexcept;
};

/// Decides the six checks from the claims, the log findings and the asset's digest text.
[[nodiscard]] CheckResults decide_checks(const ManifestClaims& claims, const LogFindings& log,
                                         std::string_view asset_hash) noexcept;

}  // namespace talvane
