/*
 * Works out who is calling, from a bearer token or a session cookie, and what that caller may see.
 * Both ways check the credential's form first, then look up its digest in the store, and on
 * success note the token's name in the request scope. Failures come back as Problem values for the
 * handler to answer, so nothing here writes to a response. The Caller that results is what
 * visible_set and csrf_matches decide by.
 */
#include "serve/caller.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "crypto/secret_bytes.hpp"
#include "serve/clock_text.hpp"
#include "serve/request_scope.hpp"
#include "serve/service_secrets.hpp"

namespace talvane::serve {
namespace {

// The longest token worth looking up: ours are 43 characters.
constexpr std::size_t kMaxTokenLength = 256;

// The cast matters: isalnum is undefined for negative values, which a plain char above 0x7F can
// have.
bool is_token_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// Gives the token's text, or nothing if the header is missing, repeated or badly formed; the
// caller of this function treats these alike.
std::optional<std::string> bearer_token(const httplib::Request& request) {
  if (request.get_header_value_count("Authorization") != 1) return std::nullopt;
  const std::string value = request.get_header_value("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  // The length is bounded before anything is copied out of the value. The scheme and its space
  // take 7 characters, so values of 8 to 263 go on.
  if (value.size() <= kScheme.size() || value.size() > kScheme.size() + kMaxTokenLength) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    // Just the request's side is lowered, so kScheme must stay in lower case. "Bearer" and
    // "BEARER" both match.
    if (std::tolower(static_cast<unsigned char>(value[i])) != kScheme[i]) return std::nullopt;
  }
  // Trimming allows extra spaces around the token, while a space inside it fails the character
  // test.
  std::string token = httplib::detail::trim_copy(value.substr(kScheme.size()));
  if (token.empty() || !std::all_of(token.begin(), token.end(), is_token_character)) return std::nullopt;
  return token;
}

}  // namespace

// Turns a store failure into the problem a client sees. An unreachable database and a full disk
// keep their own kinds; the rest become internal errors, so a handler that can explain a conflict
// or bad query must do so before calling this.
Problem store_problem(const store::StoreError& error) {
  switch (error.kind) {
    case store::StoreError::Kind::Unavailable:
      return {ProblemKind::Unavailable, "the database cannot be reached now: " + error.message};
    case store::StoreError::Kind::Full:
      return {ProblemKind::StorageFull, "the database's disk is full: " + error.message};
    case store::StoreError::Kind::Conflict:
    case store::StoreError::Kind::BadQuery:
    case store::StoreError::Kind::Failed:
      break;
  }
  return {ProblemKind::Internal, "the database failed: " + error.message};
}

// A missing or malformed token and an unknown one are both Unauthorized, but a store failure is
// reported as such, so a client does not discard a good token during an outage.
std::variant<Caller, Problem> bearer_caller(const httplib::Request& request, ServiceState& state) {
  const std::optional<std::string> token = bearer_token(request);
  if (!token) return Problem{ProblemKind::Unauthorized, "send a valid token as Authorization: Bearer TOKEN"};
  Result<std::optional<store::TokenRecord>, store::StoreError> found = state.store->find_token(secret_digest(*token));
  if (!found) return store_problem(found.error());
  if (!*found) return Problem{ProblemKind::Unauthorized, "the token is not valid (unknown or revoked)"};
  request_scope().token_name = (*found)->name;
  // The CSRF token is left empty because no session is involved; csrf_matches therefore refuses
  // such a caller.
  return Caller{(*found)->name, (*found)->role, std::string()};
}

// Looks through all Cookie headers and their pairs. If the name occurs more than once the last one
// wins, and just that one is checked for form, so a malformed last value gives nothing even after
// a good one.
std::optional<std::string> session_cookie(const httplib::Request& request) {
  std::optional<std::string> found;
  // Including the equals sign makes the whole name match, so a cookie whose name merely starts the
  // same way is passed over.
  const std::string prefix = std::string(kSessionCookie) + "=";
  for (std::size_t i = 0; i < request.get_header_value_count("Cookie"); ++i) {
    const std::string header = request.get_header_value("Cookie", i);
    httplib::detail::split(header.data(), header.data() + header.size(), ';', [&](const char* b, const char* e) {
      const std::string pair = httplib::detail::trim_copy(std::string(b, e));
      if (pair.compare(0, prefix.size(), prefix) == 0) found = pair.substr(prefix.size());
    });
  }
  if (found && (found->empty() || found->size() > kMaxTokenLength ||
                !std::all_of(found->begin(), found->end(), is_token_character))) {
    return std::nullopt;
  }
  return found;
}

// Has three outcomes: a caller, an empty optional when nobody is signed in, and a Problem when the
// store fails. A missing cookie, a malformed one and a session the store does not find all count
// as not signed in, which is not an error here.
std::variant<std::optional<Caller>, Problem> session_caller(const httplib::Request& request, ServiceState& state) {
  const std::optional<std::string> session = session_cookie(request);
  if (!session) return std::optional<Caller>();
  Result<std::optional<store::SessionRecord>, store::StoreError> found =
      state.store->find_session(secret_digest(*session), unix_now());
  if (!found) return store_problem(found.error());
  if (!*found) return std::optional<Caller>();
  request_scope().token_name = (*found)->token_name;
  // Carries the session's CSRF token along, so that csrf_matches can compare it with what a form
  // presents.
  return std::optional<Caller>(Caller{(*found)->token_name, (*found)->role, (*found)->csrf_token});
}

// Builds the header for both signing in and signing out: an empty id gives Max-Age=0, which makes
// the browser drop the cookie. Name and path must be the same in both cases, or the browser would
// keep the old cookie beside the new one.
std::string session_cookie_header(const std::string& session_id, const ServiceState& state) {
  std::string header = std::string(kSessionCookie) + "=" + session_id + "; Path=/; HttpOnly; SameSite=Strict";
  header += session_id.empty() ? "; Max-Age=0" : "; Max-Age=" + std::to_string(kSessionSeconds);
  if (state.secure_cookies()) header += "; Secure";
  return header;
}

// A malformed id, an unknown id and a set the caller may not see give the same problem, so the
// answer does not reveal that someone else's set exists. Ids of the wrong form never reach the
// store.
std::variant<store::SetRecord, Problem> visible_set(const std::string& id, const Caller& caller,
                                                   ServiceState& state) {
  const Problem not_found{ProblemKind::NotFound, "no set with this id"};
  if (!looks_like_set_id(id)) return not_found;
  Result<std::optional<store::SetRecord>, store::StoreError> found = state.store->find_set(id);
  if (!found) return store_problem(found.error());
  if (!*found || !caller.may_see(**found)) return not_found;
  return std::move(**found);
}

// An empty expected token is refused before the comparison; otherwise an empty presented value
// would match a caller that has no session. The comparison's duration does not tell how much of
// the value was right.
bool csrf_matches(const Caller& caller, const std::optional<std::string>& presented) noexcept {
  return presented && !caller.csrf_token.empty() && crypto::equal_in_constant_time(caller.csrf_token, *presented);
}

}  // namespace talvane::serve
