/*
 * Loads the allowed signers file into an immutable signature request and puts it in place under a
 * mutex, so readers share whichever request was current when they asked.
 */
#include "serve/trusted_signers.hpp"

#include <utility>

#include "talvane/display_text.hpp"
#include "talvane/signature.hpp"

namespace talvane::serve {

std::optional<std::string> TrustedSigners::reload() {
  if (path_.empty()) return std::nullopt;
  Result<AllowedSigners, AllowedSignersError> signers = AllowedSigners::load(path_);
  if (!signers) {
    return "cannot use the allowed signers file " + display_text(path_) + ": " +
           display_text(signers.error().description());
  }
  SignatureOptions options;
  options.namespace_name = namespace_name_;
  auto request = std::make_shared<const report::SignatureRequest>(
      report::SignatureRequest{std::move(*signers), std::move(options), std::string()});
  // The file is read before the lock is taken, so current() waits for no more than a pointer move,
  // and a failed load has already returned with current_ untouched.
  detail::MutexLock lock(mutex_);
  current_ = std::move(request);
  return std::nullopt;
}

std::shared_ptr<const report::SignatureRequest> TrustedSigners::current() const {
  detail::MutexLock lock(mutex_);
  return current_;
}

}  // namespace talvane::serve
