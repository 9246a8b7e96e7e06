// Who is calling: a token presented as `Authorization: Bearer TOKEN` (the
// API), or a session cookie set at sign-in (the web view). Either way the
// caller is a token's name and role; a revoked token is refused at once,
// with every session it signed in.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "serve/problem.hpp"
#include "serve/service_state.hpp"
#include "store/store.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace talvane::serve {

/// The token a request is made with.
struct Caller {
  std::string name;
  store::Role role = store::Role::Submit;
  /// For a web-view session: its CSRF token; empty for a bearer token.
  std::string csrf_token;
  /// Whether `set` may be seen by this caller (a review token sees every set).
  [[nodiscard]] bool may_see(const store::SetRecord& set) const noexcept {
    return role == store::Role::Review || set.submitted_by == name;
  }
};

/// The caller of an API request, or the problem to answer (401, or 503 when
/// the database cannot be reached).
[[nodiscard]] std::variant<Caller, Problem> bearer_caller(const httplib::Request& request, ServiceState& state);

/// The name of the web view's session cookie.
inline constexpr const char* kSessionCookie = "talvane_session";
/// How long a session lasts after sign-in.
inline constexpr std::int64_t kSessionSeconds = 12 * 60 * 60;

/// The session id the request's cookie carries, or nothing.
[[nodiscard]] std::optional<std::string> session_cookie(const httplib::Request& request);
/// The caller of a web-view request, nothing when it is not signed in, or the
/// problem when the database cannot be reached.
[[nodiscard]] std::variant<std::optional<Caller>, Problem> session_caller(const httplib::Request& request,
                                                                          ServiceState& state);
/// The Set-Cookie value that gives the browser `session_id`, or that ends the
/// session when `session_id` is empty.
[[nodiscard]] std::string session_cookie_header(const std::string& session_id, const ServiceState& state);
/// Whether `presented` is the caller's CSRF token (compared in constant time).
[[nodiscard]] bool csrf_matches(const Caller& caller, const std::optional<std::string>& presented) noexcept;
/// The set `id` names when `caller` may see it; otherwise the problem: 404
/// alike for a set that does not exist and one the caller may not see, so
/// that ids cannot be probed (or 503 when the database cannot be reached).
[[nodiscard]] std::variant<store::SetRecord, Problem> visible_set(const std::string& id, const Caller& caller,
                                                                  ServiceState& state);
/// The problem of a store call that failed.
[[nodiscard]] Problem store_problem(const store::StoreError& error);

}  // namespace talvane::serve
