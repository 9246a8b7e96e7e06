#include "serve/set_verification.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "report/html_page.hpp"
#include "report/outcome_json.hpp"
#include "report/set_outcome.hpp"
#include "report/verdict_words.hpp"
#include "serve/clock_text.hpp"
#include "talvane/profile.hpp"
#include "talvane/verify.hpp"

namespace talvane::serve {
namespace {

// A path under which no file is ever kept: the signature of a set uploaded
// without one is looked for there, and found missing.
constexpr std::string_view kNoSignature = "/nonexistent/talvane-no-signature";
// What the findings call the signature of a set uploaded without one: the
// form's part.
constexpr std::string_view kUnsentSignatureName = "signature";

// The signature's findings name its file as the client did: where the service
// keeps it is the service's own.
void name_signature_as_sent(std::string& reason, const std::string& kept_path, std::string_view sent_name) {
  for (std::size_t at = reason.find(kept_path); at != std::string::npos;
       at = reason.find(kept_path, at + sent_name.size())) {
    reason.replace(at, kept_path.size(), sent_name);
  }
}

std::vector<report::PageLink> download_links(const std::string& id, const store::SetFiles& files) {
  std::vector<report::PageLink> links;
  const auto add = [&](const char* part, const store::StoredFile& file) {
    links.push_back({std::string("Download the ") + part + " (" + file.name + ")",
                     "/sets/" + id + "/files/" + part});
  };
  add("manifest", files.manifest);
  add("log", files.log);
  add("asset", files.asset);
  if (files.signature) add("signature", *files.signature);
  return links;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    if (!out.empty()) out += ", ";
    out += text;
  }
  return out;
}

}  // namespace

store::VerificationRecord verify_kept_set(const std::string& id, const store::SetFiles& files,
                                          const std::string& identity, const store::ObjectStore& objects,
                                          const TrustedSigners& signers) {
  const EvidencePaths paths{objects.path_of(files.manifest.sha256), objects.path_of(files.log.sha256),
                            objects.path_of(files.asset.sha256)};
  WorkProfile profile;
  VerifyOptions options;
  options.profile = &profile;

  std::optional<report::SignatureRequest> request;
  if (const std::shared_ptr<const report::SignatureRequest> in_force = signers.current()) {
    request.emplace(*in_force);
    if (!identity.empty()) request->options.identity = identity;
    request->signature_path =
        files.signature ? objects.path_of(files.signature->sha256) : std::string(kNoSignature);
  }
  store::VerificationRecord record;
  record.at = rfc3339_now();
  report::SetOutcome outcome = report::inspect_set(paths, 0, options, false, request ? &*request : nullptr);

  const report::Verdict verdict = report::verdict_of(outcome);
  record.verdict = std::string(report::verdict_words(verdict).name);
  if (const auto* verification = std::get_if<Verification>(&outcome.found)) {
    record.entries = verification->log.entry_count;
    record.stations = store::storable_text(joined(verification->claims.stations));
  }
  if (outcome.signature) {
    name_signature_as_sent(outcome.signature->check.reason, request->signature_path,
                           files.signature ? std::string_view(files.signature->name) : kUnsentSignatureName);
  }
  record.findings_json = report::outcome_findings_json(outcome);
  if (outcome.signature && outcome.signature->check.status == SignatureStatus::Valid) {
    record.signers = outcome.signature->check.principals;
  }
  // The page names the files as the client did; the objects' paths are the service's own.
  outcome.paths = EvidencePaths{files.manifest.name, files.log.name, files.asset.name};
  record.page_html = report::html_page(outcome, profile, download_links(id, files));
  return record;
}

}  // namespace talvane::serve
