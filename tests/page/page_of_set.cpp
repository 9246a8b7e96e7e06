#include "page/page_of_set.hpp"

#include <optional>

#include "evidence/file_read.hpp"
#include "report/html_page.hpp"
#include "talvane/evidence.hpp"

namespace talvane::testing {

WorkProfile profile_of_log_file(const std::string& log_path, const LogFindings* findings) {
  WorkProfile profile;
  auto text = read_text_file(log_path);
  if (!text) return profile;
  auto entries = split_action_log(text->view());
  if (!entries) return profile;
  for (const JsonDocument& entry : *entries) {
    profile.add_entry(text_or_empty(member_of(entry.root(), "timestamp")),
                      text_or_empty(member_of(entry.root(), "station")));
  }
  if (findings != nullptr && !findings->chain_intact && findings->break_entry < entries->size()) {
    const JsonValue& broken = (*entries)[findings->break_entry].root();
    profile.note_break(findings->break_entry, text_or_empty(member_of(broken, "timestamp")));
  }
  return profile;
}

std::string page_of_set(const EvidencePaths& paths) {
  const auto verified = verify_evidence_files(paths);
  const WorkProfile profile = profile_of_log_file(paths.log, verified ? &verified->log : nullptr);
  return report::html_page(paths, verified, profile, std::nullopt);
}

}  // namespace talvane::testing
