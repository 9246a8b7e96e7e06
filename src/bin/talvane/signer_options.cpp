/*
 * Carries the signature options from the command line to one request for the run.
 * add_signature_options binds them to a SignatureFlags, which must outlive parsing because the
 * options write into it by reference. signature_request then loads the signers file and packs the
 * rest beside it; it does not test for an empty path, so the caller decides whether signatures are
 * checked at all.
 */
#include "bin/talvane/signer_options.hpp"

#include <utility>

#include "talvane/display_text.hpp"

namespace talvane::cli {

// `batch` must already be registered, since the exclusions are tied to that option object.
void add_signature_options(CLI::App& inspect, SignatureFlags& flags, CLI::Option* batch) {
  CLI::Option* allowed =
      inspect
          .add_option("--allowed-signers", flags.allowed_signers,
                      "Check each manifest's SSH signature against this allowed-signers file")
          ->type_name("FILE")
          ->group("Signature");
  inspect
      .add_option("--namespace", flags.namespace_name,
                  "The namespace the signature must be made in (default: " + std::string(kEvidenceNamespace) + ")")
      ->type_name("NS")
      ->group("Signature")
      ->needs(allowed);
  inspect.add_option("--identity", flags.identity, "The principal the signature must be made by (one set only)")
      ->type_name("ID")
      ->group("Signature")
      ->needs(allowed)
      ->excludes(batch);
  inspect
      .add_option_function<std::string>(
          "--verify-time",
          [&flags](const std::string& text) {
            // An empty optional also stands for an option not given, so unreadable text has to
            // throw here or it would pass for the default time.
            flags.verify_time = parse_signature_time(text);
            if (!flags.verify_time) {
              throw CLI::ValidationError("--verify-time",
                                         "expected YYYYMMDD, YYYYMMDDHHMM or YYYYMMDDHHMMSS, optionally ending in Z or UTC, "
                                         "after 1970-01-01 00:00:00 UTC");
            }
          },
          "The time the signing key must be valid at (default: now); ends in Z or UTC for UTC")
      ->type_name("T")
      ->group("Signature")
      ->needs(allowed);
  inspect
      .add_option("--signature", flags.signature,
                  "The signature file (one set only; default: the manifest's path and .sig)")
      ->type_name("PATH")
      ->group("Signature")
      ->needs(allowed)
      ->excludes(batch);
}

Result<report::SignatureRequest, std::string> signature_request(const SignatureFlags& flags) {
  Result<AllowedSigners, AllowedSignersError> signers = AllowedSigners::load(flags.allowed_signers);
  if (!signers) {
    // Both the path and the description can carry outside text, so each goes through display_text.
    return "cannot use the allowed signers file " + display_text(flags.allowed_signers) + ": " +
           display_text(signers.error().description());
  }
  SignatureOptions options;
  options.namespace_name = flags.namespace_name;
  options.identity = flags.identity;
  options.verify_time = flags.verify_time;
  return report::SignatureRequest{std::move(*signers), std::move(options), flags.signature};
}

}  // namespace talvane::cli
