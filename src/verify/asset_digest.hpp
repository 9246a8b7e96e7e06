// The asset's digest, read and computed on a thread of its own or in place.
//
// Nothing about the asset depends on the log, so with a second processor it
// is read while the log is checked. Its outcome is only looked at where the
// loading order puts the asset (after the whole log has been read), so which
// failure a user is shown does not change; when the log's own failure makes
// the asset's outcome moot, the thread is told to stop.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "talvane/evidence.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/result.hpp"

namespace talvane::detail {

class AssetDigest {
 public:
  /// Starts reading `path` (held to `rules`) on a thread of its own when
  /// `own_thread` and one can be started; otherwise it is read by result().
  AssetDigest(std::string path, const FileRules& rules, bool own_thread);
  AssetDigest(const AssetDigest&) = delete;
  AssetDigest& operator=(const AssetDigest&) = delete;
  /// Stops a read still running, whose outcome nobody asked for.
  ~AssetDigest();

  /// The digest text of the asset's bytes, or the failure to read them.
  [[nodiscard]] Result<std::string, IoFailure> result();

 private:
  void read() noexcept;

  std::string path_;
  FileRules rules_;
  std::atomic<bool> unwanted_{false};
  std::optional<IoFailure> failure_;
  std::string digest_text_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace talvane::detail
