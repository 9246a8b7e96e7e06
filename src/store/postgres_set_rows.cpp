#include "store/postgres_set_rows.hpp"

#include <cstdint>
#include <vector>

#include "store/set_query_checks.hpp"

namespace talvane::store {

namespace {

// A statement that reads whole sets: the sets `inner` selects (a SELECT of
// `sets` rows), each joined to its verification at upload and its current
// one (one row each; one row when they are the same), with that
// verification's signers as a text[] in byte order, newest set first.
// `page` is the page column, or '' where a listing leaves the pages out.
#define TALVANE_PG_SET_READ_HEAD(page)                                                                            \
  "SELECT s.seq, s.id, s.received, s.submitted_by, s.identity, s.manifest_sha256, s.manifest_bytes, "          \
  "s.manifest_name, s.log_sha256, s.log_bytes, s.log_name, s.asset_sha256, s.asset_bytes, s.asset_name, "       \
  "s.signature_sha256, s.signature_bytes, s.signature_name, s.current, "                                        \
  "v.n, v.at, v.verdict, v.findings_json, " page ", v.entries, v.stations, "                                    \
  "ARRAY(SELECT principal FROM set_signers WHERE set_seq = s.seq AND n = v.n ORDER BY principal COLLATE \"C\") " \
  "FROM ("
#define TALVANE_PG_SET_READ_TAIL \
  ") s JOIN verifications v ON v.set_seq = s.seq AND (v.n = 0 OR v.n = s.current) ORDER BY s.seq DESC, v.n"
#define TALVANE_PG_SET_READ(inner, page) TALVANE_PG_SET_READ_HEAD(page) inner TALVANE_PG_SET_READ_TAIL

constexpr Statement kReadSet{"read_set", TALVANE_PG_SET_READ("SELECT * FROM sets WHERE id = $1", "v.page_html")};
constexpr Statement kReadIdempotentSet{
    "read_idempotent_set",
    TALVANE_PG_SET_READ("SELECT * FROM sets WHERE submitted_by = $1 AND idempotency_key = $2", "v.page_html")};

// An upload: the set's row, its verification at upload and that one's
// signers, in ONE statement (one round trip, its own transaction). With an
// idempotency key already used by the token, the INSERT does nothing (an
// upload under the same key still in flight on another instance is waited
// for), no row comes back, and nothing else is written; the caller then
// reads the earlier set: a second round trip only on a repeated key.
constexpr Statement kInsertSet{
    "insert_set",
    "WITH new_set AS ("
    " INSERT INTO sets(id, received, received_order, submitted_by, identity,"
    "  manifest_sha256, manifest_bytes, manifest_name, log_sha256, log_bytes, log_name,"
    "  asset_sha256, asset_bytes, asset_name, signature_sha256, signature_bytes, signature_name,"
    "  verdict, current, idempotency_key)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, 0, $19)"
    " ON CONFLICT (submitted_by, idempotency_key) DO NOTHING"
    " RETURNING seq),"
    " verification AS ("
    " INSERT INTO verifications(set_seq, n, at, verdict, findings_json, page_html, entries, stations)"
    " SELECT seq, 0, $20::text, $18::text, $21::text, $22::text, $23::bigint, $24::text FROM new_set),"
    " signers AS ("
    " INSERT INTO set_signers(set_seq, n, principal)"
    " SELECT DISTINCT seq, 0, principal FROM new_set, unnest($25::text[]) AS principal)"
    " SELECT seq FROM new_set"};

// A new verification, in one statement: the set's row is updated first (so
// two verifications of one set at once are numbered one after the other),
// then the verification and its signers are added under the new number.
constexpr Statement kInsertVerification{
    "insert_verification",
    "WITH target AS ("
    " UPDATE sets SET current = current + 1, verdict = $2 WHERE id = $1 RETURNING seq, current),"
    " verification AS ("
    " INSERT INTO verifications(set_seq, n, at, verdict, findings_json, page_html, entries, stations)"
    " SELECT seq, current, $3::text, $2::text, $4::text, $5::text, $6::bigint, $7::text FROM target),"
    " signers AS ("
    " INSERT INTO set_signers(set_seq, n, principal)"
    " SELECT DISTINCT seq, current, principal FROM target, unnest($8::text[]) AS principal)"
    " SELECT seq FROM target"};

void add_file(Params& params, const StoredFile& file) {
  params.text(file.sha256).integer(static_cast<std::int64_t>(file.bytes)).text(file.name);
}

void add_verification(Params& params, const VerificationRecord& verification) {
  params.text(verification.findings_json)
      .text(verification.page_html)
      .integer(static_cast<std::int64_t>(verification.entries))
      .text(verification.stations)
      .text_array(verification.signers);
}

[[nodiscard]] StoredFile file_at(const Rows& rows, int row, int first) {
  return StoredFile{rows.text(row, first), static_cast<std::uint64_t>(rows.integer(row, first + 1)),
                    rows.text(row, first + 2)};
}

// The sets of `rows` (a TALVANE_PG_SET_READ result), in the rows' order.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, SetRecord>>, StoreError> sets_of(const Rows& rows) {
  std::vector<std::pair<std::int64_t, SetRecord>> sets;
  std::vector<bool> first_found;
  for (int row = 0; row < rows.count(); ++row) {
    const std::int64_t seq = rows.integer(row, 0);
    if (sets.empty() || sets.back().first != seq) {
      SetRecord set;
      set.id = rows.text(row, 1);
      set.received = rows.text(row, 2);
      set.submitted_by = rows.text(row, 3);
      set.identity = rows.text(row, 4);
      set.files.manifest = file_at(rows, row, 5);
      set.files.log = file_at(rows, row, 8);
      set.files.asset = file_at(rows, row, 11);
      if (!rows.is_null(row, 14)) set.files.signature = file_at(rows, row, 14);
      sets.emplace_back(seq, std::move(set));
      first_found.push_back(false);
    }
    SetRecord& set = sets.back().second;
    const bool at_upload = rows.integer(row, 18) == 0;
    if (at_upload) first_found.back() = true;
    VerificationRecord& verification = at_upload ? set.first : set.latest.emplace();
    verification.at = rows.text(row, 19);
    verification.verdict = rows.text(row, 20);
    verification.findings_json = rows.text(row, 21);
    verification.page_html = rows.text(row, 22);
    verification.entries = static_cast<std::uint64_t>(rows.integer(row, 23));
    verification.stations = rows.text(row, 24);
    verification.signers = rows.text_array(row, 25);
  }
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (!first_found[i]) {
      return StoreError{StoreError::Kind::Failed, "the set " + sets[i].second.id + " has no verification at upload"};
    }
  }
  return sets;
}

