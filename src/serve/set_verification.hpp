// Verifying a set the service keeps: the same call `talvane inspect` makes,
// over the set's objects, with the allowed signers in force when it starts.
// What it writes is what inspect writes for the same files: the findings as
// JSON (without the paths, which are the service's own) and the set's page,
// which names the files as the client named them and links to their downloads.
#pragma once

#include <string>

#include "serve/trusted_signers.hpp"
#include "store/object_store.hpp"
#include "store/store.hpp"

namespace talvane::serve {

/// Verifies the files of the set `id` (kept in `objects`), checking the
/// signature against `signers` when they are configured, with `identity`
/// (empty for any signer) as the principal it must be made by.
[[nodiscard]] store::VerificationRecord verify_kept_set(const std::string& id, const store::SetFiles& files,
                                                        const std::string& identity,
                                                        const store::ObjectStore& objects,
                                                        const TrustedSigners& signers);

}  // namespace talvane::serve
