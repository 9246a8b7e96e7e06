/*
 * Answers the version 1 API calls by turning HTTP requests into work on the store, the kept files
 * and the verifier, and results into JSON or file answers. Handlers share one pattern: identify
 * the caller, check what the request asks for, do the work, answer. Helpers that return an empty
 * optional for a missing caller or set have already written the problem, so the handler just
 * returns. Routes are registered at the end and share one ServiceState by reference.
 */
#include "serve/api_routes.hpp"

#include <httplib.h>

#include <charconv>
#include <optional>
#include <string>
#include <variant>

#include "serve/caller.hpp"
#include "serve/clock_text.hpp"
#include "serve/responses.hpp"
#include "serve/service_secrets.hpp"
#include "serve/set_intake.hpp"
#include "serve/set_json.hpp"
#include "serve/set_verification.hpp"

namespace talvane::serve {
namespace {

// Used when the request names no limit; a limit outside the permitted range is refused, not
// reduced to fit.
constexpr std::size_t kDefaultListLimit = 100;
constexpr std::size_t kMaxListLimit = 1000;
// An idempotency key is the client's own id for one upload: any visible
// ASCII, at most this long.
constexpr std::size_t kMaxIdempotencyKeyLength = 255;

// The path must agree with the route patterns registered in add_api_routes, since clients follow
// it from the Location header.
std::string set_location(const std::string& id) { return "/api/v1/sets/" + id; }

// The caller, or the problem already answered.
std::optional<Caller> caller_of(const httplib::Request& request, httplib::Response& response, ServiceState& state) {
  std::variant<Caller, Problem> caller = bearer_caller(request, state);
  if (auto* problem = std::get_if<Problem>(&caller)) {
    answer_problem(response, *problem);
    return std::nullopt;
  }
  // The variant holds a Caller here, because the Problem alternative has returned above; std::get
  // would throw otherwise.
  return std::get<Caller>(std::move(caller));
}

// The set of the path's id that the caller may see, or the problem already answered.
std::optional<store::SetRecord> visible_set(const std::string& id, const Caller& caller, httplib::Response& response,
                                            ServiceState& state) {
  // The qualified name calls the three-argument function in caller.cpp, which returns a problem
  // instead of writing it to the response.
  std::variant<store::SetRecord, Problem> found = serve::visible_set(id, caller, state);
  if (auto* problem = std::get_if<Problem>(&found)) {
    answer_problem(response, *problem);
    return std::nullopt;
  }
  return std::get<store::SetRecord>(std::move(found));
}

// An empty result means either that no key was sent or that the key is bad, and `problem` is set
// just in the second case. Callers must therefore look at `problem` before treating the upload as
// one without a key.
std::optional<std::string> idempotency_key(const httplib::Request& request, std::optional<Problem>& problem) {
  if (!request.has_header("Idempotency-Key")) return std::nullopt;
  std::string key = request.get_header_value("Idempotency-Key");
  // A repeated header is refused rather than one value being picked. The character test excludes
  // spaces, control characters and DEL, and bytes above 0x7F fail it whether char is signed or
  // not. A key of 255 characters passes and one of 256 does not.
  const bool fits = request.get_header_value_count("Idempotency-Key") == 1 && !key.empty() &&
                    key.size() <= kMaxIdempotencyKeyLength &&
                    std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 0x7F; });
  if (!fits) {
    problem = Problem{ProblemKind::BadRequest, "Idempotency-Key must be one value of 1 to 255 visible ASCII characters"};
    return std::nullopt;
  }
  return key;
}

