// Why a file could not be read, described for the user.
//
// The description is shown inside a fatal stop, so its texts are quoted the
// way a debugging view of a string would show them: every character that
// could hide on a terminal (control characters, combining marks that would
// fuse with the quote before them) is spelled out as \u{hex}.

#include "io/io_failure_text.hpp"
#include "talvane/io_failure.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "text/utf8_repair.hpp"

namespace talvane {
namespace {

constexpr std::array<std::string_view, 42> kKindNames = {
    "NotFound",           "PermissionDenied",   "ConnectionRefused",  "ConnectionReset",
    "HostUnreachable",    "NetworkUnreachable", "ConnectionAborted",  "NotConnected",
    "AddrInUse",          "AddrNotAvailable",   "NetworkDown",        "BrokenPipe",
    "AlreadyExists",      "WouldBlock",         "NotADirectory",      "IsADirectory",
    "DirectoryNotEmpty",  "ReadOnlyFilesystem", "FilesystemLoop",     "StaleNetworkFileHandle",
    "InvalidInput",       "InvalidData",        "TimedOut",           "WriteZero",
    "StorageFull",        "NotSeekable",        "QuotaExceeded",      "FileTooLarge",
    "ResourceBusy",       "ExecutableFileBusy", "Deadlock",           "CrossesDevices",
    "TooManyLinks",       "InvalidFilename",    "ArgumentListTooLong", "Interrupted",
    "Unsupported",        "UnexpectedEof",      "OutOfMemory",        "InProgress",
    "Other",              "Uncategorized",
};
static_assert(kKindNames.size() == static_cast<std::size_t>(IoKind::Uncategorized) + 1);

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Grapheme_Extend characters attach to the character before them, so written
// bare after a quote or a backslash they would change how it looks. The table
// covers the main blocks of combining marks, the joiners and the variation
// selectors; the texts quoted here are system error texts, in practice ASCII.
constexpr std::array<CodeRange, 17> kGraphemeExtend = {{
    {0x0300, 0x036F},    // combining diacritical marks
    {0x0483, 0x0489},    // Cyrillic combining marks
    {0x0591, 0x05BD},    // Hebrew points
    {0x0610, 0x061A},    // Arabic marks
    {0x064B, 0x065F},    // Arabic vowel signs
    {0x1AB0, 0x1AFF},    // combining diacritical marks extended
    {0x1DC0, 0x1DFF},    // combining diacritical marks supplement
    {0x200C, 0x200C},    // zero width non-joiner
    {0x20D0, 0x20FF},    // combining marks for symbols
    {0x302A, 0x302F},    // ideographic tone marks
    {0x3099, 0x309A},    // kana voiced sound marks
    {0xFE00, 0xFE0F},    // variation selectors
    {0xFE20, 0xFE2F},    // combining half marks
    {0xFF9E, 0xFF9F},    // halfwidth sound marks
    {0x1D165, 0x1D169},  // musical combining stems
    {0xE0020, 0xE007F},  // tags
    {0xE0100, 0xE01EF},  // variation selectors supplement
}};

[[nodiscard]] bool is_grapheme_extend(char32_t c) noexcept {
  for (const CodeRange& range : kGraphemeExtend) {
    if (c < range.first) return false;
    if (c <= range.last) return true;
  }
  return false;
}

[[nodiscard]] bool is_printable(char32_t c) noexcept {
  if (c < 0x80) return c >= 0x20 && c != 0x7F;
  if (c <= 0x9F) return false;  // C1 control characters
  return !is_grapheme_extend(c);
}

void append_decimal(long long value, std::string& out) {
  std::array<char, 24> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), end);
}

void append_quoted(std::string_view text, std::string& out) {
  out.push_back('"');
  // Bytes that are not UTF-8 read as one U+FFFD each, so no input byte is ever lost silently.
  detail::append_repaired_utf8(text, out, [&out](std::string_view bytes, char32_t c) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (is_printable(c)) {
          out += bytes;
        } else {
          std::array<char, 8> hex{};
          const auto [end, ec] = std::to_chars(hex.data(), hex.data() + hex.size(),
                                               static_cast<std::uint32_t>(c), 16);
          out += "\\u{";
          out.append(hex.data(), end);
          out.push_back('}');
        }
    }
  });
  out.push_back('"');
}

void append_description(const IoFailure& failure, std::string& out) {
  switch (failure.form()) {
    case IoFailure::Form::Os:
      out += "Os { code: ";
      append_decimal(failure.code(), out);
      out += ", kind: ";
      out += kind_name(failure.kind());
      out += ", message: ";
      append_quoted(failure.message(), out);
      out += " }";
      return;
    case IoFailure::Form::Fixed:
      out += "Error { kind: ";
      out += kind_name(failure.kind());
      out += ", message: ";
      append_quoted(failure.message(), out);
      out += " }";
      return;
    case IoFailure::Form::KindOnly:
      out += "Kind(";
      out += kind_name(failure.kind());
      out.push_back(')');
      return;
    case IoFailure::Form::Custom:
      out += "Custom { kind: ";
      out += kind_name(failure.kind());
      out += ", error: ";
      if (failure.carried() != nullptr) append_description(*failure.carried(), out);
      out += " }";
      return;
  }
}

}  // namespace

