// The byte scan's four ways and the choice between them
// (json/structural_scan.hpp). The vector ways are compiled for their
// instructions function by function (never the whole file), so the rest of
// the binary runs on any x86-64 processor; they are only called once the
// processor said it has them. Each way has its own loop over the blocks for
// the same reason: a block's scan compiled for an instruction set is inlined
// only into a function compiled for that set, and a call per block would cost
// more than the block's scan.
#include "json/structural_scan.hpp"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TALVANE_SCAN_X86 1
#include <immintrin.h>
#else
#define TALVANE_SCAN_X86 0
#endif

namespace talvane::detail {

namespace {

// ---- Portable: eight 64-bit words of eight bytes each.

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr std::uint64_t kHigh = 0x8080808080808080u;

// The high bit of each byte of `word` equal to `byte`, exactly: the low seven
// bits are added without a carry leaving the byte.
[[nodiscard]] constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) noexcept {
  const std::uint64_t x = word ^ (kOnes * byte);
  return ~(((x & kLow7) + kLow7) | x) & kHigh;
}

// The high bit of each byte below 0x20, exactly.
[[nodiscard]] constexpr std::uint64_t bytes_below_space(std::uint64_t word) noexcept {
  return ~(((word & kLow7) + kOnes * (0x80 - 0x20)) | word) & kHigh;
}

// The high bits of the eight bytes of `word` gathered into eight bits, byte
// k's into bit k: each lands in the top byte of the product at its own place.
[[nodiscard]] constexpr std::uint64_t gather_high_bits(std::uint64_t high_bits) noexcept {
  return ((high_bits >> 7) * 0x0102040810204080u) >> 56;
}

// The marks of the 64 bytes at `text`.
[[nodiscard]] ByteMasks scan_block_portable(const char* text) noexcept {
  ByteMasks m;
  for (unsigned w = 0; w < kScanBlock / 8; ++w) {
    std::uint64_t word;
    std::memcpy(&word, text + 8 * w, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const unsigned shift = 8 * w;
    m.quotes |= gather_high_bits(bytes_equal(word, '"')) << shift;
    m.backslashes |= gather_high_bits(bytes_equal(word, '\\')) << shift;
    m.controls |= gather_high_bits(bytes_below_space(word)) << shift;
    m.non_ascii |= gather_high_bits(word & kHigh) << shift;
  }
  return m;
}

// The last bytes of a text, padded with a letter, which marks nothing.
struct PaddedTail {
  explicit PaddedTail(const char* tail, std::size_t size) noexcept {
    std::memset(bytes, 'a', sizeof bytes);
    std::memcpy(bytes, tail, size);
  }
  char bytes[kScanBlock];
};

void scan_portable(const char* text, std::size_t size, ByteMasks* masks) noexcept {
  const std::size_t whole = size / kScanBlock;
  for (std::size_t block = 0; block < whole; ++block) masks[block] = scan_block_portable(text + block * kScanBlock);
  if (whole * kScanBlock != size) {
    const PaddedTail tail(text + whole * kScanBlock, size - whole * kScanBlock);
    masks[whole] = scan_block_portable(tail.bytes);
  }
}

#if TALVANE_SCAN_X86

// ---- SSE2: four 16-byte quarters; every x86-64 processor has it.

[[gnu::target("sse2")]] inline std::uint64_t bits_sse2(__m128i marks, unsigned quarter) noexcept {
  return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(marks))} << (16 * quarter);
}

[[gnu::target("sse2")]] inline ByteMasks scan_block_sse2(const char* text) noexcept {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  ByteMasks m;
  for (unsigned quarter = 0; quarter < 4; ++quarter) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * quarter));
    m.quotes |= bits_sse2(_mm_cmpeq_epi8(bytes, quote), quarter);
    m.backslashes |= bits_sse2(_mm_cmpeq_epi8(bytes, backslash), quarter);
    // A byte is at most 0x1F exactly when the unsigned maximum with 0x1F is 0x1F.
    m.controls |= bits_sse2(_mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control), quarter);
    m.non_ascii |= bits_sse2(bytes, quarter);
  }
  return m;
}

[[gnu::target("sse2")]] void scan_sse2(const char* text, std::size_t size, ByteMasks* masks) noexcept {
  const std::size_t whole = size / kScanBlock;
  for (std::size_t block = 0; block < whole; ++block) masks[block] = scan_block_sse2(text + block * kScanBlock);
  if (whole * kScanBlock != size) {
    const PaddedTail tail(text + whole * kScanBlock, size - whole * kScanBlock);
    masks[whole] = scan_block_sse2(tail.bytes);
  }
}

// ---- AVX2: two 32-byte halves.

struct Avx2Marks {
  std::uint32_t quotes, backslashes, controls, non_ascii;
};

