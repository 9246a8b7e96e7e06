// What the review service keeps, behind one interface: the tokens that may
// call it, the sessions of people signed in through the web view, and every
// set received with its files' digests and its verification results.
//
// The files themselves are objects on disk (store/object_store.hpp); a set's
// row names them by their SHA-256. A row is committed only after its objects
// are durable, and the service answers only after the row is committed, so
// whatever was acknowledged survives a crash.
//
// Each database is one implementation of Store (SQLite: store/sqlite_store.hpp;
// PostgreSQL, shared by several instances: store/postgres_store.hpp).
// Implementations are safe to call from many threads at once. A call that
// cannot reach its database returns StoreError{Unavailable}, which the service
// answers with 503; no call throws for a database fault.
//
// Example:
//   std::unique_ptr<Store> store = open_sqlite_store("/var/lib/talvane/talvane.db").value();
//   std::optional<TokenRecord> caller = store->find_token(sha256_of_presented_token).value();
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talvane/result.hpp"

namespace talvane::store {

/// What a token may do: submit sets and read its own, or also read every set
/// and verify sets again.
enum class Role : std::uint8_t { Submit, Review };

/// "submit" or "review".
[[nodiscard]] const char* role_name(Role role) noexcept;
/// The role named `name`, or nothing.
[[nodiscard]] std::optional<Role> role_named(std::string_view name) noexcept;

/// `text` as every store can keep it: well-formed UTF-8 without NUL. A byte
/// that is not part of a character, and NUL, become U+FFFD. The texts a
/// client chose (a file's name) and those the evidence declares (stations)
/// are kept so; they are shown, never used.
[[nodiscard]] std::string storable_text(std::string_view text);

/// Why a store call failed.
struct StoreError {
  enum class Kind : std::uint8_t {
    Unavailable,  ///< the database cannot be reached or is busy past its wait; try again later
    Conflict,     ///< a unique name is taken (a token's name)
    Full,         ///< the disk holding the database is full
    BadQuery,     ///< a listing's cursor or time is malformed (the caller's mistake: 400)
    Failed,       ///< anything else; the message says what
  };
  Kind kind = Kind::Failed;
  std::string message;
};

/// A SHA-256 digest, raw: what is kept of every token and session id.
using SecretDigest = std::string;  // 32 bytes

/// A token as kept: never the token itself.
struct TokenRecord {
  std::string name;
  Role role = Role::Submit;
  std::string created;  ///< RFC 3339 UTC, e.g. "2026-12-18T09:30:00Z"
};

/// One stored file of a set.
struct StoredFile {
  std::string sha256;  ///< 64 lowercase hex digits: the object's name
  std::uint64_t bytes = 0;
  std::string name;  ///< as the client sent it, for display only
};

/// The files of a set: three always, the signature when one was given.
struct SetFiles {
  StoredFile manifest;
  StoredFile log;
  StoredFile asset;
  std::optional<StoredFile> signature;
};

/// One verification of a set's files, as the service wrote it.
struct VerificationRecord {
  std::string at;       ///< RFC 3339 UTC
  std::string verdict;  ///< "verified", "failed" or "unreadable"
  /// The members `talvane inspect --json` writes for the set after its three
  /// paths, as the text of a JSON object: `{"verdict":...}`.
  std::string findings_json;
  /// The set's page (the same writer as `inspect --html`).
  std::string page_html;
  /// The principals of a valid signature, for the signer filter; empty otherwise.
  std::vector<std::string> signers;
  std::uint64_t entries = 0;  ///< log entries read; 0 for an unreadable set
  std::string stations;       ///< the declared stations, joined by ", ", for the list
};

/// A set as the list and the set's JSON show it.
struct SetRecord {
  std::string id;  ///< random, URL-safe
  std::string received;
  std::string submitted_by;  ///< the token's name
  SetFiles files;
  std::string identity;  ///< the identity part as sent; empty when none
  VerificationRecord first;  ///< the verification at upload
  /// The latest verification asked for since (POST .../verify); the set's
  /// verdict is this one's when present.
  std::optional<VerificationRecord> latest;
};

/// A new set to keep: its objects are already durable.
struct NewSet {
  SetRecord set;
  /// With a key, a second NewSet of the same token and key is not kept: the
  /// first set is given back instead.
  std::optional<std::string> idempotency_key;
};

/// What to list, newest first.
struct SetQuery {
  std::optional<std::string> verdict;       ///< the set's current verdict
  std::optional<std::string> signer;        ///< a principal of its current valid signature
  std::optional<std::string> since;         ///< received at or after (RFC 3339 UTC)
  std::optional<std::string> submitted_by;  ///< only this token's sets (a submit token)
  std::size_t limit = 100;
  /// Continue after the set this cursor came from (SetPage::next).
  std::optional<std::string> after;
};

/// One page of a listing.
struct SetPage {
  std::vector<SetRecord> sets;
  /// The cursor for the next page, or nothing at the end. It names the last
  /// set given, so sets arriving meanwhile never shift a later page.
  std::optional<std::string> next;
};

/// A web-view session as kept: the id itself is only with the browser.
struct SessionRecord {
  std::string token_name;
  Role role = Role::Submit;
  std::string csrf_token;   ///< given in every form that changes anything
  std::int64_t expires = 0;  ///< Unix seconds
};

/// The service's storage. Every call is one transaction.
class Store {
 public:
  virtual ~Store() = default;

