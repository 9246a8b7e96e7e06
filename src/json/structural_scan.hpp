// Marking the bytes that decide a JSON text's structure, 64 at a time.
//
// Whether a log line is its own canonical text turns on few bytes:
// quotation marks, backslashes, control bytes and bytes outside ASCII. The
// scan marks each kind with one bit per byte over 64 bytes, so that a walker
// finds the next byte of interest with a bit search instead of looking at
// every byte.
//
// There are four ways to compute the same marks: AVX-512BW (one load and a
// compare per kind for all 64 bytes, a text's last bytes read with a masked
// load), AVX2 (two 32-byte halves), SSE2 (four 16-byte quarters; every x86-64
// processor has it, so one without AVX2 does not fall to the next way) and
// portable 64-bit word code. The widest the processor has is chosen once, at
// the first scan; the binary itself needs none of them. Tests force a
// narrower way with ScopedVectorPath, or a whole process with the environment
// setting TALVANE_VECTOR_PATH=portable|sse2|avx2|avx512 (for tests only), so that every
// way is held to the same marks; a way the processor lacks is never run: the
// widest narrower one runs instead. With TALVANE_VECTOR_PATH_REPORT set too, a
// process names on standard error the way its first scan took.
//
// Example:
//   std::vector<talvane::detail::ByteMasks> masks;
//   talvane::detail::scan_text(line, masks);
//   std::uint64_t quotes_in_first_64_bytes = masks[0].quotes;
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace talvane::detail {

/// Bytes per scanned block.
inline constexpr std::size_t kScanBlock = 64;

/// What 64 bytes hold, one bit per byte: byte i of the block is bit i.
struct ByteMasks {
  std::uint64_t quotes = 0;       ///< '"'
  std::uint64_t backslashes = 0;  ///< '\'
  std::uint64_t controls = 0;     ///< bytes below 0x20
  std::uint64_t non_ascii = 0;    ///< bytes from 0x80 on

  friend bool operator==(const ByteMasks&, const ByteMasks&) = default;
};

/// The ways of computing the marks, narrowest first.
enum class VectorPath : std::uint8_t { Portable, Sse2, Avx2, Avx512 };

/// "portable", "sse2", "avx2" or "avx512".
[[nodiscard]] std::string_view vector_path_name(VectorPath path) noexcept;

/// True when this processor (and its operating system) can run `path`.
[[nodiscard]] bool can_run(VectorPath path) noexcept;

/// Every path this processor can run, narrowest first.
[[nodiscard]] std::span<const VectorPath> runnable_vector_paths() noexcept;

/// The path scans take now: the widest the processor runs, or the one
/// TALVANE_VECTOR_PATH asks for (or the one a ScopedVectorPath forces) when
/// the processor runs it; the widest narrower path it runs otherwise. The
/// first call chooses, and reports the choice when TALVANE_VECTOR_PATH_REPORT
/// is set.
[[nodiscard]] VectorPath active_vector_path() noexcept;

/// Marks `text` into `masks`, one entry per started block of 64 bytes, on
/// `path`, which the processor must run; the bytes after the end of the text
/// mark nothing, and none of them is read.
void scan_text(VectorPath path, std::string_view text, ByteMasks* masks) noexcept;

/// Marks the whole of `text` on the active path into `masks`, one entry per
/// started block; the bytes after the end of the text mark nothing.
void scan_text(std::string_view text, std::vector<ByteMasks>& masks);

/// The marks of one block, byte by byte: the definition every path agrees with.
[[nodiscard]] ByteMasks scan_block_bytewise(const char* block) noexcept;

/// For tests: scans take `path` (or the widest narrower one the processor
/// runs) while this lives, on every thread. Not for concurrent use with
/// another ScopedVectorPath.
class ScopedVectorPath {
 public:
  explicit ScopedVectorPath(VectorPath path) noexcept;
  ~ScopedVectorPath();
  ScopedVectorPath(const ScopedVectorPath&) = delete;
  ScopedVectorPath& operator=(const ScopedVectorPath&) = delete;

  /// The path the scans take: `path` when the processor runs it.
  [[nodiscard]] VectorPath path() const noexcept { return taken_; }

 private:
  VectorPath previous_;
  VectorPath taken_;
};

}  // namespace talvane::detail