// Keeps a new set, or answers with the set an earlier attempt kept under the same key. The token
// and key are checked before take_in_set is given the reader, so a request refused for either
// costs no intake work.
void upload(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader,
            ServiceState& state) {
  const std::optional<Caller> caller = caller_of(request, response, state);
  if (!caller) return;
  std::optional<Problem> bad_key;
  const std::optional<std::string> key = idempotency_key(request, bad_key);
  if (bad_key) return answer_problem(response, *bad_key);
  if (key) {
    // A retry whose first attempt was kept: its set, without reading the body again.
    Result<std::optional<store::SetRecord>, store::StoreError> earlier = state.store->find_idempotent(caller->name, *key);
    if (!earlier) return answer_problem(response, store_problem(earlier.error()));
    if (*earlier) {
      response.set_header("Location", set_location((*earlier)->id));
      response.set_header("Connection", "close");  // the body was not read
      // The same status and Location as for a first upload, so a client that retries needs no
      // special case.
      return answer_json(response, 201, set_json(**earlier));
    }
  }
  // The key goes along with the upload so that a later retry can be found by the lookup above.
  Result<std::pair<store::SetRecord, bool>, Problem> kept =
      take_in_set(state, *caller, request, reader, TextParts::Identity, key, nullptr);
  if (!kept) {
    response.set_header("Connection", "close");  // the rest of a refused body is not read
    return answer_problem(response, kept.error());
  }
  response.set_header("Location", set_location(kept->first.id));
  answer_json(response, 201, set_json(kept->first));
}

// A set the caller may not see gets the same answer as one that does not exist, because
// visible_set decides both.
void get_set(const httplib::Request& request, httplib::Response& response, ServiceState& state) {
  const std::optional<Caller> caller = caller_of(request, response, state);
  if (!caller) return;
  const std::optional<store::SetRecord> set = visible_set(request.matches[1], *caller, response, state);
  if (!set) return;
  answer_json(response, 200, set_json(*set));
}

// Verifies the kept files anew, adds the outcome to the store and answers with the set as it then
// stands. It works on what was stored at upload; the request supplies just the id.
void verify_again(const httplib::Request& request, httplib::Response& response, ServiceState& state) {
  const std::optional<Caller> caller = caller_of(request, response, state);
  if (!caller) return;
  // Checked before the set is looked up, so a caller without the review role gets the same refusal
  // whatever id is in the path.
  if (caller->role != store::Role::Review) {
    return answer_problem(response, {ProblemKind::Forbidden, "only a review token may verify a set again"});
  }
  std::optional<store::SetRecord> set = visible_set(request.matches[1], *caller, response, state);
  if (!set) return;
  // Entering the gate comes after the cheap checks, so requests that would be refused anyway take
  // up no place in it. An empty ticket means the gate took no more, and the client is told so
  // instead of waiting.
  std::optional<GateTicket> ticket = state.gate.enter();
  if (!ticket) {
    return answer_problem(response, {ProblemKind::Busy, "more sets are waiting to be verified than the service takes on"});
  }
  store::VerificationRecord verification;
  // The result leaves the lambda through the captured reference and is read right after the call,
  // so verify must have run the lambda by the time it returns. The two metrics calls enclose the
  // verification itself, leaving out the wait for a turn.
  ticket->verify([&] {
    state.metrics.verification_started();
    verification = verify_kept_set(set->id, set->files, set->identity, state.objects, *state.signers);
    state.metrics.verification_ended();
  });
  Result<bool, store::StoreError> added = state.store->add_verification(set->id, verification);
  // A verification that could not be stored is not shown: the client gets the store's problem, not
  // a verdict that a later read would fail to repeat.
  if (!added) return answer_problem(response, store_problem(added.error()));
  // The record was read before this verification, so its latest result is replaced here to spare a
  // second read. The move must follow add_verification, which still needs the value.
  set->latest = std::move(verification);
  answer_json(response, 200, set_json(*set));
}

// Gives the default when the parameter is absent and nothing when it is present but unusable, so
// an empty result means a bad request.
std::optional<std::size_t> list_limit(const httplib::Request& request) {
  if (!request.has_param("limit")) return kDefaultListLimit;
  const std::string text = request.get_param_value("limit");
  std::size_t limit = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  // Requiring the parse to reach the end refuses "100abc", which from_chars alone would read as
  // 100. Empty text, "-5" and numbers too large for size_t come back as errors, and 0 and 1001
  // fail the range test.
  if (error != std::errc() || end != text.data() + text.size() || limit == 0 || limit > kMaxListLimit) {
    return std::nullopt;
  }
  return limit;
}

