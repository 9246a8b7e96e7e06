// Sealing: the manifest that declares what the log, its root and the asset are.
//
// Everything declared is computed from the files as the verifier reads them,
// and the finished manifest is verified together with the log and the asset by
// the library's own verification before it takes its name: a seal never puts
// down a manifest that would not verify.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "checks/check_table.hpp"
#include "io/file_read.hpp"
#include "io/io_failure_text.hpp"
#include "io/durable_file.hpp"
#include "record/locked_log.hpp"
#include "record/log_tail.hpp"
#include "record/log_walk.hpp"
#include "record/manifest_text.hpp"
#include "record/seal_signature.hpp"
#include "record/record_error.hpp"
#include "record/session_file.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/record.hpp"
#include "talvane/signature.hpp"
#include "talvane/utf8.hpp"
#include "talvane/verify.hpp"

namespace talvane {
namespace {

[[nodiscard]] Result<std::string, RecordError> asset_digest(const std::string& path) {
  Sha256 digest;
  std::optional<IoFailure> failure =
      read_file_blocks(path, [&digest](std::string_view block) { digest.update(block); });
  if (failure) {
    return RecordError{failure->kind() == IoKind::NotFound ? RecordErrorKind::Missing : RecordErrorKind::Io,
                       "cannot read the asset " + detail::shown(path) + ": " + io_failure_plain_text(*failure)};
  }
  return digest.finish_text();
}

// Refuses a seal that would write `path` over a file without --force, or
// over a file of the evidence it declares even with it.
[[nodiscard]] std::optional<RecordError> refuse_replacing(const SealRequest& request, std::string_view what,
                                                          const std::string& path,
                                                          int (*look)(const char*, struct stat*)) {
  struct stat existing {};
  if (look(path.c_str(), &existing) != 0) return std::nullopt;
  if (!request.replace_manifest) {
    return RecordError{RecordErrorKind::Exists, "the " + std::string(what) + ' ' + detail::shown(path) +
                                                    " already exists (replace it with --force)"};
  }
  // Even with --force, neither the manifest nor its signature ever takes the
  // place of the evidence the manifest declares.
  for (const std::string& evidence : {request.log, session_path_of(request.log), request.asset}) {
    struct stat other {};
    if (::stat(evidence.c_str(), &other) == 0 && other.st_dev == existing.st_dev && other.st_ino == existing.st_ino) {
      return RecordError{RecordErrorKind::Exists, "the " + std::string(what) + ' ' + detail::shown(path) +
                                                      " would replace " + detail::shown(evidence) +
                                                      ", part of the evidence; choose another path"};
    }
  }
  return std::nullopt;
}

[[nodiscard]] std::string failed_checks(const CheckResults& checks) {
  std::string names;
  for (const CheckRow& row : kCheckTable) {
    if (checks.*row.result) continue;
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

// Writes the manifest text to a temporary file, verifies it with the log and
// the asset, signs it when asked, and moves the signature and then the
// manifest into place durably; a signature put in place is noted in `sealed`.
[[nodiscard]] std::optional<RecordError> put_manifest(const SealRequest& request, const std::string& text,
                                                      bool expect_verified, Sealed& sealed) {
  // Until it takes its name, the temporary file is removed on every way out.
  Result<detail::ReplacingFile, IoFailure> temporary = detail::ReplacingFile::create(request.manifest);
  if (!temporary) {
    return detail::replace_error("manifest", request.manifest, {detail::ReplaceStep::Create, std::move(temporary.error())});
  }
  const std::string& temporary_path = temporary->temporary_path();
  if (const std::optional<IoFailure> wrote = temporary->write(text)) {
    return detail::write_error("cannot write the manifest " + detail::shown(temporary_path), *wrote);
  }
  if (const std::optional<IoFailure> synced = temporary->finish_writing()) {
    return detail::write_error("cannot sync the manifest " + detail::shown(temporary_path), *synced);
  }

  Result<Verification, LoadFailure> verified = verify_evidence_files({temporary_path, request.log, request.asset});
  if (!verified) {
    return RecordError{RecordErrorKind::NotVerified, "the sealed evidence cannot be read back (" +
                                                         std::string(context_message(verified.error().stage)) + ": " +
                                                         verified.error().detail() + ")"};
  }
  // With an AI tool in the creation path no_ai fails by design; every other check must pass.
  CheckResults checks = verified->checks;
  if (!expect_verified) checks.no_ai = true;
  if (!checks.verified()) {
    return RecordError{RecordErrorKind::NotVerified, "the sealed evidence would not verify (" + failed_checks(checks) +
                                                         "); did the log or the asset change while sealing?"};
  }

  if (request.sign) {
    Result<detail::SignedCopy, RecordError> signed_copy = detail::sign_manifest_copy(temporary_path, text, *request.sign);
    if (!signed_copy) return std::move(signed_copy.error());
    const std::string signature_path = signature_path_for(request.manifest);
    if (std::optional<RecordError> failed =
            detail::put_signature_in_place(*signed_copy, signature_path, request.replace_manifest)) {
      return std::move(*failed);
    }
    sealed.signature_path = signature_path;
    sealed.signature = std::move(signed_copy->check);
  }

  if (const std::optional<detail::ReplaceFailure> put = temporary->put_in_place(request.replace_manifest)) {
    if (put->step == detail::ReplaceStep::SyncFolder) return detail::replace_error("manifest", request.manifest, *put);
    RecordError failed =
        put->failure.kind() == IoKind::AlreadyExists
            ? RecordError{RecordErrorKind::Exists,
                          "the manifest " + detail::shown(request.manifest) + " already exists (replace it with --force)"}
            : detail::replace_error("manifest", request.manifest, *put);
    // The new signature does not sign whatever manifest stands there.
    if (sealed.signature && ::unlink(sealed.signature_path.c_str()) == 0) {
      failed.message += "; the new signature " + detail::shown(sealed.signature_path) + " was removed again";
      (void)detail::sync_folder_of(sealed.signature_path);
    }
    return failed;
  }
  return std::nullopt;
}

}  // namespace

Result<Sealed, RecordError> seal_session(const SealRequest& request) {
  if (!is_valid_utf8(request.tool_name) || !is_valid_utf8(request.tool_version)) {
    return RecordError{RecordErrorKind::InvalidAction, "the tool's name and version must be UTF-8 text"};
  }
  if (std::optional<RecordError> refused = refuse_replacing(request, "manifest", request.manifest, ::stat)) {
    return std::move(*refused);
  }
  // A name there, even a dangling link, would be replaced by the rename.
  if (request.sign) {
    if (std::optional<RecordError> refused =
            refuse_replacing(request, "signature", signature_path_for(request.manifest), ::lstat)) {
      return std::move(*refused);
    }
  }

  Result<detail::FileDescriptor, RecordError> log = detail::open_locked_log(request.log, "seal");
  if (!log) return std::move(log.error());
  Result<detail::Session, RecordError> session = detail::read_session(request.log);
  if (!session) return std::move(session.error());
  const std::string& root = session->chain_root;
  Result<detail::LogTail, RecordError> tail =
      detail::settle_log_tail(log->get(), request.log, root, session->checkpoint.log_bytes);
  if (!tail) return std::move(tail.error());
  Result<detail::WalkedLog, RecordError> walked = detail::walk_log(log->get(), request.log, root);
  if (!walked) return std::move(walked.error());
  Result<std::string, RecordError> asset_hash = asset_digest(request.asset);
  if (!asset_hash) return std::move(asset_hash.error());

  Sealed sealed;
  sealed.torn_bytes_removed = tail->torn_bytes_removed;
  ManifestClaims& claims = sealed.claims;
  claims.action_log_hash = walked->findings.log_hash;
  claims.chain_root = root;
  claims.chain_head = walked->findings.last_link;
  claims.total_actions = walked->findings.entry_count;
  claims.stations = std::move(walked->stations);
  claims.duration_seconds = request.duration_seconds.value_or(
      detail::seconds_between(walked->first_timestamp, walked->last_timestamp));
  claims.asset_hash = std::move(*asset_hash);
  claims.no_ai_declared = !request.ai_in_creation_path;
  claims.ai_in_creation_path = request.ai_in_creation_path ? "true" : "false";
  claims.tool_name = request.tool_name;
  claims.tool_version = request.tool_version;

  if (std::optional<RecordError> failed =
          put_manifest(request, detail::manifest_text(claims), !request.ai_in_creation_path, sealed)) {
    return std::move(*failed);
  }
  // From now on an added action would make the manifest stop declaring the log.
  detail::Session marked = std::move(*session);
  marked.sealed = true;
  if (std::optional<RecordError> failed = detail::write_session(request.log, marked)) {
    failed->message = "the manifest " + detail::shown(request.manifest) +
                      " is written, but the session could not be marked sealed (" + failed->message + ")";
    return std::move(*failed);
  }
  return sealed;
}

}  // namespace talvane
