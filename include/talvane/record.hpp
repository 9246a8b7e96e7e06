// Recording evidence that the verifier accepts, without losing an acknowledged action.
//
// A recording session is an action log `L` and beside it the session file
// `L.session`, which holds the chain root (and, after a recorder's clean close,
// where the log ended then, so the next one need not count its entries). A
// Recorder appends one entry per action: the action's members with defaults
// filled in, written as canonical text with its chain link as the `hash`
// member, one line per entry. Every link
// is computed from the entry as it reads back from the exact text written,
// never from values held in memory: a double's canonical text does not always
// read back as the same double, and the verifier only ever sees the text.
// Entries are reported once they are durable (after fdatasync), never before.
// Sealing walks the whole log as the verifier reads it and writes the manifest
// atomically.
//
// Recording does not make evidence trustworthy by itself: whoever can write the
// files can record anything. VERIFIED means the three files agree; signing the
// manifest is what ties them to their maker.
//
// Example:
//   auto root = talvane::start_session("actions.jsonl");  // the empty log and its random chain root
//   {
//     auto recorder = talvane::Recorder::open("actions.jsonl", {}, [](std::span<const talvane::RecordedEntry> durable) {
//       for (const talvane::RecordedEntry& entry : durable) acknowledge(entry.id, entry.link);
//     });
//     auto entry = recorder->append(R"({"station":"ink","action_type":"stroke","params":{"w":2.5}})");
//     if (!entry) return fail(entry.error().message);                   // nothing was written for it
//     if (auto failed = recorder->sync()) return fail(failed->message);  // durable and acknowledged
//   }  // closed: the log's lock is released
//   auto sealed = talvane::seal_session({.log = "actions.jsonl", .asset = "sprite.png",
//       .manifest = "provenance.json", .tool_name = "Talvane Studio", .tool_version = "2.4.1",
//       .ai_in_creation_path = false});
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "talvane/checks.hpp"
#include "talvane/json.hpp"
#include "talvane/result.hpp"
#include "talvane/signature.hpp"

namespace talvane {

/// What kind of thing stopped a recording step.
enum class RecordErrorKind : std::uint8_t {
  InvalidAction,  ///< the action is not one the recorder can write (nothing was written for it)
  Exists,         ///< a file that must be new already exists
  Missing,        ///< a file that must exist does not (the log, its session file, the asset)
  Locked,         ///< another process is recording into or sealing the log
  Damaged,        ///< the log or session file holds something the recorder will not build on
  Io,             ///< the operating system failed a read, write or sync
  NotVerified,    ///< the log does not verify, or the written evidence would not
  Sealed,         ///< the session was sealed; more actions need it reopened explicitly
};

/// Why a recording step failed, as one line for a person.
struct RecordError {
  /// What went wrong, for callers that act on it.
  RecordErrorKind kind = RecordErrorKind::Io;
  std::string message;  ///< texts from files or input appear with visible escapes
};

/// When appended entries are made durable.
enum class SyncMode : std::uint8_t {
  Each,   ///< fdatasync after every entry
  Batch,  ///< fdatasync after at most `batch_entries` entries or `batch_delay`
};

/// The session file beside a log: `log_path` + ".session".
[[nodiscard]] std::string session_path_of(std::string_view log_path);

/// True for a digest text: exactly 64 characters of "0123456789abcdef".
[[nodiscard]] bool is_digest_text(std::string_view text) noexcept;

/// Creates the empty log (refused when it exists) and its session file holding
/// `chain_root` (a digest text), or a root drawn from the system's random source;
/// both are durable when this returns. Gives the chain root.
[[nodiscard]] Result<std::string, RecordError> start_session(const std::string& log_path,
                                                            std::optional<std::string_view> chain_root = {});

/// One entry line made from an action, ready to append.
struct EntryLine {
  std::string text;  ///< the entry's canonical text with its `hash`, and a line feed
  std::string id;    ///< the entry's id
  std::string link;  ///< its chain link, also its `hash` member
};

/// Builds the entry for `action` (a JSON object with `station` and `action_type`
/// texts; `params` defaults to {}, `id` to "act-" and `index` in 8 digits,
/// `timestamp` to `now`; other members kept; no `hash` of its own) following
/// `previous_link`. The link is computed from the entry as its text reads back,
/// and the finished line is read back once more and checked to carry its own
/// link, so the line verifies exactly as written.
[[nodiscard]] Result<EntryLine, RecordError> make_entry_line(std::string_view previous_link, const JsonValue& action,
                                                             std::uint64_t index, std::string_view now);

/// How a Recorder makes entries durable.
struct RecorderOptions {
  /// Each entry synced on its own, or batches of them.
  SyncMode sync = SyncMode::Batch;
  std::size_t batch_entries = 1000;          ///< a batch closes at this many entries
  std::chrono::milliseconds batch_delay{50};  ///< or when its first entry has waited this long
  /// Opens a sealed session for more actions (otherwise refused): its manifest
  /// stops declaring the log with the first one, and the session must be
  /// sealed again. The sealed mark is cleared before that action is written.
  bool reopen_sealed = false;
};

/// An entry's id and chain link.
struct RecordedEntry {
  /// The entry's id.
  std::string id;
  /// The entry's chain link (its `hash` member).
  std::string link;
};

/// Called with entries, in log order, right after they became durable; on the
/// recorder's own syncing thread, never for an entry that is not durable.
using DurableCallback = std::function<void(std::span<const RecordedEntry>)>;

/// Appends actions to a started log, holding an exclusive lock on it while open.
///
/// Entries are written and synced by a thread of the recorder, so building the
/// next entries goes on while the disk syncs the last batch. A closed batch is
/// written with one write call; batches that closed while the disk was busy go
/// down together with the next fdatasync.
class Recorder {
 public:
  /// Opens a started log: takes its lock (refused at once when another process
  /// holds it), cuts off an unfinished last line (a crash's torn write, never
  /// acknowledged) and continues from the last entry's link, reading only the
  /// tail of the log. Any other damage at the end of the log is refused, and
  /// so is a line without its line feed that the session's checkpoint shows
  /// was acknowledged. A sealed session is refused unless `reopen_sealed`.
  [[nodiscard]] static Result<Recorder, RecordError> open(const std::string& log_path, RecorderOptions options = {},
                                                          DurableCallback on_durable = {});

