/*
 * Describes each kind of problem in one constant table and builds the JSON body from it. The
 * public functions all reach their row through row_of, which uses the kind's numeric value as the
 * index, so the table's order must follow the enum's.
 */
#include "serve/problem.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "json/json_line_writer.hpp"

namespace talvane::serve {
namespace {

// The status alone does not identify a kind: Busy and Unavailable are both 503, and the slug tells
// them apart.
struct ProblemRow {
  ProblemKind kind;
  int status;
  std::string_view slug;
  std::string_view title;
};

// One row per kind, at the kind's value.
constexpr std::array<ProblemRow, 11> kProblems{{
    {ProblemKind::BadRequest, 400, "bad-request", "Bad request"},
    {ProblemKind::Unauthorized, 401, "unauthorized", "A valid token is needed"},
    {ProblemKind::Forbidden, 403, "forbidden", "Not allowed for this token"},
    {ProblemKind::NotFound, 404, "not-found", "Not found"},
    {ProblemKind::MethodNotAllowed, 405, "method-not-allowed", "Method not allowed"},
    {ProblemKind::TooLarge, 413, "too-large", "Payload too large"},
    {ProblemKind::UnsupportedMediaType, 415, "unsupported-media-type", "Unsupported media type"},
    {ProblemKind::Busy, 503, "busy", "Too many verifications waiting"},
    {ProblemKind::Unavailable, 503, "unavailable", "The database cannot be reached"},
    {ProblemKind::StorageFull, 507, "storage-full", "The disk is full"},
    {ProblemKind::Internal, 500, "internal", "Internal error"},
}};

// Stops the build when a row is out of place. It walks the rows, not the enum, so a new kind needs
// both its row and a larger array size.
static_assert(
    [] {
      for (std::size_t i = 0; i < kProblems.size(); ++i) {
        if (static_cast<std::size_t>(kProblems[i].kind) != i) return false;
      }
      return true;
    }(),
    "each problem's row sits at its kind");

// The index is not checked: kind must be one of the enum's named values.
const ProblemRow& row_of(ProblemKind kind) noexcept { return kProblems[static_cast<std::size_t>(kind)]; }

}  // namespace

int problem_status(ProblemKind kind) noexcept { return row_of(kind).status; }

std::string_view problem_title(ProblemKind kind) noexcept { return row_of(kind).title; }

std::string problem_type(ProblemKind kind) { return "urn:talvane:problem:" + std::string(row_of(kind).slug); }

// Type, title and status come from the same row, so they cannot disagree; only the detail is the
// caller's own.
std::string problem_json(const Problem& problem) {
  detail::JsonLineWriter json;
  json.begin_object();
  json.text_member("type", problem_type(problem.kind));
  json.text_member("title", problem_title(problem.kind));
  json.number_member("status", static_cast<std::uint64_t>(problem_status(problem.kind)));
  json.text_member("detail", problem.detail);
  json.end_object();
  return std::move(json.text());
}

}  // namespace talvane::serve
