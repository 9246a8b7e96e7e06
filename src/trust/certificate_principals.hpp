// Whether a certificate stands for a principal: a cert-authority line of the
// allowed signers vouches for a certificate its key signed only when the
// certificate is a user certificate, is in force at the verification time
// (from valid-after, up to but not including valid-before), names principals,
// and names the identity asked for (compared exactly; the line's own patterns
// must match it too). Without an identity, the principals it stands for are
// the certificate's principals that the line's patterns match, pattern by
// pattern in the line's order (a pattern matched alone, `!` taken literally,
// the list ending at its first empty pattern).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/ssh_certificate.hpp"
#include "talvane/signature.hpp"

namespace talvane::detail {

/// Why `certificate` does not stand for `identity` (any principal of
/// `line_principals` when absent) at `now`, or nothing when it does; then
/// `principals` holds the principals it stands for under the line's patterns.
[[nodiscard]] std::optional<std::string> certificate_refusal(const crypto::SshCertificate& certificate,
                                                             std::string_view line_principals,
                                                             const std::optional<std::string>& identity,
                                                             SignatureTime now, std::vector<std::string>& principals);

}  // namespace talvane::detail
