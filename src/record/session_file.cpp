// Starting a session: the empty log and the session file, both created only
// when they do not exist yet, and durable (file and folder synced) before the
// first action can be recorded.
#include "record/session_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "io/durable_file.hpp"
#include "io/file_read.hpp"
#include "io/interrupted_call.hpp"
#include "io/io_failure_text.hpp"
#include "record/record_error.hpp"
#include "talvane/digest.hpp"
#include "talvane/evidence.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/json.hpp"

namespace talvane {

// The suffix goes on the whole path, "a/run.log" giving "a/run.log.session", so both files share
// one folder; start_session relies on that when it syncs.
std::string session_path_of(std::string_view log_path) { return std::string(log_path) + ".session"; }

// Upper-case digits are refused too. What passes holds no quote or backslash, which lets
// session_text put it into JSON unescaped.
bool is_digest_text(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string detail::utc_timestamp_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  ::gmtime_r(&now.tv_sec, &utc);
  std::array<char, 40> text{};
  // strftime has no fractions of a second, so the milliseconds are appended at the offset it
  // returns, over its terminating null.
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  // Integer division cuts rather than rounds: 7,999,999 ns becomes ".007", so the fraction never
  // reaches 1000.
  const int written = std::snprintf(text.data() + length, text.size() - length, ".%03dZ",
                                    static_cast<int>(now.tv_nsec / 1'000'000));
  return std::string(text.data(), length + static_cast<std::size_t>(written));
}

namespace {

// A chain root no one can guess: the digest text of 32 bytes from the system's random source.
[[nodiscard]] Result<std::string, RecordError> random_chain_root() {
  std::array<char, 32> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked for; each pass requests only what is still
  // unfilled, so no byte of the root stays zero for want of a draw.
  while (filled < bytes.size()) {
    const ssize_t got = detail::retry_interrupted(
        [&]() noexcept { return ::getrandom(bytes.data() + filled, bytes.size() - filled, 0); });
    if (got < 0) return detail::os_error("cannot draw a random chain root", errno);
    filled += static_cast<std::size_t>(got);
  }
  return digest_text(std::string_view(bytes.data(), bytes.size()));
}

// The session file's text: the chain root, and the checkpoint once there is one.
[[nodiscard]] std::string session_text(const detail::Session& session) {
  std::string text = R"({"chain_root":")" + session.chain_root + '"';
  // A log_bytes of 0 stands for no checkpoint: the member is left out, whatever entries says, and
  // read_session gets zeros back for it.
  if (session.checkpoint.log_bytes != 0) {
    text += R"(,"checkpoint":{"entries":)" + std::to_string(session.checkpoint.entries) + R"(,"log_bytes":)" +
            std::to_string(session.checkpoint.log_bytes) + '}';
  }
  if (session.sealed) text += R"(,"sealed":true)";
  return text + "}\n";
}

[[nodiscard]] Result<detail::FileDescriptor, RecordError> create_new(const std::string& path, std::string_view what) {
  // O_EXCL makes the test for an existing file and the creation one step, so two starts on the
  // same path cannot both succeed; it also refuses a symbolic link, even a dangling one.
  detail::FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
  if (file.get() < 0) {
    // Saved first, since building the message strings may change errno.
    const int code = errno;
    if (code == EEXIST) {
      return RecordError{RecordErrorKind::Exists,
                         "the " + std::string(what) + " " + detail::shown(path) + " already exists; a session starts with a new log"};
    }
    return detail::os_error("cannot create the " + std::string(what) + " " + detail::shown(path), code);
  }
  return file;
}

}  // namespace

