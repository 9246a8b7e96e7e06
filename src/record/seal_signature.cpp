#include "record/seal_signature.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/file_descriptor.hpp"
#include "io/file_read.hpp"
#include "io/io_failure_text.hpp"
#include "io/durable_file.hpp"
#include "record/program_run.hpp"
#include "record/record_error.hpp"
#include "talvane/evidence.hpp"
#include "talvane/io_failure.hpp"

namespace talvane::detail {
namespace {

constexpr std::string_view kSshKeygen = "ssh-keygen";

// A public key is a few kilobytes at most (a signature too: kSignatureFileRules); anything else in
// their place is refused before it is read whole.
constexpr FileRules kSmallRegularFile{.regular_only = true, .max_bytes = std::uint64_t{1} << 20};

// The principal the key's public half is listed as for the check; no other
// line exists, so it names nobody.
constexpr std::string_view kSealer = "sealer";

[[nodiscard]] bool names_public_key(std::string_view key) noexcept {
  return key.size() > 4 && key.substr(key.size() - 4) == ".pub";
}

/// The first line of a public key text: key type, key, comment.
[[nodiscard]] std::string first_line(std::string_view text) {
  const std::size_t end = text.find('\n');
  std::string line(text.substr(0, end));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

/// The key's public half as one line "type base64 [comment]", and where it came from.
[[nodiscard]] Result<std::string, RecordError> public_half(const std::string& key, std::string& source) {
  source = names_public_key(key) ? key : key + ".pub";
  Result<FileBytes, IoFailure> file = read_text_file(source, kSmallRegularFile);
  if (file) return first_line(file->view());
  if (names_public_key(key) || file.error().kind() != IoKind::NotFound) {
    return RecordError{RecordErrorKind::Io, "cannot read the public key " + shown(source) + ": " +
                                                io_failure_plain_text(file.error())};
  }
  // No .pub beside the key: ssh-keygen derives it (asking for the passphrase again).
  source = "ssh-keygen -y -f " + shown(key);
  Result<ProgramEnd, RecordError> derived =
      run_program({std::string(kSshKeygen), "-y", "-f", key}, ProgramOutput::Captured);
  if (!derived) return std::move(derived.error());
  if (!derived->succeeded()) {
    return RecordError{RecordErrorKind::Io, "cannot find the public half of the key " + shown(key) + ": " +
                                                source + " failed (" + derived->described() + ")"};
  }
  return first_line(derived->output);
}

/// The key's public half as the only line of an allowed-signers list.
[[nodiscard]] Result<AllowedSigners, RecordError> signers_of(const std::string& key) {
  std::string source;
  Result<std::string, RecordError> line = public_half(key, source);
  if (!line) return std::move(line.error());
  // Only the key type and the key: a comment never reaches the list's reader.
  std::vector<std::string_view> fields;
  std::string_view rest = *line;
  while (fields.size() < 2) {
    const std::size_t begin = rest.find_first_not_of(" \t");
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    const std::size_t end = rest.find_first_of(" \t");
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (fields.size() == 2) {
    std::string listed = std::string(kSealer) + ' ';
    listed.append(fields[0]).append(" ").append(fields[1]);
    Result<AllowedSigners, AllowedSignersError> signers = AllowedSigners::parse(listed);
    if (signers) return std::move(*signers);
  }
  return RecordError{RecordErrorKind::InvalidAction, "the public key from " + source + " is not one SSH public key"};
}

}  // namespace

Result<SignedCopy, RecordError> sign_manifest_copy(const std::string& temporary_path, std::string_view text,
                                                   const SealSigning& signing) {
  // Said plainly here rather than through whatever ssh-keygen makes of it.
  struct stat key {};
  if (::stat(signing.key.c_str(), &key) != 0) return os_error("cannot use the key " + shown(signing.key), errno);
  Result<AllowedSigners, RecordError> signers = signers_of(signing.key);
  if (!signers) return std::move(signers.error());

  SignedCopy copy;
  copy.path = signature_path_for(temporary_path);
  // ssh-keygen asks before it writes over a file; the name is new, so a file
  // there is none of this seal's.
  struct stat existing {};
  if (::lstat(copy.path.c_str(), &existing) == 0) {
    return RecordError{RecordErrorKind::Exists, "the temporary signature " + shown(copy.path) + " already exists"};
  }
  auto discard = [&copy](RecordError error) {
    ::unlink(copy.path.c_str());
    return error;
  };
  Result<ProgramEnd, RecordError> signed_by = run_program(
      {std::string(kSshKeygen), "-Y", "sign", "-n", signing.namespace_name, "-f", signing.key, temporary_path},
      ProgramOutput::ToStandardError);
  if (!signed_by) return discard(std::move(signed_by.error()));
  if (!signed_by->succeeded()) {
    return discard(RecordError{RecordErrorKind::Io, "ssh-keygen could not sign the manifest with the key " +
                                                        shown(signing.key) + " (" + signed_by->described() + ")"});
  }

  SignatureOptions options;
  options.namespace_name = signing.namespace_name;
  copy.check = check_signature_file(text, copy.path, *signers, options);
  if (copy.check.status != SignatureStatus::Valid) {
    std::string why = copy.check.status == SignatureStatus::Untrusted
                          ? "it was made with another key (" + copy.check.fingerprint + ")"
                          : copy.check.reason;
    return discard(RecordError{RecordErrorKind::NotVerified,
                               "the signature ssh-keygen made does not check with the key's public half: " + why});
  }
  return copy;
}

std::optional<RecordError> put_signature_in_place(const SignedCopy& signed_copy, const std::string& signature_path,
                                                  bool replace) {
  // ssh-keygen wrote it without a sync: adopting it syncs it before it takes
  // its name, and removes it again on any failure until then.
  Result<ReplacingFile, IoFailure> written = ReplacingFile::adopt(signed_copy.path, signature_path);
  if (!written) return write_error("cannot sync the signature " + shown(signed_copy.path), written.error());
  if (const std::optional<ReplaceFailure> put = written->put_in_place(replace)) {
    if (put->step == ReplaceStep::PutInPlace && put->failure.kind() == IoKind::AlreadyExists) {
      return RecordError{RecordErrorKind::Exists,
                         "the signature " + shown(signature_path) + " already exists (replace it with --force)"};
    }
    return replace_error("signature", signature_path, *put);
  }
  return std::nullopt;
}

}  // namespace talvane::detail
