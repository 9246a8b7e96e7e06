/*
 * Maps sets, their verifications, signers and idempotency keys between the C++ records and the
 * SQLite tables. Writes go parent first: the sets row gives the seq, write_verification hangs
 * verification n and its signers on it, and an idempotency row may point to it. Reads go the same
 * way, with read_set_row taking the fixed columns and read_verifications filling in the rest. No
 * function here begins or commits a transaction, so a write of several statements is
 * all-or-nothing only inside one the caller holds. Statements are borrowed in short blocks so that
 * they are reset before the next step.
 */
#include "store/sqlite_set_rows.hpp"

#include <cstddef>
#include <string_view>
#include <vector>

#include "store/set_query_checks.hpp"

namespace talvane::store {

namespace {

// The columns of `sets` that make a SetRecord, in the order read_set_row reads them.
#define TALVANE_SET_COLUMNS                                                                                     \
  "seq, id, received, submitted_by, identity, manifest_sha256, manifest_bytes, manifest_name, log_sha256, "     \
  "log_bytes, log_name, asset_sha256, asset_bytes, asset_name, signature_sha256, signature_bytes, "             \
  "signature_name, current"

// A set's row as read, before its verifications are.
struct SetRow {
  // The key that child rows refer to and that a listing's cursor is made from.
  std::int64_t seq = 0;
  // The n of the set's current verification; 0 means the one made at upload.
  std::int64_t current = 0;
  SetRecord set;
};

[[nodiscard]] StoreError failed(std::string message) { return StoreError{StoreError::Kind::Failed, std::move(message)}; }

// A file takes three neighbouring columns: hash, size, name. With `first` = 5 these are columns 5,
// 6 and 7.
[[nodiscard]] StoredFile read_file_columns(const StatementUse& row, int first) {
  return StoredFile{row.text(first), static_cast<std::uint64_t>(row.integer(first + 1)), row.text(first + 2)};
}

// The indexes follow the order of TALVANE_SET_COLUMNS, counted from 0. A column added in the
// middle of that list shifts each number after it here.
[[nodiscard]] SetRow read_set_row(const StatementUse& row) {
  SetRow read;
  read.seq = row.integer(0);
  read.set.id = row.text(1);
  read.set.received = row.text(2);
  read.set.submitted_by = row.text(3);
  read.set.identity = row.text(4);
  read.set.files.manifest = read_file_columns(row, 5);
  read.set.files.log = read_file_columns(row, 8);
  read.set.files.asset = read_file_columns(row, 11);
  // The hash column stands for all three signature columns; when it is NULL the set has no
  // signature and the optional stays empty.
  if (!row.is_null(14)) read.set.files.signature = read_file_columns(row, 14);
  read.current = row.integer(17);
  return read;
}

// Binds the same three values read_file_columns reads, in the same order, but parameters count
// from 1 where columns count from 0.
void bind_file(StatementUse& statement, int first, const StoredFile& file) {
  statement.bind_text(first, file.sha256);
  statement.bind_int(first + 1, static_cast<std::int64_t>(file.bytes));
  statement.bind_text(first + 2, file.name);
}

// Reads the principals of verification `n` of set `seq` into `signers`.
[[nodiscard]] std::optional<StoreError> read_signers(SqliteConnection& connection, std::int64_t seq, std::int64_t n,
                                                     std::vector<std::string>& signers) {
  // Sorting by principal gives a stable order that need not be the order the signers were written
  // in. Names are appended, so the caller passes an empty vector.
  Result<StatementUse, StoreError> select =
      connection.use("SELECT principal FROM set_signers WHERE set_seq = ?1 AND n = ?2 ORDER BY principal");
  if (!select) return std::move(select.error());
  select->bind_int(1, seq);
  select->bind_int(2, n);
  for (;;) {
    Result<bool, StoreError> row = select->step();
    if (!row) return std::move(row.error());
    if (!*row) return std::nullopt;
    signers.push_back(select->text(0));
  }
}

// Fills the first and, when there is one, the current later verification of `row`.
[[nodiscard]] std::optional<StoreError> read_verifications(SqliteConnection& connection, SetRow& row,
                                                           bool with_pages) {
  // Without pages, the page column is left out of the read: a listing of a
  // thousand sets would otherwise carry a thousand pages.
  Result<StatementUse, StoreError> select = connection.use(
      with_pages ? "SELECT n, at, verdict, findings_json, page_html, entries, stations FROM verifications "
                   "WHERE set_seq = ?1 AND (n = 0 OR n = ?2)"
                 : "SELECT n, at, verdict, findings_json, '', entries, stations FROM verifications "
                   "WHERE set_seq = ?1 AND (n = 0 OR n = ?2)");
  if (!select) return std::move(select.error());
  select->bind_int(1, row.seq);
  // When current is 0 both conditions match the same row, so one verification comes back and
  // `latest` stays empty.
  select->bind_int(2, row.current);
  bool first_found = false;
  for (;;) {
    Result<bool, StoreError> stepped = select->step();
    if (!stepped) return std::move(stepped.error());
    if (!*stepped) break;
    const std::int64_t n = select->integer(0);
    // n = 0 fills `first`, and any other n creates `latest`. The primary key (set_seq, n) allows
    // one row for each, so neither is overwritten.
    VerificationRecord& verification = n == 0 ? row.set.first : row.set.latest.emplace();
    first_found = first_found || n == 0;
    verification.at = select->text(1);
    verification.verdict = select->text(2);
    verification.findings_json = select->text(3);
    // The statement without pages puts a literal in this position, so the same column numbers fit
    // both statements.
    verification.page_html = select->text(4);
    verification.entries = static_cast<std::uint64_t>(select->integer(5));
    verification.stations = select->text(6);
  }
  // A set without its n = 0 row is reported as a failure, not returned with a blank first
  // verification.
  if (!first_found) return failed("the set " + row.set.id + " has no verification at upload");
  // Signers are read after the loop with a statement of their own, once the verification rows have
  // been copied out.
  if (auto failure = read_signers(connection, row.seq, 0, row.set.first.signers)) return failure;
  if (row.set.latest) return read_signers(connection, row.seq, row.current, row.set.latest->signers);
  return std::nullopt;
}

// The set whose row `select` (a statement of TALVANE_SET_COLUMNS, bound) finds, or nothing.
[[nodiscard]] Result<std::optional<SetRecord>, StoreError> read_one_set(SqliteConnection& connection,
                                                                       StatementUse& select) {
  // One step is enough, since both callers search by a unique column, id or seq.
  Result<bool, StoreError> found = select.step();
  if (!found) return std::move(found.error());
  // An empty optional means there is no such set; a StoreError means the read itself failed.
  if (!*found) return std::optional<SetRecord>();
  SetRow row = read_set_row(select);
  if (auto failure = read_verifications(connection, row, true)) return std::move(*failure);
  return std::optional<SetRecord>(std::move(row.set));
}

[[nodiscard]] Result<std::optional<SetRecord>, StoreError> read_set_by_seq(SqliteConnection& connection,
                                                                          std::int64_t seq) {
  Result<StatementUse, StoreError> select = connection.use("SELECT " TALVANE_SET_COLUMNS " FROM sets WHERE seq = ?1");
  if (!select) return std::move(select.error());
  select->bind_int(1, seq);
  return read_one_set(connection, *select);
}

// Adds verification `n` of set `seq` with its signers.
[[nodiscard]] std::optional<StoreError> write_verification(SqliteConnection& connection, std::int64_t seq,
                                                           std::int64_t n, const VerificationRecord& verification) {
  {
    // The verification goes in before its signers, because set_signers has a foreign key on
    // (set_seq, n) that is checked as each row is inserted. The block gives the statement back
    // before the signers are written.
    Result<StatementUse, StoreError> insert = connection.use(
        "INSERT INTO verifications(set_seq, n, at, verdict, findings_json, page_html, entries, stations) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!insert) return std::move(insert.error());
    insert->bind_int(1, seq);
    insert->bind_int(2, n);
    insert->bind_text(3, verification.at);
    insert->bind_text(4, verification.verdict);
    insert->bind_text(5, verification.findings_json);
    insert->bind_text(6, verification.page_html);
    insert->bind_int(7, static_cast<std::int64_t>(verification.entries));
    insert->bind_text(8, verification.stations);
    if (auto failure = insert->run()) return failure;
  }
  // Each pass borrows the same kept statement again; the previous loan ended with the loop body,
  // so it starts reset and unbound.
  for (const std::string& principal : verification.signers) {
    // A principal named twice is kept once.
    Result<StatementUse, StoreError> insert =
        connection.use("INSERT OR IGNORE INTO set_signers(set_seq, n, principal) VALUES (?1, ?2, ?3)");
    if (!insert) return std::move(insert.error());
    insert->bind_int(1, seq);
    insert->bind_int(2, n);
    insert->bind_text(3, principal);
    if (auto failure = insert->run()) return failure;
  }
  return std::nullopt;
}

}  // namespace

// Returns the stored set and true when it was inserted, or the earlier set and false when this
// submitter already used the idempotency key. The key is looked up first, so a repeat writes
// nothing, even if the repeated upload carries a different id or content.
Result<std::pair<SetRecord, bool>, StoreError> insert_set(SqliteConnection& connection, const NewSet& set) {
  const SetRecord& record = set.set;
  if (set.idempotency_key) {
    Result<std::optional<SetRecord>, StoreError> earlier =
        read_idempotent_set(connection, record.submitted_by, *set.idempotency_key);
    if (!earlier) return std::move(earlier.error());
    if (*earlier) return std::pair(std::move(**earlier), false);
  }
  // The sortable time is worked out before the first INSERT, so a malformed time fails with no row
  // written.
  const Result<std::string, StoreError> received_order = received_order_of(record);
  if (!received_order) return received_order.error();
  {
    Result<StatementUse, StoreError> insert = connection.use(
        "INSERT INTO sets(id, received, received_order, submitted_by, identity, "
        "manifest_sha256, manifest_bytes, manifest_name, log_sha256, log_bytes, log_name, "
        "asset_sha256, asset_bytes, asset_name, signature_sha256, signature_bytes, signature_name, verdict, current) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, 0)");
    if (!insert) return std::move(insert.error());
    insert->bind_text(1, record.id);
    insert->bind_text(2, record.received);
    insert->bind_text(3, *received_order);
    insert->bind_text(4, record.submitted_by);
    insert->bind_text(5, record.identity);
    // Each file takes three parameters from its first: 6 to 8, 9 to 11, 12 to 14, and 15 to 17 for
    // the signature. The numbers must match the column order in the SQL.
    bind_file(*insert, 6, record.files.manifest);
    bind_file(*insert, 9, record.files.log);
    bind_file(*insert, 12, record.files.asset);
    // Without a signature, parameters 15 to 17 stay unbound and SQLite stores NULL, which
    // read_set_row tests for. This relies on StatementUse clearing its bindings, or an earlier
    // set's signature would be stored here.
    if (record.files.signature) bind_file(*insert, 15, *record.files.signature);
    // The verdict is copied into the sets row so that listings can filter on it through an index
    // without joining verifications.
    insert->bind_text(18, record.first.verdict);
    if (auto failure = insert->run()) {
      // seq is assigned by SQLite, so the duplicate here is the id, and the message says so in
      // place of SQLite's own wording.
      if (failure->kind == StoreError::Kind::Conflict) failure->message = "a set with the id " + record.id + " exists";
      return std::move(*failure);
    }
  }
  // This must be read before write_verification, whose own inserts change the last rowid. seq is
  // an INTEGER PRIMARY KEY, so the rowid is the seq.
  const std::int64_t seq = connection.last_insert_rowid();
  if (auto failure = write_verification(connection, seq, 0, record.first)) return std::move(*failure);
  // The key is written after the set, because its set_seq refers to the row just inserted. It is
  // filed under submitted_by, so two submitters can use the same key without meeting.
  if (set.idempotency_key) {
    Result<StatementUse, StoreError> insert =
        connection.use("INSERT INTO idempotency(token_name, key, set_seq) VALUES (?1, ?2, ?3)");
    if (!insert) return std::move(insert.error());
    insert->bind_text(1, record.submitted_by);
    insert->bind_text(2, *set.idempotency_key);
    insert->bind_int(3, seq);
    if (auto failure = insert->run()) return std::move(*failure);
  }
  SetRecord kept = record;
  // Only the first verification was written, so the answer must not carry a later one the caller
  // happened to pass.
  kept.latest.reset();
  return std::pair(std::move(kept), true);
}

// Adds a later verification and makes it the current one. Returns false, with nothing written,
// when no set has this id.
Result<bool, StoreError> insert_verification(SqliteConnection& connection, const std::string& id,
                                             const VerificationRecord& verification) {
  std::int64_t seq = 0;
  std::int64_t n = 0;
  {
    Result<StatementUse, StoreError> select = connection.use(
        "SELECT seq, (SELECT max(n) FROM verifications WHERE set_seq = sets.seq) FROM sets WHERE id = ?1");
    if (!select) return std::move(select.error());
    select->bind_text(1, id);
    Result<bool, StoreError> found = select->step();
    if (!found) return std::move(found.error());
    if (!*found) return false;
    seq = select->integer(0);
    // With verifications 0 and 1 stored, max(n) is 1 and the new one becomes 2. Reading the
    // maximum and inserting are separate statements, so they belong in one write transaction;
    // otherwise two writers could pick the same n and one would fail on the primary key.
    n = select->integer(1) + 1;
  }
  if (auto failure = write_verification(connection, seq, n, verification)) return std::move(*failure);
  // verdict and current change together after the row exists. Listings filter on sets.verdict and
  // match signers through sets.current, so updating one alone would make those filters disagree.
  Result<StatementUse, StoreError> update = connection.use("UPDATE sets SET verdict = ?1, current = ?2 WHERE seq = ?3");
  if (!update) return std::move(update.error());
  update->bind_text(1, verification.verdict);
  update->bind_int(2, n);
  update->bind_int(3, seq);
  if (auto failure = update->run()) return std::move(*failure);
  return true;
}

Result<std::optional<SetRecord>, StoreError> read_set(SqliteConnection& connection, const std::string& id) {
  Result<StatementUse, StoreError> select = connection.use("SELECT " TALVANE_SET_COLUMNS " FROM sets WHERE id = ?1");
  if (!select) return std::move(select.error());
  select->bind_text(1, id);
  return read_one_set(connection, *select);
}

// Finds the seq filed under this token name and key, then loads that set in full with its
// verifications and pages. An unused key gives an empty optional.
Result<std::optional<SetRecord>, StoreError> read_idempotent_set(SqliteConnection& connection,
                                                                 const std::string& token_name,
                                                                 const std::string& key) {
  std::int64_t seq = 0;
  {
    Result<StatementUse, StoreError> select =
        connection.use("SELECT set_seq FROM idempotency WHERE token_name = ?1 AND key = ?2");
    if (!select) return std::move(select.error());
    select->bind_text(1, token_name);
    select->bind_text(2, key);
    Result<bool, StoreError> found = select->step();
    if (!found) return std::move(found.error());
    if (!*found) return std::optional<SetRecord>();
    seq = select->integer(0);
  }
  return read_set_by_seq(connection, seq);
}

// Reads a page in two passes: first the matching sets rows, newest first, then the verifications
// of the rows kept. The query is checked before any SQL is built, so a malformed cursor or time
// does not reach the database.
Result<SetPage, StoreError> read_set_page(SqliteConnection& connection, const SetQuery& query) {
  Result<CheckedSetQuery, StoreError> checked = check_set_query(query);
  if (!checked) return std::move(checked.error());
  const std::optional<std::int64_t>& after = checked->after;
  const std::optional<std::string>& since = checked->since;
  // The statement is put together from fixed parts, one per filter given;
  // every value is bound to its fixed parameter number.
  std::string sql = "SELECT " TALVANE_SET_COLUMNS " FROM sets WHERE 1";
  // "WHERE 1" lets each filter start with AND. With a submitter and a cursor alone, the text uses
  // ?2, ?4 and ?6, and the other numbers are neither present nor bound. Five optional filters make
  // at most 32 texts, which bounds the statements the connection keeps for listings.
  if (query.verdict) sql += " AND verdict = ?1";
  if (query.submitted_by) sql += " AND submitted_by = ?2";
  // Both sides are in the fixed form sortable_time makes, so >= on text compares times and
  // includes a set received exactly at `since`.
  if (since) sql += " AND received_order >= ?3";
  // Rows come in falling seq order, so the next page is what lies strictly below the last seq
  // shown.
  if (after) sql += " AND seq < ?4";
  if (query.signer) {
    // The signer must belong to the current verification; a principal found only in an earlier one
    // does not match.
    sql += " AND EXISTS (SELECT 1 FROM set_signers WHERE set_seq = sets.seq AND n = sets.current AND principal = ?5)";
  }
  sql += " ORDER BY seq DESC LIMIT ?6";
  const std::size_t limit = checked->limit;

  std::vector<SetRow> rows;
  {
    Result<StatementUse, StoreError> select = connection.use(sql);
    if (!select) return std::move(select.error());
    // These conditions must mirror the ones that built the text, since each value goes to the
    // number its filter used.
    if (query.verdict) select->bind_text(1, *query.verdict);
    if (query.submitted_by) select->bind_text(2, *query.submitted_by);
    if (since) select->bind_text(3, *since);
    if (after) select->bind_int(4, *after);
    if (query.signer) select->bind_text(5, *query.signer);
    // One more than the page holds tells whether another page follows.
    select->bind_int(6, static_cast<std::int64_t>(limit) + 1);
    for (;;) {
      Result<bool, StoreError> row = select->step();
      if (!row) return std::move(row.error());
      if (!*row) break;
      rows.push_back(read_set_row(*select));
    }
  }
  SetPage page;
  // With limit 2 and seqs 9, 7 and 4 read, the third row only proves there is more. The page keeps
  // 9 and 7, the cursor becomes "7", and the next call starts at 4.
  const bool more = rows.size() > limit;
  if (more) rows.resize(limit);
  page.sets.reserve(rows.size());
  for (SetRow& row : rows) {
    // Verifications are read after the cut, so the extra row costs no further queries. Passing
    // false leaves page_html out of the listing.
    if (auto failure = read_verifications(connection, row, false)) return std::move(*failure);
    page.sets.push_back(std::move(row.set));
  }
  // The cursor comes from the last row kept, not from the extra one, which would otherwise be
  // skipped. Without more rows `next` is left unset, which ends the listing.
  if (more && !rows.empty()) page.next = cursor_after(rows.back().seq);
  return page;
}

}  // namespace talvane::store