// The one set `rows` holds, or nothing.
[[nodiscard]] Result<std::optional<SetRecord>, StoreError> one_set(const Result<Rows, StoreError>& rows) {
  if (!rows) return rows.error();
  Result<std::vector<std::pair<std::int64_t, SetRecord>>, StoreError> sets = sets_of(*rows);
  if (!sets) return std::move(sets.error());
  if (sets->empty()) return std::optional<SetRecord>();
  return std::optional<SetRecord>(std::move(sets->front().second));
}

}  // namespace

Result<std::pair<SetRecord, bool>, StoreError> insert_postgres_set(PostgresConnection& connection, const NewSet& set) {
  const SetRecord& record = set.set;
  Result<std::string, StoreError> received_order = received_order_of(record);
  if (!received_order) return std::move(received_order.error());
  Params params;
  params.text(record.id).text(record.received).text(*received_order).text(record.submitted_by).text(record.identity);
  add_file(params, record.files.manifest);
  add_file(params, record.files.log);
  add_file(params, record.files.asset);
  if (record.files.signature) {
    add_file(params, *record.files.signature);
  } else {
    params.null().null().null();
  }
  params.text(record.first.verdict);
  if (set.idempotency_key) {
    params.text(*set.idempotency_key);
  } else {
    params.null();
  }
  params.text(record.first.at);
  add_verification(params, record.first);

  Result<Rows, StoreError> inserted = connection.run(kInsertSet, params);
  if (!inserted) {
    StoreError failure = std::move(inserted.error());
    if (failure.kind == StoreError::Kind::Conflict) failure.message = "a set with the id " + record.id + " exists";
    return failure;
  }
  if (inserted->count() == 0) {
    // The key was taken: by an earlier upload, or by one on another instance
    // that committed while this statement waited for it.
    if (!set.idempotency_key) return StoreError{StoreError::Kind::Failed, "the set " + record.id + " was not kept"};
    Result<std::optional<SetRecord>, StoreError> earlier =
        read_postgres_idempotent_set(connection, record.submitted_by, *set.idempotency_key);
    if (!earlier) return std::move(earlier.error());
    if (!*earlier) {
      return StoreError{StoreError::Kind::Failed, "the set kept under the idempotency key is gone"};
    }
    return std::pair(std::move(**earlier), false);
  }
  SetRecord kept = record;
  kept.latest.reset();
  return std::pair(std::move(kept), true);
}