// The root is settled before any file is created, so a refused one leaves nothing on disk. Then
// the log and the session file are created, the session text is written, and both files and their
// folder are synced; the root is returned only after all of that.
Result<std::string, RecordError> start_session(const std::string& log_path, std::optional<std::string_view> chain_root) {
  std::string root;
  if (chain_root) {
    if (!is_digest_text(*chain_root)) {
      return RecordError{RecordErrorKind::InvalidAction,
                         "a chain root must be 64 lower-case hexadecimal digits, not " + detail::shown(*chain_root)};
    }
    root = std::string(*chain_root);
  } else {
    Result<std::string, RecordError> drawn = random_chain_root();
    if (!drawn) return std::move(drawn.error());
    root = std::move(*drawn);
  }

  const std::string session_path = session_path_of(log_path);
  Result<detail::FileDescriptor, RecordError> log = create_new(log_path, "log");
  if (!log) return std::move(log.error());
  Result<detail::FileDescriptor, RecordError> session = create_new(session_path, "session file");
  // Only the log is removed here: the session file may have existed before this call and belong to
  // another session, so undo, which deletes both, must not run yet.
  if (!session) {
    ::unlink(log_path.c_str());
    return std::move(session.error());
  }

  // Nothing is left behind that would stop the next start once this one failed.
  auto undo = [&](RecordError error) {
    ::unlink(session_path.c_str());
    ::unlink(log_path.c_str());
    return error;
  };
  // With an empty checkpoint and no seal, the text is just {"chain_root":"..."} and a line feed.
  const std::string text = session_text({root, {}});
  if (const std::optional<IoFailure> wrote = write_all(session->get(), text)) {
    return undo(detail::write_error("cannot write the session file " + detail::shown(session_path), *wrote));
  }
  // sync_data gives 0 on success and an error code otherwise, so the branch is entered only on
  // failure.
  if (const int code = detail::sync_data(session->get())) {
    return undo(detail::os_error("cannot sync the session file " + detail::shown(session_path), code));
  }
  if (const int code = detail::sync_data(log->get())) {
    return undo(detail::os_error("cannot sync the log " + detail::shown(log_path), code));
  }
  // Syncing the files does not make their names durable; the folder sync does, and one covers
  // both.
  if (const int code = detail::sync_folder_of(log_path)) {
    return undo(detail::os_error("cannot sync the folder of the log " + detail::shown(log_path), code));
  }
  return root;
}

namespace detail {

// A missing file, an unreadable one and one without a valid root give three different error kinds:
// Missing, Io and Damaged. Checkpoint and seal are optional and fall back to defaults.
Result<Session, RecordError> read_session(const std::string& log_path) {
  const std::string path = session_path_of(log_path);
  Result<FileBytes, IoFailure> text = read_text_file(path);
  if (!text) {
    const IoFailure& failure = text.error();
    if (failure.kind() == IoKind::NotFound) {
      return RecordError{RecordErrorKind::Missing, "missing session file " + shown(path) +
                                                       " (it holds the chain root; 'talvane record start' creates it "
                                                       "with the log)"};
    }
    return RecordError{RecordErrorKind::Io,
                       "cannot read the session file " + shown(path) + ": " + io_failure_plain_text(failure)};
  }
  Result<JsonDocument, JsonError> parsed = parse_json(text->view());
  // Text that does not parse is replaced by an empty value, so it ends in the chain root error
  // below instead of one of its own.
  const JsonValue root = parsed ? parsed->root() : JsonValue();
  Session session;
  session.chain_root = std::string(text_or_empty(member_of(root, "chain_root")));
  if (!is_digest_text(session.chain_root)) {
    return RecordError{RecordErrorKind::Damaged, "the session file " + shown(path) +
                                                     " holds no chain root (64 lower-case hexadecimal digits)"};
  }
  const JsonValue& checkpoint = member_of(root, "checkpoint");
  session.checkpoint.entries = unsigned_or_zero(member_of(checkpoint, "entries"));
  session.checkpoint.log_bytes = unsigned_or_zero(member_of(checkpoint, "log_bytes"));
  const JsonValue& sealed = member_of(root, "sealed");
  // Only the JSON boolean true counts; a missing member, a number or the string "true" reads as
  // not sealed.
  session.sealed = sealed.is_boolean() && sealed.as_boolean();
  return session;
}

// The whole file is replaced by what the given session holds, so a caller changing one field must
// start from read_session's result, as seal_session does; a fresh Session would drop the
// checkpoint.
std::optional<RecordError> write_session(const std::string& log_path, const Session& session) {
  const std::string path = session_path_of(log_path);
  if (const std::optional<ReplaceFailure> failed = replace_file(path, session_text(session))) {
    return replace_error("session file", path, *failed);
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace talvane
