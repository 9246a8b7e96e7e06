// Refusals and failures of the API as problem details: a JSON object with
// the problem's type, title, status and a detail that names what was wrong.
//
// Each kind of problem is one row of a table (its status, slug and title), so
// the API, the web view and the documentation say the same thing for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace talvane::serve {

/// The kinds of problem the service answers with.
enum class ProblemKind : std::uint8_t {
  BadRequest,            ///< 400
  Unauthorized,          ///< 401, with WWW-Authenticate: Bearer
  Forbidden,             ///< 403
  NotFound,              ///< 404
  MethodNotAllowed,      ///< 405
  TooLarge,              ///< 413
  UnsupportedMediaType,  ///< 415
  Busy,                  ///< 503 with Retry-After: too much waiting to be verified
  Unavailable,           ///< 503 with Retry-After: the database cannot be reached
  StorageFull,           ///< 507
  Internal,              ///< 500
};

/// One problem to answer with.
struct Problem {
  ProblemKind kind = ProblemKind::Internal;
  std::string detail;
};

/// The HTTP status of a kind of problem.
[[nodiscard]] int problem_status(ProblemKind kind) noexcept;
/// Its title, e.g. "Payload too large".
[[nodiscard]] std::string_view problem_title(ProblemKind kind) noexcept;
/// Its type, e.g. "urn:talvane:problem:too-large".
[[nodiscard]] std::string problem_type(ProblemKind kind);
/// The problem as an application/problem+json body.
[[nodiscard]] std::string problem_json(const Problem& problem);
/// The seconds a client is asked to wait before trying again after a 503.
inline constexpr int kRetryAfterSeconds = 2;

}  // namespace talvane::serve