// Lambdas do not take their function's target, so the steps are functions of their own.
[[gnu::target("avx2")]] inline __m256i equal_avx2(__m256i bytes, char c) noexcept {
  return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c));
}

[[gnu::target("avx2")]] inline std::uint32_t bits_avx2(__m256i marks) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(marks));
}

[[gnu::target("avx2")]] inline Avx2Marks scan_half_avx2(const char* p) noexcept {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i last_control = _mm256_set1_epi8(0x1F);
  // A byte is at most 0x1F exactly when the unsigned maximum with 0x1F is 0x1F.
  const __m256i controls = _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, last_control), last_control);
  return {bits_avx2(equal_avx2(bytes, '"')), bits_avx2(equal_avx2(bytes, '\\')), bits_avx2(controls),
          bits_avx2(bytes)};
}

[[gnu::target("avx2")]] inline ByteMasks scan_block_avx2(const char* text) noexcept {
  const Avx2Marks low = scan_half_avx2(text);
  const Avx2Marks high = scan_half_avx2(text + 32);
  auto join = [](std::uint32_t low_bits, std::uint32_t high_bits) {
    return std::uint64_t{low_bits} | (std::uint64_t{high_bits} << 32);
  };
  return {join(low.quotes, high.quotes), join(low.backslashes, high.backslashes), join(low.controls, high.controls),
          join(low.non_ascii, high.non_ascii)};
}

[[gnu::target("avx2")]] void scan_avx2(const char* text, std::size_t size, ByteMasks* masks) noexcept {
  const std::size_t whole = size / kScanBlock;
  for (std::size_t block = 0; block < whole; ++block) masks[block] = scan_block_avx2(text + block * kScanBlock);
  if (whole * kScanBlock != size) {
    const PaddedTail tail(text + whole * kScanBlock, size - whole * kScanBlock);
    masks[whole] = scan_block_avx2(tail.bytes);
  }
}

// ---- AVX-512BW: all 64 bytes in one register, a mask register per compare.

[[gnu::target("avx512f,avx512bw")]] inline std::uint64_t equal_avx512(__m512i bytes, char c) noexcept {
  return _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(c));
}

[[gnu::target("avx512f,avx512bw")]] inline ByteMasks scan_block_avx512(__m512i bytes) noexcept {
  return {equal_avx512(bytes, '"'), equal_avx512(bytes, '\\'),
          _mm512_cmplt_epu8_mask(bytes, _mm512_set1_epi8(0x20)), _mm512_movepi8_mask(bytes)};
}

[[gnu::target("avx512f,avx512bw")]] void scan_avx512(const char* text, std::size_t size, ByteMasks* masks) noexcept {
  const std::size_t whole = size / kScanBlock;
  for (std::size_t block = 0; block < whole; ++block) {
    masks[block] = scan_block_avx512(_mm512_loadu_si512(text + block * kScanBlock));
  }
  if (whole * kScanBlock != size) {
    // A masked load reads only the text's last bytes (and cannot fault on
    // the others); the zeros it gives for the others are control bytes,
    // whose marks, like every other, are cut off at the text's end.
    const std::uint64_t inside = (std::uint64_t{1} << (size - whole * kScanBlock)) - 1;
    ByteMasks& last = masks[whole];
    last = scan_block_avx512(_mm512_maskz_loadu_epi8(inside, text + whole * kScanBlock));
    last.quotes &= inside;
    last.backslashes &= inside;
    last.controls &= inside;
    last.non_ascii &= inside;
  }
}

#endif

constexpr VectorPath kAllPaths[] = {VectorPath::Portable, VectorPath::Sse2, VectorPath::Avx2, VectorPath::Avx512};

[[nodiscard]] bool processor_runs(VectorPath path) noexcept {
#if TALVANE_SCAN_X86
  // The processor's own answer also covers the operating system's: it
  // reports a feature only when the system saves the registers it uses. The
  // answers are read here, not only before main, so that a scan made while
  // static objects are built asks a processor model that is filled in.
  __builtin_cpu_init();
  switch (path) {
    case VectorPath::Portable:
      return true;
    case VectorPath::Sse2:
      return __builtin_cpu_supports("sse2");
    case VectorPath::Avx2:
      return __builtin_cpu_supports("avx2");
    case VectorPath::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  }
  return false;
#else
  return path == VectorPath::Portable;
#endif
}

// The widest path the processor runs that is no wider than `wanted`.
[[nodiscard]] VectorPath runnable_at_most(VectorPath wanted) noexcept {
  VectorPath taken = VectorPath::Portable;
  for (const VectorPath path : kAllPaths) {
    if (path <= wanted && can_run(path)) taken = path;
  }
  return taken;
}

