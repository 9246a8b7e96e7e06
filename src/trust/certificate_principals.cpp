/*
 * Judges a certificate in two stages and answers with the reason for refusal, or with nothing when
 * it is accepted. The certificate's own terms come first: its kind, its validity window and the
 * names it carries. Only then are its principals filtered through the patterns of the
 * allowed-signers line, and the survivors go to the caller's list, which is left empty on every
 * refusal.
 */
#include "trust/certificate_principals.hpp"

#include <algorithm>

#include "talvane/display_text.hpp"
#include "trust/pattern_list.hpp"

namespace talvane::detail {

namespace {

// Why the certificate is not in force for `name` (for any name when null) at `now`.
std::optional<std::string> authority_fault(const crypto::SshCertificate& certificate, const std::string* name,
                                           SignatureTime now) {
  if (certificate.kind != crypto::CertificateKind::User)
    return std::string("the certificate is not a user certificate");
  // A time before 1970 is before every window.
  const bool before_1970 = now < 0;
  // The window's bounds are compared unsigned, where a negative time would wrap: -1 would become
  // 2^64 - 1 and read as expired instead of not yet valid.
  const auto seconds = static_cast<std::uint64_t>(before_1970 ? 0 : now);
  if (before_1970 || seconds < certificate.valid_after) {
    return std::string("the certificate is not yet valid at the verification time");
  }
  if (seconds >= certificate.valid_before) return std::string("the certificate has expired at the verification time");
  if (certificate.principals.empty()) return std::string("the certificate names no principal");
  if (name != nullptr &&
      std::find(certificate.principals.begin(), certificate.principals.end(), *name) == certificate.principals.end()) {
    return "the certificate does not name " + display_text(*name);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> certificate_refusal(const crypto::SshCertificate& certificate,
                                               std::string_view line_principals,
                                               const std::optional<std::string>& identity, SignatureTime now,
                                               std::vector<std::string>& principals) {
  principals.clear();
  std::optional<std::string> fault = authority_fault(certificate, identity ? &*identity : nullptr, now);
  if (fault) return fault;
  // A principal that two patterns match is added twice. The identity is not tested against these
  // patterns here, so the caller must have done that already.
  for (const std::string_view pattern : split_pattern_list(line_principals)) {
    if (pattern.empty()) break;
    for (const std::string& principal : certificate.principals) {
      if (matches_pattern(principal, pattern)) principals.push_back(principal);
    }
  }
  if (principals.empty()) return std::string("no principal of the certificate matches the line's principals");
  return std::nullopt;
}

}  // namespace talvane::detail