  // Tokens. `digest` is the SHA-256 of the token; the token is never kept.
  /// Keeps a new token, created now; Conflict when the name is taken.
  [[nodiscard]] virtual Result<TokenRecord, StoreError> add_token(const std::string& name, Role role,
                                                                  const SecretDigest& digest) = 0;
  /// Every token, by name.
  [[nodiscard]] virtual Result<std::vector<TokenRecord>, StoreError> list_tokens() = 0;
  /// Removes the token and ends its sessions; false when no token has the name.
  [[nodiscard]] virtual Result<bool, StoreError> revoke_token(const std::string& name) = 0;
  /// The token whose digest is `digest`, or nothing.
  [[nodiscard]] virtual Result<std::optional<TokenRecord>, StoreError> find_token(const SecretDigest& digest) = 0;

  // Sessions of the web view, keyed by the SHA-256 of the session id.
  /// Keeps the session; false when its token no longer exists (revoked meanwhile).
  [[nodiscard]] virtual Result<bool, StoreError> add_session(const SecretDigest& digest,
                                                             const SessionRecord& session) = 0;
  /// The session, when it exists, has not expired at `now` and its token is not revoked.
  [[nodiscard]] virtual Result<std::optional<SessionRecord>, StoreError> find_session(const SecretDigest& digest,
                                                                                      std::int64_t now) = 0;
  /// Ends the session; false when there was none.
  [[nodiscard]] virtual Result<bool, StoreError> end_session(const SecretDigest& digest) = 0;

  // Sets.
  /// Keeps the set; or, when its token already kept a set under the same
  /// idempotency key, keeps nothing and gives that set. The set given back
  /// and whether it is the one passed in (true) or an earlier one (false).
  [[nodiscard]] virtual Result<std::pair<SetRecord, bool>, StoreError> add_set(const NewSet& set) = 0;
  /// The set kept under `token_name` and `key`, or nothing.
  [[nodiscard]] virtual Result<std::optional<SetRecord>, StoreError> find_idempotent(const std::string& token_name,
                                                                                   const std::string& key) = 0;
  /// The set with the id `id`, or nothing.
  [[nodiscard]] virtual Result<std::optional<SetRecord>, StoreError> find_set(const std::string& id) = 0;
  /// Records a new verification of set `id` as its latest; false when no such set.
  [[nodiscard]] virtual Result<bool, StoreError> add_verification(const std::string& id,
                                                                  const VerificationRecord& verification) = 0;
  /// One page of the sets the query selects, newest first. The sets come
  /// without their pages (page_html empty: find_set gives them), so a page of
  /// a thousand sets stays small. A malformed cursor or time is BadQuery.
  [[nodiscard]] virtual Result<SetPage, StoreError> list_sets(const SetQuery& query) = 0;
  /// How many sets have each current verdict, for the metrics: verified, failed, unreadable.
  [[nodiscard]] virtual Result<std::vector<std::pair<std::string, std::uint64_t>>, StoreError> count_by_verdict() = 0;
  /// The SHA-256 of every object some set names (the start-up sweep keeps only those).
  [[nodiscard]] virtual Result<std::vector<std::string>, StoreError> named_objects() = 0;
  /// Those of `digests` that some set names now. The sweep asks this again for
  /// the few objects it is about to remove, after it holds them, so a set kept
  /// meanwhile (by another instance sharing the objects) is seen.
  [[nodiscard]] virtual Result<std::vector<std::string>, StoreError> named_among(
      const std::vector<std::string>& digests) = 0;

  /// Whether the database answers (for /healthz).
  [[nodiscard]] virtual bool reachable() = 0;
};

}  // namespace talvane::store
