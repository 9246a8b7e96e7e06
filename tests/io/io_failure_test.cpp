/*
 * Pins down how an IoFailure is classed and put into words. Failures are built in four forms, from
 * an errno, a fixed text, a bare kind or another failure wrapped in a kind, and then written in
 * two ways: a structured description that names the fields and escapes its texts, and a plain text
 * for reading. Errno values are mapped to kinds, and kinds to names, so the tables here cover each
 * step of that path separately. The expected codes and messages are those of Linux with glibc and
 * its untranslated texts. The tests share no state and can run in any order.
 */
#include "io/io_failure_text.hpp"
#include "talvane/io_failure.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using talvane::IoFailure;
using talvane::IoKind;

// The form decides the layout: Os shows code, kind and message, Fixed is written as "Error" with
// kind and message, and KindOnly has just the kind in brackets. Custom writes its inner failure by
// the same rules, so wrapping nests to any depth tried here.
TEST(IoFailureDescription, EachFormIsWrittenWithItsFieldsInOrder) {
  struct Case {
    const char* name;
    IoFailure failure;
    const char* description;
  };
  // An errno unknown to the system still gets a full description: 4242 becomes Uncategorized with
  // the text "Unknown error 4242".
  const Case cases[] = {
      {"missing file", IoFailure::os(ENOENT),
       R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })"},
      {"directory read as a file", IoFailure::os(EISDIR),
       R"(Os { code: 21, kind: IsADirectory, message: "Is a directory" })"},
      {"code the system has no text for", IoFailure::os(4242),
       R"(Os { code: 4242, kind: Uncategorized, message: "Unknown error 4242" })"},
      {"text that is not UTF-8", IoFailure::fixed(IoKind::InvalidData, "stream did not contain valid UTF-8"),
       R"(Error { kind: InvalidData, message: "stream did not contain valid UTF-8" })"},
      {"no room for the content", IoFailure::kind_only(IoKind::OutOfMemory), "Kind(OutOfMemory)"},
      {"wrapped system error", IoFailure::custom(IoKind::Other, IoFailure::os(EACCES)),
       R"(Custom { kind: Other, error: Os { code: 13, kind: PermissionDenied, message: "Permission denied" } })"},
      {"wrapped twice",
       IoFailure::custom(IoKind::Uncategorized,
                         IoFailure::custom(IoKind::InvalidData, IoFailure::kind_only(IoKind::UnexpectedEof))),
       "Custom { kind: Uncategorized, error: Custom { kind: InvalidData, error: Kind(UnexpectedEof) } }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(talvane::io_failure_description(c.failure), c.description);
  }
}