std::string_view kind_name(IoKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kKindNames.size() ? kKindNames[index] : std::string_view("Uncategorized");
}

IoKind kind_of_os_error(int code) noexcept {
  switch (code) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case ECONNRESET: return IoKind::ConnectionReset;
    case EHOSTUNREACH: return IoKind::HostUnreachable;
    case ENETUNREACH: return IoKind::NetworkUnreachable;
    case ECONNABORTED: return IoKind::ConnectionAborted;
    case ENOTCONN: return IoKind::NotConnected;
    case EADDRINUSE: return IoKind::AddrInUse;
    case EADDRNOTAVAIL: return IoKind::AddrNotAvailable;
    case ENETDOWN: return IoKind::NetworkDown;
    case EPIPE: return IoKind::BrokenPipe;
    case EEXIST: return IoKind::AlreadyExists;
    case EAGAIN: return IoKind::WouldBlock;  // EWOULDBLOCK is the same code
    case ENOTDIR: return IoKind::NotADirectory;
    case EISDIR: return IoKind::IsADirectory;
    case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
    case EROFS: return IoKind::ReadOnlyFilesystem;
    case ELOOP: return IoKind::FilesystemLoop;
    case ESTALE: return IoKind::StaleNetworkFileHandle;
    case EINVAL: return IoKind::InvalidInput;
    case ETIMEDOUT: return IoKind::TimedOut;
    case ENOSPC: return IoKind::StorageFull;
    case ESPIPE: return IoKind::NotSeekable;
    case EDQUOT: return IoKind::QuotaExceeded;
    case EFBIG: return IoKind::FileTooLarge;
    case EBUSY: return IoKind::ResourceBusy;
    case ETXTBSY: return IoKind::ExecutableFileBusy;
    case EDEADLK: return IoKind::Deadlock;
    case EXDEV: return IoKind::CrossesDevices;
    case EMLINK: return IoKind::TooManyLinks;
    case ENAMETOOLONG: return IoKind::InvalidFilename;
    case E2BIG: return IoKind::ArgumentListTooLong;
    case EINTR: return IoKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoKind::Unsupported;  // ENOTSUP is the same code
    case ENOMEM: return IoKind::OutOfMemory;
    case EINPROGRESS: return IoKind::InProgress;
    default: return IoKind::Uncategorized;
  }
}

std::string os_error_text(int code) {
  // The description table, not strerror: strerror follows LC_MESSAGES, and
  // the text a user is shown must not depend on the environment.
  std::string text;
  if (const char* description = strerrordesc_np(code); description != nullptr) {
    text = description;
  } else {
    text = "Unknown error ";
    append_decimal(code, text);
  }
  while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) {
    text.pop_back();
  }
  return text;
}

IoFailure IoFailure::os(int code) {
  IoFailure failure;
  failure.form_ = Form::Os;
  failure.kind_ = kind_of_os_error(code);
  failure.code_ = code;
  failure.message_ = os_error_text(code);
  return failure;
}

IoFailure IoFailure::fixed(IoKind kind, std::string_view message) {
  IoFailure failure;
  failure.form_ = Form::Fixed;
  failure.kind_ = kind;
  failure.message_ = message;
  return failure;
}

IoFailure IoFailure::kind_only(IoKind kind) {
  IoFailure failure;
  failure.form_ = Form::KindOnly;
  failure.kind_ = kind;
  return failure;
}

IoFailure IoFailure::custom(IoKind kind, IoFailure carried) {
  IoFailure failure;
  failure.form_ = Form::Custom;
  failure.kind_ = kind;
  failure.carried_ = std::make_shared<const IoFailure>(std::move(carried));
  return failure;
}

std::string io_failure_description(const IoFailure& failure) {
  std::string out;
  append_description(failure, out);
  return out;
}

std::string io_failure_plain_text(const IoFailure& failure) {
  switch (failure.form()) {
    case IoFailure::Form::Os: {
      std::string out = failure.message();
      out += " (os error ";
      append_decimal(failure.code(), out);
      out.push_back(')');
      return out;
    }
    case IoFailure::Form::Fixed:
      return failure.message();
    case IoFailure::Form::Custom:
      // The wrapper adds nothing a reader needs: the carried failure says what went wrong.
      if (failure.carried() != nullptr) return io_failure_plain_text(*failure.carried());
      break;
    case IoFailure::Form::KindOnly:
      break;
  }
  return std::string(kind_name(failure.kind()));
}

std::string io_failure_reason(const IoFailure& failure) {
  if (failure.form() == IoFailure::Form::Os) return failure.message();
  return io_failure_plain_text(failure);
}

}  // namespace talvane