  Recorder(Recorder&&) noexcept;
  Recorder& operator=(Recorder&&) noexcept;
  /// Closes the log once every entry appended is written and synced.
  ~Recorder();

  /// Whether the session was sealed when opened (and reopened, as asked).
  [[nodiscard]] bool reopened_sealed() const noexcept;
  /// Bytes of an unfinished last line cut off when the log was opened; 0 when none.
  [[nodiscard]] std::uint64_t torn_bytes_removed() const noexcept;
  /// The link the next entry will follow: the last entry's link, or the chain root.
  [[nodiscard]] std::string_view last_link() const noexcept;

  /// Adds an action given as one JSON text; gives the new entry's id and link,
  /// which is durable once the callback reports it (at once under SyncMode::Each).
  /// An invalid action is refused and changes nothing; after a failed write or
  /// sync every call gives that failure.
  [[nodiscard]] Result<RecordedEntry, RecordError> append(std::string_view action_text);
  /// The same for an action already parsed.
  [[nodiscard]] Result<RecordedEntry, RecordError> append(const JsonValue& action);

  /// Closes the waiting batch when its delay is over, without waiting for the disk.
  [[nodiscard]] std::optional<RecordError> sync_due();
  /// Makes every entry appended so far durable and reported, waiting for it.
  [[nodiscard]] std::optional<RecordError> sync();

  /// How long until the waiting batch is due; nullopt when no entry waits.
  [[nodiscard]] std::optional<std::chrono::milliseconds> time_until_sync_due() const;

 private:
  struct State;
  explicit Recorder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// How a seal signs the manifest it writes, with `ssh-keygen -Y sign`.
struct SealSigning {
  /// The key as `ssh-keygen -Y sign -f` takes it: a private key file (its
  /// passphrase asked on the terminal), or a public key file whose private
  /// half an agent or a hardware key holds.
  std::string key;
  /// The namespace the signature is made in; checkers must ask for the same.
  std::string namespace_name{kEvidenceNamespace};
};

/// What sealing needs: the session's log, the asset, where the manifest goes and the tool.
struct SealRequest {
  /// The session's action log.
  std::string log;
  /// The asset the manifest declares.
  std::string asset;
  /// Where the manifest is written.
  std::string manifest;
  /// The tool that made the asset, as the manifest names it.
  std::string tool_name;
  /// The tool's version.
  std::string tool_version;
  /// Whether an AI tool took part in making the asset.
  bool ai_in_creation_path = true;
  /// The declared duration; by default the seconds from the first to the last
  /// entry's timestamp when both have the default form and name real instants
  /// (read as the work profile reads them), else 0.
  std::optional<std::uint64_t> duration_seconds{};
  bool replace_manifest = false;  ///< an existing manifest (and its signature) is replaced only when set
  /// Signs the manifest into its path and ".sig" (talvane/signature.hpp reads it).
  std::optional<SealSigning> sign{};
};

/// What a seal declared.
struct Sealed {
  /// What the written manifest declares.
  ManifestClaims claims;
  std::uint64_t torn_bytes_removed = 0;  ///< an unfinished last line cut off first
  /// When signed: the signature's path and its check (key type and fingerprint).
  std::string signature_path;
  std::optional<SignatureCheck> signature;
};

/// Walks the whole log from the session's chain root and, when it verifies,
/// writes the manifest atomically (temporary file, fsync, rename, fsync of the
/// folder). The written manifest is verified with the log and the asset before
/// it replaces anything. A log that does not verify is refused, naming the line.
/// The session is then marked sealed: a Recorder adds to it only when reopened.
///
/// With `sign`, ssh-keygen (found on PATH, run without a shell) signs the
/// temporary manifest, the signature is checked with the key's public half,
/// and only then are the signature and then the manifest put in place, each
/// durably: a signing that fails leaves no new manifest and no new signature.
/// Should the manifest then fail to take its name, the new signature is
/// removed again, so that a signature never stands beside a manifest it does
/// not sign.
[[nodiscard]] Result<Sealed, RecordError> seal_session(const SealRequest& request);

}  // namespace talvane