Result<bool, StoreError> insert_postgres_verification(PostgresConnection& connection, const std::string& id,
                                                      const VerificationRecord& verification) {
  Params params;
  params.text(id).text(verification.verdict).text(verification.at);
  add_verification(params, verification);
  Result<Rows, StoreError> inserted = connection.run(kInsertVerification, params);
  if (!inserted) return std::move(inserted.error());
  return inserted->count() > 0;
}

Result<std::optional<SetRecord>, StoreError> read_postgres_set(PostgresConnection& connection, const std::string& id) {
  return one_set(connection.run(kReadSet, Params().text(id)));
}

Result<std::optional<SetRecord>, StoreError> read_postgres_idempotent_set(PostgresConnection& connection,
                                                                         const std::string& token_name,
                                                                         const std::string& key) {
  return one_set(connection.run(kReadIdempotentSet, Params().text(token_name).text(key)));
}

Result<SetPage, StoreError> read_postgres_set_page(PostgresConnection& connection, const SetQuery& query) {
  Result<CheckedSetQuery, StoreError> checked = check_set_query(query);
  if (!checked) return std::move(checked.error());
  // The selection is put together from fixed parts, one per filter given,
  // each value bound to the next parameter; each of the few shapes is
  // prepared once per connection under its own name.
  Params params;
  std::string name = "list_sets";
  std::string inner = "SELECT * FROM sets WHERE true";
  const auto next = [&params]() { return "$" + std::to_string(params.count()); };
  if (query.verdict) {
    params.text(*query.verdict);
    inner += " AND verdict = " + next();
    name += "_verdict";
  }
  if (query.submitted_by) {
    params.text(*query.submitted_by);
    inner += " AND submitted_by = " + next();
    name += "_submitter";
  }
  if (checked->since) {
    params.text(*checked->since);
    inner += " AND received_order >= " + next();
    name += "_since";
  }
  if (checked->after) {
    params.integer(*checked->after);
    inner += " AND seq < " + next();
    name += "_after";
  }
  if (query.signer) {
    params.text(*query.signer);
    inner += " AND EXISTS (SELECT 1 FROM set_signers WHERE set_seq = sets.seq AND n = sets.current AND principal = " +
             next() + ")";
    name += "_signer";
  }
  // One more than the page holds tells whether another page follows.
  params.integer(static_cast<std::int64_t>(checked->limit) + 1);
  inner += " ORDER BY seq DESC LIMIT " + next();
  const std::string statement_sql = TALVANE_PG_SET_READ_HEAD("''") + inner + TALVANE_PG_SET_READ_TAIL;

  Result<Rows, StoreError> rows = connection.run(Statement{name.c_str(), statement_sql.c_str()}, params);
  if (!rows) return std::move(rows.error());
  Result<std::vector<std::pair<std::int64_t, SetRecord>>, StoreError> sets = sets_of(*rows);
  if (!sets) return std::move(sets.error());
  SetPage page;
  const bool more = sets->size() > checked->limit;
  if (more) sets->resize(checked->limit);
  page.sets.reserve(sets->size());
  for (auto& [seq, set] : *sets) page.sets.push_back(std::move(set));
  if (more && !sets->empty()) page.next = cursor_after(sets->back().first);
  return page;
}

}  // namespace talvane::store
