// Why a file could not be read, and the text a user is shown for it.
//
// A failed read is described in one of four forms, by what is known about it:
//   Os { code: 2, kind: NotFound, message: "No such file or directory" }
//   Error { kind: InvalidData, message: "stream did not contain valid UTF-8" }
//   Kind(OutOfMemory)
//   Custom { kind: Other, error: <the carried failure's description> }
// The kind is one of 42 fixed names; an operating-system error code is classed
// into one of them. The texts never depend on the locale or the environment.
//
// Example:
//   talvane::IoFailure failure = talvane::IoFailure::os(ENOENT);
//   std::string description = io_failure_description(failure);
//   // Os { code: 2, kind: NotFound, message: "No such file or directory" }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace talvane {

/// What kind of failure it was; kind_name gives each its fixed name.
enum class IoKind : std::uint8_t {
  NotFound, PermissionDenied, ConnectionRefused, ConnectionReset, HostUnreachable,
  NetworkUnreachable, ConnectionAborted, NotConnected, AddrInUse, AddrNotAvailable,
  NetworkDown, BrokenPipe, AlreadyExists, WouldBlock, NotADirectory, IsADirectory,
  DirectoryNotEmpty, ReadOnlyFilesystem, FilesystemLoop, StaleNetworkFileHandle,
  InvalidInput, InvalidData, TimedOut, WriteZero, StorageFull, NotSeekable,
  QuotaExceeded, FileTooLarge, ResourceBusy, ExecutableFileBusy, Deadlock,
  CrossesDevices, TooManyLinks, InvalidFilename, ArgumentListTooLong, Interrupted,
  Unsupported, UnexpectedEof, OutOfMemory, InProgress, Other, Uncategorized,
};

/// The bare name of a kind, e.g. "NotFound".
[[nodiscard]] std::string_view kind_name(IoKind kind) noexcept;

/// One failed read or write, in one of the four forms above.
class IoFailure {
 public:
  /// Which of the four forms the failure takes.
  enum class Form : std::uint8_t { Os, Fixed, KindOnly, Custom };

  /// The operating system failed the operation with `code` (an errno value).
  [[nodiscard]] static IoFailure os(int code);
  /// The reading layer detected the failure and names it with a fixed text.
  [[nodiscard]] static IoFailure fixed(IoKind kind, std::string_view message);
  /// A failure with a kind and nothing more.
  [[nodiscard]] static IoFailure kind_only(IoKind kind);
  /// A failure of `kind` that carries another failure.
  [[nodiscard]] static IoFailure custom(IoKind kind, IoFailure carried);

  /// The failure's form.
  [[nodiscard]] Form form() const noexcept { return form_; }
  /// The failure's kind.
  [[nodiscard]] IoKind kind() const noexcept { return kind_; }
  /// The error code of an Os failure.
  [[nodiscard]] int code() const noexcept { return code_; }
  /// The system's text of an Os failure, or the fixed text of a Fixed one.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  /// The carried failure of a Custom one.
  [[nodiscard]] const IoFailure* carried() const noexcept { return carried_.get(); }

 private:
  Form form_ = Form::KindOnly;
  IoKind kind_ = IoKind::Other;
  int code_ = 0;
  std::string message_;
  std::shared_ptr<const IoFailure> carried_;
};

/// The description shown after a fatal stop's context message, in one of the four forms above.
[[nodiscard]] std::string io_failure_description(const IoFailure& failure);

/// Writes all of `bytes` to the open descriptor `fd`, continuing short and
/// interrupted writes; the failure of the write that could not be done (a write
/// that takes no byte is one: "failed to write whole buffer"), or nothing.
[[nodiscard]] std::optional<IoFailure> write_all(int fd, std::string_view bytes);

}  // namespace talvane