TEST(IoFailureDescription, QuotedTextsSpellOutWhatCouldHide) {
  struct Case {
    const char* name;
    std::string text;
    std::string quoted;  // between the quotes
  };
  const std::vector<Case> cases = {
      {"quote and backslash", R"(say "hi" \ now)", R"(say \"hi\" \\ now)"},
      {"single quote stays", "it's", "it's"},
      {"tab, CR, LF", "a\tb\rc\n", R"(a\tb\rc\n)"},
      {"NUL", std::string("a\0b", 3), R"(a\0b)"},
      {"other C0 controls and DEL", "\x01\x1b\x1f\x7f", R"(\u{1}\u{1b}\u{1f}\u{7f})"},
      {"C1 control", "x\xC2\x85y", R"(x\u{85}y)"},
      {"space and ASCII punctuation", " ~!{}", " ~!{}"},
      {"combining acute after a letter", "e\xCC\x81", R"(e\u{301})"},
      {"combining mark for symbols", "\xE2\x83\x97", R"(\u{20d7})"},
      {"zero width non-joiner", "a\xE2\x80\x8C" "b", R"(a\u{200c}b)"},
      {"variation selector", "\xE2\x9D\xA4\xEF\xB8\x8F", "\xE2\x9D\xA4" R"(\u{fe0f})"},
      {"tag character", "\xF3\xA0\x81\x81", R"(\u{e0041})"},
      {"printable non-ASCII", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80"},
      {"malformed bytes become U+FFFD", "a\xFF" "b\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes through a fixed failure because its text is free to choose, and adds the surrounding
    // quotes here so the table lists only what stands between them.
    EXPECT_EQ(talvane::io_failure_description(IoFailure::fixed(IoKind::Other, c.text)),
              "Error { kind: Other, message: \"" + c.quoted + "\" }");
  }
}

TEST(IoFailureKinds, OsErrorCodesAreClassed) {
  struct Case {
    int code;
    IoKind kind;
  };
  // The mapping is many to one: EACCES and EPERM share PermissionDenied, ENOSYS and EOPNOTSUPP
  // share Unsupported. Codes without a kind of their own, such as EIO, and values that are no
  // error at all, such as 0 and -1, must come out as Uncategorized.
  const Case cases[] = {
      {ENOENT, IoKind::NotFound},
      {EACCES, IoKind::PermissionDenied},
      {EPERM, IoKind::PermissionDenied},
      {ENOMEM, IoKind::OutOfMemory},
      {EPIPE, IoKind::BrokenPipe},
      {EISDIR, IoKind::IsADirectory},
      {ENOTDIR, IoKind::NotADirectory},
      {ELOOP, IoKind::FilesystemLoop},
      {ENAMETOOLONG, IoKind::InvalidFilename},
      {EROFS, IoKind::ReadOnlyFilesystem},
      {ENOSPC, IoKind::StorageFull},
      {EFBIG, IoKind::FileTooLarge},
      {EINTR, IoKind::Interrupted},
      {EINVAL, IoKind::InvalidInput},
      {EEXIST, IoKind::AlreadyExists},
      {EAGAIN, IoKind::WouldBlock},
      {ENOTEMPTY, IoKind::DirectoryNotEmpty},
      {ESTALE, IoKind::StaleNetworkFileHandle},
      {ETIMEDOUT, IoKind::TimedOut},
      {ESPIPE, IoKind::NotSeekable},
      {EDQUOT, IoKind::QuotaExceeded},
      {EBUSY, IoKind::ResourceBusy},
      {ETXTBSY, IoKind::ExecutableFileBusy},
      {EDEADLK, IoKind::Deadlock},
      {EXDEV, IoKind::CrossesDevices},
      {EMLINK, IoKind::TooManyLinks},
      {E2BIG, IoKind::ArgumentListTooLong},
      {ENOSYS, IoKind::Unsupported},
      {EOPNOTSUPP, IoKind::Unsupported},
      {EINPROGRESS, IoKind::InProgress},
      {ECONNREFUSED, IoKind::ConnectionRefused},
      {ECONNRESET, IoKind::ConnectionReset},
      {EHOSTUNREACH, IoKind::HostUnreachable},
      {ENETUNREACH, IoKind::NetworkUnreachable},
      {ECONNABORTED, IoKind::ConnectionAborted},
      {ENOTCONN, IoKind::NotConnected},
      {EADDRINUSE, IoKind::AddrInUse},
      {EADDRNOTAVAIL, IoKind::AddrNotAvailable},
      {ENETDOWN, IoKind::NetworkDown},
      {EIO, IoKind::Uncategorized},
      {ENXIO, IoKind::Uncategorized},
      {0, IoKind::Uncategorized},
      {-1, IoKind::Uncategorized},
      {99999, IoKind::Uncategorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code);
    // Compares names instead of enumerators so that a mismatch prints readable words.
    EXPECT_EQ(talvane::kind_name(talvane::kind_of_os_error(c.code)), talvane::kind_name(c.kind));
    // A failure built from an errno has to class it in the same way as the free function does.
    EXPECT_EQ(IoFailure::os(c.code).kind(), c.kind);
  }
}

// Each kind is shown by the bare name of its enumerator; a row per kind, so a
// reordered enumeration or a misspelt name shows up by name.
TEST(IoFailureKinds, EveryKindHasItsName) {
  const std::pair<IoKind, std::string_view> kinds[] = {
      {IoKind::NotFound, "NotFound"},
      {IoKind::PermissionDenied, "PermissionDenied"},
      {IoKind::ConnectionRefused, "ConnectionRefused"},
      {IoKind::ConnectionReset, "ConnectionReset"},
      {IoKind::HostUnreachable, "HostUnreachable"},
      {IoKind::NetworkUnreachable, "NetworkUnreachable"},
      {IoKind::ConnectionAborted, "ConnectionAborted"},
      {IoKind::NotConnected, "NotConnected"},
      {IoKind::AddrInUse, "AddrInUse"},
      {IoKind::AddrNotAvailable, "AddrNotAvailable"},
      {IoKind::NetworkDown, "NetworkDown"},
      {IoKind::BrokenPipe, "BrokenPipe"},
      {IoKind::AlreadyExists, "AlreadyExists"},
      {IoKind::WouldBlock, "WouldBlock"},
      {IoKind::NotADirectory, "NotADirectory"},
      {IoKind::IsADirectory, "IsADirectory"},
      {IoKind::DirectoryNotEmpty, "DirectoryNotEmpty"},
      {IoKind::ReadOnlyFilesystem, "ReadOnlyFilesystem"},
      {IoKind::FilesystemLoop, "FilesystemLoop"},
      {IoKind::StaleNetworkFileHandle, "StaleNetworkFileHandle"},
      {IoKind::InvalidInput, "InvalidInput"},
      {IoKind::InvalidData, "InvalidData"},
      {IoKind::TimedOut, "TimedOut"},
      {IoKind::WriteZero, "WriteZero"},
      {IoKind::StorageFull, "StorageFull"},
      {IoKind::NotSeekable, "NotSeekable"},
      {IoKind::QuotaExceeded, "QuotaExceeded"},
      {IoKind::FileTooLarge, "FileTooLarge"},
      {IoKind::ResourceBusy, "ResourceBusy"},
      {IoKind::ExecutableFileBusy, "ExecutableFileBusy"},
      {IoKind::Deadlock, "Deadlock"},
      {IoKind::CrossesDevices, "CrossesDevices"},
      {IoKind::TooManyLinks, "TooManyLinks"},
      {IoKind::InvalidFilename, "InvalidFilename"},
      {IoKind::ArgumentListTooLong, "ArgumentListTooLong"},
      {IoKind::Interrupted, "Interrupted"},
      {IoKind::Unsupported, "Unsupported"},
      {IoKind::UnexpectedEof, "UnexpectedEof"},
      {IoKind::OutOfMemory, "OutOfMemory"},
      {IoKind::InProgress, "InProgress"},
      {IoKind::Other, "Other"},
      {IoKind::Uncategorized, "Uncategorized"},
  };
  // Guards the table's completeness: with 42 rows, Uncategorized must have the value 41. This
  // relies on the enumerators counting up from zero with Uncategorized last. A new kind placed
  // before it needs a row here, whereas one placed after it would go unnoticed by this count.
  ASSERT_EQ(std::size(kinds), static_cast<std::size_t>(IoKind::Uncategorized) + 1);
  for (const auto& [kind, name] : kinds) EXPECT_EQ(talvane::kind_name(kind), name);
}

// The plain text appends "(os error N)" to system errors only. A wrapped failure shows just the
// inner one, so the outer kind is dropped: Other around EPIPE reads exactly like EPIPE alone.
TEST(IoFailurePlainText, SystemErrorsCarryTheirCodeAndFixedTextsStandAlone) {
  struct Case {
    const char* name;
    IoFailure failure;
    const char* text;
  };
  // The quotes in "failed \"whole\" write" belong to the C++ literal's escaping; the output holds
  // bare quotation marks, where the structured description would put a backslash before each.
  const Case cases[] = {
      {"device full", IoFailure::os(ENOSPC), "No space left on device (os error 28)"},
      {"pipe reader gone", IoFailure::os(EPIPE), "Broken pipe (os error 32)"},
      {"unknown code", IoFailure::os(4242), "Unknown error 4242 (os error 4242)"},
      {"fixed text, not quoted or escaped", IoFailure::fixed(IoKind::WriteZero, "failed \"whole\" write"),
       "failed \"whole\" write"},
      {"wrapped failure shows what it carries", IoFailure::custom(IoKind::Other, IoFailure::os(EPIPE)),
       "Broken pipe (os error 32)"},
      {"kind alone", IoFailure::kind_only(IoKind::OutOfMemory), "OutOfMemory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(talvane::io_failure_plain_text(c.failure), c.text);
  }
}

TEST(IoFailureText, SystemTextsHaveNoTrailingWhiteSpace) {
  // The range takes in 0, Linux's assigned error numbers and a few beyond them, so texts for
  // unknown codes are checked too.
  for (int code = 0; code < 140; ++code) {
    const std::string text = talvane::os_error_text(code);
    SCOPED_TRACE(::testing::Message() << "code " << code << ": " << text);
    // Has to stop the test when it fails, because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), ' ');
    EXPECT_NE(text.back(), '\n');
    // The message of an Os failure is the bare system text; the code suffix is added only when the
    // plain text is written.
    EXPECT_EQ(IoFailure::os(code).message(), text);
  }
}

}  // namespace
