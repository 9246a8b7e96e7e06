// A manifest, an ssh-ed25519 key and that key's signature over the manifest in
// the evidence namespace, made once with `ssh-keygen -Y sign` (SHA-512): a
// signature that is valid without ssh-keygen at hand, for the tests, the
// benchmarks and the header examples.
#pragma once

#include <string_view>

namespace talvane::tools {

inline constexpr std::string_view kSignedManifest = "{\"talvane\":1}\n";
/// The key's type and base64, as an allowed-signers line gives them after the principals.
inline constexpr std::string_view kSignerKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDiZSaspVMrOI6WenOqec9YBHDuwUDMOzcFA7l0u1iAq";
/// The armored signature file.
inline constexpr std::string_view kManifestSignature =
    "-----BEGIN SSH SIGNATURE-----\n"
    "U1NIU0lHAAAAAQAAADMAAAALc3NoLWVkMjU1MTkAAAAgOJlJqylUys4jpZ6c6p5z1gEcO7\n"
    "BQMw7NwUDuXS7WICoAAAAQdGFsdmFuZS1ldmlkZW5jZQAAAAAAAAAGc2hhNTEyAAAAUwAA\n"
    "AAtzc2gtZWQyNTUxOQAAAECbiTWR/CteinG1Ffb3ZZlQR/EZnE0u/CDLYvTucKulzRWVv+\n"
    "8/7uIbOFljcPf8arbZ2TtJQkh+fbw/kTQS1tcB\n"
    "-----END SSH SIGNATURE-----\n";

}  // namespace talvane::tools
