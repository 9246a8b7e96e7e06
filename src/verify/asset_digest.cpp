#include "verify/asset_digest.hpp"

#include <string>
#include <string_view>
#include <new>
#include <system_error>
#include <utility>

#include "io/block_read.hpp"
#include "talvane/digest.hpp"

namespace talvane::detail {

AssetDigest::AssetDigest(std::string path, const FileRules& rules, bool own_thread)
    : path_(std::move(path)), rules_(rules) {
  if (!own_thread) return;
  try {
    thread_ = std::thread([this] { read(); });
  } catch (const std::system_error&) {
    // No thread to be had: result() reads the asset.
  }
}

AssetDigest::~AssetDigest() {
  if (!thread_.joinable()) return;
  unwanted_.store(true, std::memory_order_relaxed);
  thread_.join();
}

void AssetDigest::read() noexcept {
  // Run on a thread of its own, an exception here would end the caller's process.
  try {
    Sha256 digest;
    failure_ = read_file_blocks_while(path_, rules_, [this, &digest](std::string_view block) {
      digest.update(block);
      return !unwanted_.load(std::memory_order_relaxed);
    });
    if (!failure_) digest_text_ = digest.finish_text();
  } catch (const std::bad_alloc&) {
    failure_ = IoFailure::kind_only(IoKind::OutOfMemory);
  }
  done_ = true;
}

Result<std::string, IoFailure> AssetDigest::result() {
  // After the join, what the thread wrote is this thread's to read.
  if (thread_.joinable()) thread_.join();
  if (!done_) read();
  if (failure_) return std::move(*failure_);
  return std::move(digest_text_);
}

}  // namespace talvane::detail
