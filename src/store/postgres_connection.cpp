#include "store/postgres_connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <utility>

namespace talvane::store {

namespace {

// How long a connection attempt waits, unless the connection string names
// its own connect_timeout; with the pool's wait for a free connection, a call
// returns within 5 s when the server is down.
constexpr const char* kConnectSeconds = "2";
// Set on every session so that no call hangs behind a lock or a slow server:
// beyond these the call fails as Unavailable. An upload that waits for
// another instance's upload under the same idempotency key waits for one
// short statement, far below them.
constexpr const char* kSessionSettings =
    "SET statement_timeout = '4s'; SET lock_timeout = '4s'; SET idle_in_transaction_session_timeout = '30s'";

// SQLSTATEs that mean "try again later": the server is shutting down, out of
// connections, or the statement ran past its time or lost a lock race.
constexpr std::array kUnavailableStates{"57P01", "57P02", "57P03", "53300", "57014", "55P03", "40001", "40P01"};
// SQLSTATEs after which the connection is gone: shut down or crashed.
constexpr std::array kGoneStates{"57P01", "57P02", "57P03"};

[[nodiscard]] bool one_of(const std::string& state, const auto& states) {
  for (const char* each : states) {
    if (state == each) return true;
  }
  return false;
}

// The first line of a libpq message, without its line feed.
[[nodiscard]] std::string first_line(const char* message) {
  std::string text = message == nullptr ? "" : message;
  const std::size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return text.empty() ? "no message" : text;
}

// The server's notices (a table that exists already, a session ended by a
// shutdown) would go to standard error, beside the service's own log lines;
// what matters of them comes back as a call's failure.
void ignore_notice(void* /*unused*/, const char* /*message*/) {}

}  // namespace

StoreError::Kind postgres_error_kind(const std::string& sqlstate, bool connection_bad) {
  if (sqlstate.empty()) return connection_bad ? StoreError::Kind::Unavailable : StoreError::Kind::Failed;
  if (sqlstate.starts_with("08") || one_of(sqlstate, kUnavailableStates)) return StoreError::Kind::Unavailable;
  if (sqlstate == "53100") return StoreError::Kind::Full;
  if (sqlstate == "23505") return StoreError::Kind::Conflict;
  return StoreError::Kind::Failed;
}

Params& Params::add(std::string value, bool binary) {
  lengths_.push_back(static_cast<int>(value.size()));
  formats_.push_back(binary ? 1 : 0);
  null_.push_back(false);
  values_.push_back(std::move(value));
  return *this;
}

Params& Params::text(std::string_view value) {
  // A text parameter travels as a C string: a NUL would cut it short.
  if (value.find('\0') != std::string_view::npos) holds_nul_ = true;
  return add(std::string(value), false);
}

Params& Params::integer(std::int64_t value) { return add(std::to_string(value), false); }

Params& Params::bytes(std::string_view value) { return add(std::string(value), true); }

Params& Params::null() {
  add(std::string(), false);
  null_.back() = true;
  return *this;
}

Params& Params::text_array(const std::vector<std::string>& values) {
  // The array's literal form: every element quoted, its quotes and
  // backslashes escaped, so no element's text can end it early.
  std::string literal = "{";
  for (const std::string& value : values) {
    if (value.find('\0') != std::string::npos) holds_nul_ = true;
    if (literal.size() > 1) literal += ',';
    literal += '"';
    for (const char c : value) {
      if (c == '"' || c == '\\') literal += '\\';
      literal += c;
    }
    literal += '"';
  }
  literal += '}';
  return add(std::move(literal), false);
}

std::vector<const char*> Params::pointers() const {
  std::vector<const char*> pointers;
  pointers.reserve(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) pointers.push_back(null_[i] ? nullptr : values_[i].c_str());
  return pointers;
}

void Rows::Clear::operator()(pg_result* result) const noexcept { PQclear(result); }

int Rows::count() const noexcept { return PQntuples(result_.get()); }

std::string Rows::text(int row, int column) const {
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(result_.get(), row, column)));
}

std::int64_t Rows::integer(int row, int column) const noexcept {
  const char* value = PQgetvalue(result_.get(), row, column);
  const char* end = value + PQgetlength(result_.get(), row, column);
  std::int64_t number = 0;
  (void)std::from_chars(value, end, number);
  return number;
}

bool Rows::is_null(int row, int column) const noexcept { return PQgetisnull(result_.get(), row, column) != 0; }

std::vector<std::string> Rows::text_array(int row, int column) const {
  // The server writes a one-dimensional text[] as {a,"b c","d\"e"}: an element
  // is quoted when it holds anything special, and inside quotes a backslash
  // takes the next character as it is.
  const std::string literal = text(row, column);
  std::vector<std::string> elements;
  std::size_t at = literal.find('{');
  if (at == std::string::npos) return elements;
  ++at;
  while (at < literal.size() && literal[at] != '}') {
    std::string element;
    if (literal[at] == '"') {
      for (++at; at < literal.size() && literal[at] != '"'; ++at) {
        if (literal[at] == '\\' && at + 1 < literal.size()) ++at;
        element += literal[at];
      }
      ++at;  // the closing quote
    } else {
      while (at < literal.size() && literal[at] != ',' && literal[at] != '}') element += literal[at++];
      if (element == "NULL") element.clear();
    }
    elements.push_back(std::move(element));
    if (at < literal.size() && literal[at] == ',') ++at;
  }
  return elements;
}

