// talvane-make-evidence: writes valid evidence sets.
//
//   talvane-make-evidence --entries N --asset-bytes M --out DIR [--seed S]
//                         [--shape spaced|canonical|rich]
//     DIR/provenance.json, DIR/actions.jsonl (N entries, spaced realistic
//     ones unless another shape is named) and DIR/asset.bin (M pseudo-random
//     bytes), streamed, for any size.
//   talvane-make-evidence --examples DIR
//     DIR/valid and DIR/tampered: the small example sets shipped with the
//     project, the tampered log with one station changed in its third entry.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/evidence_builder.hpp"

namespace {

namespace tools = talvane::tools;

constexpr std::string_view kUsage =
    "Usage: talvane-make-evidence --entries N --asset-bytes M --out DIR [--seed S]\n"
    "                             [--shape spaced|canonical|rich]\n"
    "       talvane-make-evidence --examples DIR\n";

// Returns the exit status as well as printing, so main can end with `return usage()` from any
// branch. fputs needs a terminating null, which kUsage.data() has only because the view covers a
// whole string literal; a view of part of a string would not do here.
int usage() {
  std::fputs(kUsage.data(), stderr);
  return 1;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "talvane-make-evidence: %s\n", message.c_str());
  return 1;
}

// Accepts plain decimal digits that fit in 64 bits. from_chars stops at the first character it
// cannot use, so "12x" yields 12 with end at the x, and the comparison with the end of the text
// rejects it. A sign or leading space fails at once, and 18446744073709551616 fails as out of
// range.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The result is inverted from the usual sense: nullopt means success, and a value is the error
// message. This lets callers write `if (auto failed = ...)`.
std::optional<std::string> write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  // Empty content is a success: fwrite returns 0, which equals the size, and an empty file is left
  // behind.
  bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose flushes what stdio still buffers, so a full disk may show up only here, after fwrite
  // has reported every byte as taken.
  if (file != nullptr && std::fclose(file) != 0) written = false;
  if (written) return std::nullopt;
  return "cannot write " + path.string();
}

// Stops at the first failure and leaves the files written before it in place.
std::optional<std::string> write_set(const std::filesystem::path& directory, const std::string& manifest,
                                     const std::string& log, const std::string& asset) {
  std::error_code created;
  std::filesystem::create_directories(directory, created);
  // The error code is tested, not the return value, because create_directories also returns false
  // when the directory already exists.
  if (created) return "cannot create " + directory.string() + ": " + created.message();
  if (auto failed = write_file(directory / tools::kManifestFileName, manifest)) return failed;
  if (auto failed = write_file(directory / tools::kLogFileName, log)) return failed;
  return write_file(directory / "sprite.png", asset);
}

std::optional<tools::LogShape> parse_shape(std::string_view text) {
  if (text == "spaced") return tools::LogShape::Spaced;
  if (text == "canonical") return tools::LogShape::Canonical;
  if (text == "rich") return tools::LogShape::Rich;
  return std::nullopt;
}

int write_examples(const std::filesystem::path& directory) {
  tools::EvidenceSet valid = tools::example_evidence();
  if (auto failed = write_set(directory / "valid", valid.manifest, valid.log, valid.asset)) {
    return failure(*failed);
  }
  // The same evidence with one character changed in the third entry's station:
  // the log digest and the chain both fail there, the manifest is untouched.
  std::string tampered_log = tools::with_station_changed(valid.log, 2);
  if (auto failed = write_set(directory / "tampered", valid.manifest, tampered_log, valid.asset)) {
    return failure(*failed);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::uint64_t> entries;
  std::optional<std::uint64_t> asset_bytes;
  std::optional<std::uint64_t> seed;
  std::optional<std::string> out;
  std::optional<std::string> examples;
  std::optional<tools::LogShape> shape;
  // Options come in pairs, so each pass consumes two arguments. The `!entries` style of guard
  // sends a repeated option to the final else, where it is refused like an unknown one.
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    if (i + 1 >= argc) return usage();
    std::string_view value = argv[++i];
    if (option == "--entries" && !entries) {
      // The condition tests whether the optional holds a value, not the number itself, so a count
      // of 0 is accepted.
      if (!(entries = parse_count(value))) return usage();
    } else if (option == "--asset-bytes" && !asset_bytes) {
      if (!(asset_bytes = parse_count(value))) return usage();
    } else if (option == "--seed" && !seed) {
      if (!(seed = parse_count(value))) return usage();
    } else if (option == "--shape" && !shape) {
      if (!(shape = parse_shape(value))) return usage();
    } else if (option == "--out" && !out && !value.empty()) {
      out = std::string(value);
    } else if (option == "--examples" && !examples && !value.empty()) {
      examples = std::string(value);
    } else {
      return usage();
    }
  }

  if (examples) {
    // --examples stands alone: combined with any other option it is refused, not silently
    // preferred.
    if (entries || asset_bytes || seed || out || shape) return usage();
    return write_examples(*examples);
  }
  if (!entries || !asset_bytes || !out) return usage();
  auto written = tools::write_evidence_files(*out, *entries, *asset_bytes, seed.value_or(1),
                                              shape.value_or(tools::LogShape::Spaced));
  if (!written) return failure(written.error());
  return 0;
}
