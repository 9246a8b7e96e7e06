// The allowed-signers file the service checks signatures against, and its
// reloading: on SIGHUP the file is read again; a file that cannot be read or
// has a malformed line is refused (the reason, with its line, goes to the
// log) and the signers in force stay in force. A verification takes the
// signers in force when it starts and keeps them to its end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "report/set_outcome.hpp"
#include "threads/mutex.hpp"
#include "threads/thread_annotations.hpp"

namespace talvane::serve {

/// The signers in force, shared between request threads.
class TrustedSigners {
 public:
  /// No signatures checked.
  TrustedSigners() = default;
  /// Signatures checked against the file at `path` in namespace `namespace_name`;
  /// call reload() to read it the first time.
  TrustedSigners(std::string path, std::string namespace_name)
      : path_(std::move(path)), namespace_name_(std::move(namespace_name)) {}

  /// Reads the file again; why it was refused (naming the file and the line), or nothing.
  [[nodiscard]] std::optional<std::string> reload();
  /// The signers in force, or null when signatures are not checked.
  [[nodiscard]] std::shared_ptr<const report::SignatureRequest> current() const;
  /// Whether signatures are checked at all.
  [[nodiscard]] bool configured() const noexcept { return !path_.empty(); }

 private:
  std::string path_;
  std::string namespace_name_;
  mutable detail::Mutex mutex_;
  std::shared_ptr<const report::SignatureRequest> current_ TALVANE_GUARDED_BY(mutex_);
};

}  // namespace talvane::serve