std::uint64_t Rows::affected() const noexcept {
  const char* tuples = PQcmdTuples(result_.get());
  return tuples == nullptr ? 0 : std::strtoull(tuples, nullptr, 10);
}

Result<std::unique_ptr<PostgresConnection>, StoreError> PostgresConnection::connect(const std::string& connection) {
  // Keywords before dbname are defaults that the connection string, expanded
  // in dbname's place, overrides. Over TCP, a server that vanished from the
  // network (no reset ever comes) is noticed by keepalives and by the limit
  // on unacknowledged data, so a call waiting for its answer ends too.
  const std::array<const char*, 8> keywords{"connect_timeout",     "fallback_application_name",
                                            "keepalives_idle",     "keepalives_interval",
                                            "keepalives_count",    "tcp_user_timeout",
                                            "dbname",              nullptr};
  const std::array<const char*, 8> values{kConnectSeconds, "talvane", "5", "2", "2", "5000", connection.c_str(),
                                          nullptr};
  pg_conn* raw = PQconnectdbParams(keywords.data(), values.data(), 1);
  if (raw == nullptr) return StoreError{StoreError::Kind::Failed, "no memory for a database connection"};
  std::unique_ptr<PostgresConnection> opened(new PostgresConnection(raw));
  PQsetNoticeProcessor(raw, ignore_notice, nullptr);
  if (PQstatus(raw) != CONNECTION_OK) {
    // libpq's message names the host or socket, never the password.
    return StoreError{StoreError::Kind::Unavailable,
                      "the database cannot be reached: " + first_line(PQerrorMessage(raw))};
  }
  Result<Rows, StoreError> settings = opened->execute(kSessionSettings);
  if (!settings) return std::move(settings.error());
  return opened;
}

PostgresConnection::~PostgresConnection() { PQfinish(connection_); }

Result<Rows, StoreError> PostgresConnection::execute(const char* sql) {
  return outcome(PQexec(connection_, sql), "running a statement");
}

Result<Rows, StoreError> PostgresConnection::run(const std::string& sql, const Params& params) {
  if (params.holds_nul()) return StoreError{StoreError::Kind::Failed, "a text value holds a NUL byte"};
  const std::vector<const char*> values = params.pointers();
  return outcome(PQexecParams(connection_, sql.c_str(), params.count(), nullptr, values.data(),
                              params.lengths().data(), params.formats().data(), 0),
                 "running a statement");
}

Result<Rows, StoreError> PostgresConnection::run(const Statement& statement, const Params& params) {
  if (params.holds_nul()) return StoreError{StoreError::Kind::Failed, "a text value holds a NUL byte"};
  if (!prepared_.contains(statement.name)) {
    Result<Rows, StoreError> prepared =
        outcome(PQprepare(connection_, statement.name, statement.sql, params.count(), nullptr), "preparing a statement");
    if (!prepared) return std::move(prepared.error());
    prepared_.insert(statement.name);
  }
  const std::vector<const char*> values = params.pointers();
  return outcome(PQexecPrepared(connection_, statement.name, params.count(), values.data(), params.lengths().data(),
                                params.formats().data(), 0),
                 statement.name);
}

bool PostgresConnection::broken() const noexcept { return failed_connection_ || PQstatus(connection_) != CONNECTION_OK; }

bool PostgresConnection::still_open() {
  if (broken()) return false;
  pollfd socket{PQsocket(connection_), POLLIN, 0};
  if (socket.fd < 0) return false;
  // An idle connection has nothing to read (this store listens for no
  // notifications): something to read is the server's farewell, a shutdown's
  // message or the socket's end, which may not both have arrived yet.
  return poll(&socket, 1, 0) == 0;
}

bool PostgresConnection::in_transaction() const noexcept {
  const PGTransactionStatusType status = PQtransactionStatus(connection_);
  return status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
}

Result<Rows, StoreError> PostgresConnection::outcome(pg_result* result, std::string_view doing) {
  Rows rows(result);
  const ExecStatusType status = result == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(result);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    last_sqlstate_.clear();
    return rows;
  }
  const char* state = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_SQLSTATE);
  last_sqlstate_ = state == nullptr ? "" : state;
  const bool connection_bad = PQstatus(connection_) != CONNECTION_OK;
  if (connection_bad || last_sqlstate_.starts_with("08") || one_of(last_sqlstate_, kGoneStates)) {
    failed_connection_ = true;
  }
  const char* primary = result == nullptr ? nullptr : PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  const std::string message = primary != nullptr ? std::string(primary) : first_line(PQerrorMessage(connection_));
  return StoreError{postgres_error_kind(last_sqlstate_, connection_bad), std::string(doing) + ": " + message};
}

}  // namespace talvane::store
