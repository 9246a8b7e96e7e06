// The six checks of a set of evidence, one row each, in report order.
//
// Every place that lists the checks reads this table: the decision
// (decide_checks), talvane-verify's check lines, inspect's sentences and JSON
// objects, and the seal's refusal. A row gives the check's name (its JSON
// name, and the word that heads inspect's sentence), the label talvane-verify
// prints, the rule that decides it, where the result is kept, and how a
// failure is explained: the kind of explanation and, for the checks that
// compare a text the manifest declares with one computed from the files, those
// two texts and the words that name them.
//
// Example:
//   for (const CheckRow& row : kCheckTable) {
//     if (!(results.*row.result)) std::cout << row.name << " failed\n";
//   }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "talvane/checks.hpp"

namespace talvane {

/// The checks, in report order; an index into kCheckTable.
enum class CheckId : std::uint8_t { LogHashMatch, ChainIntact, ChainHeadMatch, AssetHashMatch, NoAi, ActionCountMatch };

/// What a check is decided and explained from.
struct CheckInputs {
  const ManifestClaims& claims;
  const LogFindings& log;
  std::string_view asset_hash;  ///< digest text of the asset's bytes
};

/// How a check's failure is explained; each kind is written once by each writer.
enum class Explanation : std::uint8_t {
  DeclaredText,  ///< a text declared against the one computed, named by the row's nouns
  ChainBreak,    ///< the entry where the chain broke, the link it records and the one computed there
  ChainHead,     ///< the head declared against where the chain ended (the root, the break, the last link)
  AiFlag,        ///< what tool.ai_in_creation_path holds, when it is not false
  EntryCount,    ///< the count declared against the entries the log holds
};

struct CheckRow {
  CheckId id;
  std::string_view name;          ///< JSON name, and the word heading inspect's sentence
  std::string_view report_label;  ///< talvane-verify's label, padded so that the results line up
  bool CheckResults::*result;     ///< where decide_checks keeps the result
  bool (*passes)(const CheckInputs&) noexcept;
  Explanation explanation;
  /// For DeclaredText and ChainHead: the two texts compared, and what the
  /// manifest declares ("the manifest declares the <declared_noun> ...").
  std::string_view (*declared)(const CheckInputs&) noexcept = nullptr;
  std::string_view (*computed)(const CheckInputs&) noexcept = nullptr;
  std::string_view declared_noun = {};
  /// For DeclaredText: what gives the computed text ("<computed_by> <text>").
  std::string_view computed_by = {};
};

// Stored digests are compared byte for byte: a digest recorded in upper case
// or with spaces around it is a different text, and the empty default never
// equals a computed digest.
inline constexpr std::array<CheckRow, 6> kCheckTable{{
    {CheckId::LogHashMatch, "log_hash_match", "  log_hash_match:     ", &CheckResults::log_hash_match,
     [](const CheckInputs& in) noexcept { return in.claims.action_log_hash == in.log.log_hash; },
     Explanation::DeclaredText,
     [](const CheckInputs& in) noexcept -> std::string_view { return in.claims.action_log_hash; },
     [](const CheckInputs& in) noexcept -> std::string_view { return in.log.log_hash; }, "action log digest",
     "the log's entries give"},
    {CheckId::ChainIntact, "chain_intact", "  chain_intact:       ", &CheckResults::chain_intact,
     [](const CheckInputs& in) noexcept { return in.log.chain_intact; }, Explanation::ChainBreak},
    {CheckId::ChainHeadMatch, "chain_head_match", "  chain_head_match:   ", &CheckResults::chain_head_match,
     [](const CheckInputs& in) noexcept { return in.claims.chain_head == in.log.last_link; }, Explanation::ChainHead,
     [](const CheckInputs& in) noexcept -> std::string_view { return in.claims.chain_head; },
     [](const CheckInputs& in) noexcept -> std::string_view { return in.log.last_link; }, "chain head", ""},
    {CheckId::AssetHashMatch, "asset_hash_match", "  asset_hash_match:   ", &CheckResults::asset_hash_match,
     [](const CheckInputs& in) noexcept { return in.claims.asset_hash == in.asset_hash; }, Explanation::DeclaredText,
     [](const CheckInputs& in) noexcept -> std::string_view { return in.claims.asset_hash; },
     [](const CheckInputs& in) noexcept -> std::string_view { return in.asset_hash; }, "asset digest",
     "the asset's bytes give"},
    {CheckId::NoAi, "no_ai", "  no_ai:              ", &CheckResults::no_ai,
     [](const CheckInputs& in) noexcept { return in.claims.no_ai_declared; }, Explanation::AiFlag},
    {CheckId::ActionCountMatch, "action_count_match", "  action_count_match: ", &CheckResults::action_count_match,
     [](const CheckInputs& in) noexcept { return in.claims.total_actions == in.log.entry_count; },
     Explanation::EntryCount},
}};

/// The row of a check.
[[nodiscard]] constexpr const CheckRow& check_row(CheckId id) noexcept {
  return kCheckTable[static_cast<std::size_t>(id)];
}

namespace detail {
[[nodiscard]] constexpr bool rows_in_id_order() noexcept {
  for (std::size_t i = 0; i < kCheckTable.size(); ++i) {
    if (static_cast<std::size_t>(kCheckTable[i].id) != i) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::rows_in_id_order(), "each check's row sits at its CheckId");

}  // namespace talvane