// The path the environment asks for, or the widest when it asks for none it knows.
[[nodiscard]] VectorPath path_from_environment() noexcept {
  const char* const asked = std::getenv("TALVANE_VECTOR_PATH");  // NOLINT(concurrency-mt-unsafe): read once
  VectorPath wanted = VectorPath::Avx512;
  if (asked != nullptr) {
    for (const VectorPath path : kAllPaths) {
      if (vector_path_name(path) == asked) wanted = path;
    }
  }
  return runnable_at_most(wanted);
}

// With TALVANE_VECTOR_PATH_REPORT set (for tests only), the process says on
// standard error which path its first scan took, so that a test of a whole
// program sees the path that ran and not only an answer every path shares.
void report_chosen_path(VectorPath path) noexcept {
  const char* const wanted = std::getenv("TALVANE_VECTOR_PATH_REPORT");  // NOLINT(concurrency-mt-unsafe): read once
  if (wanted == nullptr || *wanted == '\0') return;
  char line[64] = "talvane: byte scan path ";
  const std::string_view name = vector_path_name(path);
  std::size_t length = std::strlen(line);
  std::memcpy(line + length, name.data(), name.size());
  length += name.size();
  line[length++] = '\n';
  // One short write; a report lost to a failing standard error changes nothing else.
  if (::write(STDERR_FILENO, line, length) < 0) return;
}

constexpr int kNotChosen = -1;
std::atomic<int> active_path{kNotChosen};  // a VectorPath once chosen

}  // namespace

std::string_view vector_path_name(VectorPath path) noexcept {
  switch (path) {
    case VectorPath::Portable:
      return "portable";
    case VectorPath::Sse2:
      return "sse2";
    case VectorPath::Avx2:
      return "avx2";
    case VectorPath::Avx512:
      return "avx512";
  }
  return "portable";
}

bool can_run(VectorPath path) noexcept {
  static const bool runs[] = {processor_runs(VectorPath::Portable), processor_runs(VectorPath::Sse2),
                              processor_runs(VectorPath::Avx2), processor_runs(VectorPath::Avx512)};
  return runs[static_cast<std::size_t>(path)];
}

std::span<const VectorPath> runnable_vector_paths() noexcept {
  static const auto paths = [] {
    struct Paths {
      VectorPath list[std::size(kAllPaths)];
      std::size_t count = 0;
    } found{};
    for (const VectorPath path : kAllPaths) {
      if (can_run(path)) found.list[found.count++] = path;
    }
    return found;
  }();
  return {paths.list, paths.count};
}

VectorPath active_vector_path() noexcept {
  int path = active_path.load(std::memory_order_relaxed);
  if (path == kNotChosen) {
    // Every thread that gets here chooses the same path; one of them stores it.
    const int chosen = static_cast<int>(path_from_environment());
    if (active_path.compare_exchange_strong(path, chosen, std::memory_order_relaxed)) {
      path = chosen;
      report_chosen_path(static_cast<VectorPath>(chosen));
    }
  }
  return static_cast<VectorPath>(path);
}

void scan_text(VectorPath path, std::string_view text, ByteMasks* masks) noexcept {
#if TALVANE_SCAN_X86
  if (path == VectorPath::Avx512) return scan_avx512(text.data(), text.size(), masks);
  if (path == VectorPath::Avx2) return scan_avx2(text.data(), text.size(), masks);
  if (path == VectorPath::Sse2) return scan_sse2(text.data(), text.size(), masks);
#endif
  (void)path;
  scan_portable(text.data(), text.size(), masks);
}

void scan_text(std::string_view text, std::vector<ByteMasks>& masks) {
  masks.resize((text.size() + kScanBlock - 1) / kScanBlock);
  scan_text(active_vector_path(), text, masks.data());
}

ByteMasks scan_block_bytewise(const char* block) noexcept {
  ByteMasks m;
  for (std::size_t i = 0; i < kScanBlock; ++i) {
    const auto byte = static_cast<unsigned char>(block[i]);
    const std::uint64_t bit = std::uint64_t{1} << i;
    if (byte == '"') m.quotes |= bit;
    if (byte == '\\') m.backslashes |= bit;
    if (byte < 0x20) m.controls |= bit;
    if (byte >= 0x80) m.non_ascii |= bit;
  }
  return m;
}

ScopedVectorPath::ScopedVectorPath(VectorPath path) noexcept
    : previous_(active_vector_path()), taken_(runnable_at_most(path)) {
  active_path.store(static_cast<int>(taken_), std::memory_order_relaxed);
}

ScopedVectorPath::~ScopedVectorPath() { active_path.store(static_cast<int>(previous_), std::memory_order_relaxed); }

}  // namespace talvane::detail
