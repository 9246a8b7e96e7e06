// Verifies one set of evidence with the talvane library and prints one line:
// the verdict, and for rejected evidence the checks that failed.
//
//   talvane-consumer provenance.json actions.jsonl sprite.png
//
// Exit status: 0 when the evidence is verified; 1 when it is rejected or cannot
// be loaded (the reason goes to standard error); 2 when the paths are not given.
#include <cstdio>
#include <string>
#include <utility>

#include <talvane/verify.hpp>

namespace {

// The checks that failed, joined by ", ", and the entry where the chain broke.
std::string failed_checks(const talvane::Verification& verification) {
  const talvane::CheckResults& checks = verification.checks;
  const std::pair<const char*, bool> labelled[] = {
      {"log_hash_match", checks.log_hash_match},
      {"chain_intact", checks.chain_intact},
      {"chain_head_match", checks.chain_head_match},
      {"asset_hash_match", checks.asset_hash_match},
      {"no_ai", checks.no_ai},
      {"action_count_match", checks.action_count_match},
  };
  std::string failed;
  for (const auto& [label, passed] : labelled) {
    if (passed) continue;
    if (!failed.empty()) failed += ", ";
    failed += label;
  }
  if (!checks.chain_intact) failed += "; the chain broke at entry \"" + verification.log.break_id + "\"";
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: talvane-consumer MANIFEST ACTION_LOG ASSET\n");
    return 2;
  }
  const auto verified = talvane::verify_evidence_files({argv[1], argv[2], argv[3]});
  if (!verified) {
    // The context message and description the verifier's own fatal stop shows.
    const talvane::LoadFailure& failure = verified.error();
    const std::string message = std::string(talvane::context_message(failure.stage)) + ": " + failure.detail();
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  if (verified->checks.verified()) {
    std::printf("VERIFIED: %llu actions, chain head %s\n",
                static_cast<unsigned long long>(verified->log.entry_count), verified->log.last_link.c_str());
    return 0;
  }
  std::printf("FAILED: %s\n", failed_checks(*verified).c_str());
  return 1;
}