// Builds one store query from the optional parameters and answers with a page of sets. Parameters
// are checked in turn, and the first bad one ends the request before the store is asked.
void list_sets(const httplib::Request& request, httplib::Response& response, ServiceState& state) {
  const std::optional<Caller> caller = caller_of(request, response, state);
  if (!caller) return;
  store::SetQuery query;
  if (request.has_param("verdict")) {
    query.verdict = request.get_param_value("verdict");
    // The match is exact, so "Verified" is refused; a misspelt verdict gets an error rather than
    // an empty list that looks like a true answer.
    if (*query.verdict != "verified" && *query.verdict != "failed" && *query.verdict != "unreadable") {
      return answer_problem(response, {ProblemKind::BadRequest, "verdict is one of verified, failed, unreadable"});
    }
  }
  if (request.has_param("signer")) query.signer = request.get_param_value("signer");
  if (request.has_param("since")) {
    // The store receives the normalized form, not the client's text; a time that cannot be
    // normalized leaves the field empty and is refused.
    query.since = normalized_rfc3339(request.get_param_value("since"));
    if (!query.since) {
      return answer_problem(response, {ProblemKind::BadRequest, "since is an RFC 3339 time, e.g. 2026-12-18T09:30:00Z"});
    }
  }
  const std::optional<std::size_t> limit = list_limit(request);
  if (!limit) return answer_problem(response, {ProblemKind::BadRequest, "limit is a whole number from 1 to 1000"});
  query.limit = *limit;
  if (request.has_param("after")) query.after = request.get_param_value("after");
  // Callers without the review role are limited to sets submitted under their own name. The query
  // itself carries the limit, so pages are not thinned out afterwards.
  if (caller->role != store::Role::Review) query.submitted_by = caller->name;

  Result<store::SetPage, store::StoreError> page = state.store->list_sets(query);
  if (!page) {
    // The verdict, time and limit have been checked by now, so a query the store still rejects is
    // put down to the cursor. This must come before store_problem, which would report it as an
    // internal failure.
    if (page.error().kind == store::StoreError::Kind::BadQuery) {
      return answer_problem(response, {ProblemKind::BadRequest, "after is not a cursor this service gave"});
    }
    return answer_problem(response, store_problem(page.error()));
  }
  answer_json(response, 200, set_page_json(*page));
}

// The same visibility check as for reading the set guards its files. The second part of the path
// is passed on as the client sent it, and answer_file settles which file it means.
void download(const httplib::Request& request, httplib::Response& response, ServiceState& state) {
  const std::optional<Caller> caller = caller_of(request, response, state);
  if (!caller) return;
  const std::optional<store::SetRecord> set = visible_set(request.matches[1], *caller, response, state);
  if (!set) return;
  answer_file(response, *set, request.matches[2], state.objects);
}

}  // namespace

// The lambdas keep a reference to `state` and run for as long as the server takes requests. The
// patterns exclude slashes from ids and file names, so a path ending in /verify or going on to
// /files/ cannot be taken for a longer id.
void add_api_routes(httplib::Server& server, ServiceState& state) {
  const std::string set = "/api/v1/sets/([^/]+)";
  // Taking a content reader makes httplib leave the body unread until the handler asks for it, so
  // upload can refuse a request first.
  server.Post("/api/v1/sets",
              [&state](const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader) { upload(request, response, reader, state); });
  server.Get("/api/v1/sets", [&state](const httplib::Request& request, httplib::Response& response) {
    list_sets(request, response, state);
  });
  server.Get(set, [&state](const httplib::Request& request, httplib::Response& response) {
    get_set(request, response, state);
  });
  server.Post(set + "/verify", [&state](const httplib::Request& request, httplib::Response& response,
                                        const httplib::ContentReader&) { verify_again(request, response, state); });
  server.Get(set + "/files/([^/]+)", [&state](const httplib::Request& request, httplib::Response& response) {
    download(request, response, state);
  });
}

}  // namespace talvane::serve
