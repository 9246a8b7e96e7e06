// The signature options of `talvane inspect`: who must have signed each set's
// manifest, checked against an allowed-signers file read once for the run.
//
// --allowed-signers turns checking on; --namespace, --identity, --verify-time
// and --signature refine it and mean nothing without it (a usage error), and
// --identity and --signature name one set's signer and file, so they are a
// usage error with --batch, whose lines carry their own identity.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "report/set_outcome.hpp"
#include "talvane/result.hpp"
#include "talvane/signature.hpp"

namespace talvane::cli {

/// The signature options as given on the command line.
struct SignatureFlags {
  std::string allowed_signers;  ///< empty: signatures are not checked
  std::string namespace_name{kEvidenceNamespace};
  std::optional<std::string> identity;
  std::optional<SignatureTime> verify_time;
  std::string signature;  ///< empty: the manifest's path and ".sig"
};

/// Adds the options to `inspect`, filling `flags`; `batch` is the --batch option.
void add_signature_options(CLI::App& inspect, SignatureFlags& flags, CLI::Option* batch);

/// Reads the allowed-signers file once for the run, or says why it cannot be
/// used, naming the file and the malformed line.
[[nodiscard]] Result<report::SignatureRequest, std::string> signature_request(const SignatureFlags& flags);

}  // namespace talvane::cli
