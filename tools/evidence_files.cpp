// Writing a generated evidence set of any size straight to disk.
//
// A benchmark log of a million entries and an asset of many mebibytes are
// never held whole: the asset is written and digested in slices, and each log
// entry is generated, chained, digested and written before the next one.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "talvane/checks.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/json.hpp"
#include "tools/builder_internal.hpp"
#include "tools/evidence_builder.hpp"

namespace talvane::tools {

namespace {

constexpr std::uint64_t kAssetSlice = std::uint64_t{1} << 20;

// A file written through a large buffer that remembers its first failure, so
// callers write freely and ask once, at the end, whether everything landed.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path)
      : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (file_ == nullptr) {
      error_ = errno;
    } else {
      std::setvbuf(file_.get(), nullptr, _IOFBF, kAssetSlice);
    }
  }

  void write(std::string_view bytes) {
    if (error_ != 0 || bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
      error_ = errno != 0 ? errno : EIO;
    }
  }

  /// Closes the file; a description of the first failure, or nothing.
  [[nodiscard]] std::optional<std::string> close() {
    if (file_ != nullptr && std::fclose(file_.release()) != 0 && error_ == 0) {
      error_ = errno != 0 ? errno : EIO;
    }
    if (error_ == 0) return std::nullopt;
    return "cannot write " + path_.string() + ": " + std::strerror(error_);
  }

 private:
  struct Close {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
  };
  std::filesystem::path path_;
  std::unique_ptr<std::FILE, Close> file_;
  int error_ = 0;
};

// Writes entry `index` of a log of `shape` into `line`, with `link` as its hash.
void append_entry_line(LogShape shape, std::uint64_t index, std::uint64_t seed, std::string_view link,
                       JsonReader& reader, std::string& entry, std::string& line) {
  entry.clear();
  line.clear();
  switch (shape) {
    case LogShape::Spaced:
      append_realistic_entry(index, seed, entry);
      line = entry_line(entry, link);
      return;
    case LogShape::Rich:
      append_rich_entry(index, seed, entry);
      line = entry_line(entry, link);
      return;
    case LogShape::Canonical: {
      append_realistic_entry(index, seed, entry);
      auto read = reader.read(entry);
      if (read) append_canonical_text_with_hash(**read, link, line);
      return;
    }
  }
}

}  // namespace

Result<ManifestFields, std::string> write_evidence_files(const std::filesystem::path& directory,
                                                         std::uint64_t entries,
                                                         std::uint64_t asset_size,
                                                         std::uint64_t seed, LogShape shape) {
  std::error_code created;
  std::filesystem::create_directories(directory, created);
  if (created) return "cannot create " + directory.string() + ": " + created.message();

  // The asset first: the manifest declares its digest.
  OutputFile asset(directory / kAssetFileName);
  Sha256 asset_digest;
  std::string slice;
  for (std::uint64_t offset = 0; offset < asset_size; offset += kAssetSlice) {
    slice.clear();
    append_asset_bytes(offset, std::min(kAssetSlice, asset_size - offset), seed, slice);
    asset_digest.update(slice);
    asset.write(slice);
  }
  if (auto failure = asset.close()) return *failure;

  // Each entry's link needs the one before it, and is computed from the line
  // as a verifier reads it back (a number's text need not read back as the
  // value it was written from). The link is not part of what it covers, so
  // the line is first written with a stand-in of the same length, read back
  // for the link, and read once more with the link in place for the log digest.
  const std::string stand_in(64, 'f');
  OutputFile log(directory / kLogFileName);
  JsonReader reader;
  Sha256 log_digest;
  std::string link(kDefaultChainRoot);
  std::vector<std::string> stations;
  std::string entry;
  std::string line;
  std::string canonical;
  for (std::uint64_t index = 0; index < entries; ++index) {
    append_entry_line(shape, index, seed, stand_in, reader, entry, line);
    auto read = reader.read(line);
    if (!read) return "generated line " + std::to_string(index) + " is not JSON: " + line;
    remember_station(text_or_empty(member_of(**read, "station")), stations);
    link = chain_link(link, **read);
    line.replace(line.find(stand_in, line.find("\"hash\"")), stand_in.size(), link);

    auto written = reader.read(line);
    if (!written) return "generated line " + std::to_string(index) + " is not JSON: " + line;
    canonical.clear();
    if (index != 0) canonical.push_back('\n');
    append_canonical_text(**written, canonical);
    log_digest.update(canonical);

    line.push_back('\n');
    log.write(line);
  }
  if (auto failure = log.close()) return *failure;

  ManifestFields fields =
      declared_fields(log_digest.finish_text(), std::string(kDefaultChainRoot), std::move(link),
                      entries, std::move(stations), asset_digest.finish_text());
  OutputFile manifest(directory / kManifestFileName);
  manifest.write(manifest_json(fields));
  if (auto failure = manifest.close()) return *failure;
  return fields;
}

}  // namespace talvane::tools
