/*
 * Answers the web view's requests: the routes registered at the end hand each request to a
 * function above, which answers with a page, a file or a redirect. Most of them first resolve the
 * session cookie to a caller through signed_in; sign_in is the one that creates that session.
 * Helpers that can fail write the response themselves and return an empty result, so a caller that
 * gets nothing back must return without answering again. What lasts between requests lives in the
 * shared ServiceState, reached here mainly through its store.
 */
#include "serve/web_routes.hpp"

#include <httplib.h>

#include <optional>
#include <string>
#include <variant>

#include "serve/caller.hpp"
#include "serve/clock_text.hpp"
#include "serve/request_scope.hpp"
#include "serve/responses.hpp"
#include "serve/service_secrets.hpp"
#include "serve/set_intake.hpp"
#include "serve/web_pages.hpp"

namespace talvane::serve {
namespace {

// The sign-in and sign-out forms are a token or a CSRF token: a few hundred
// bytes. A longer body is refused without being kept.
constexpr std::size_t kMaxFormBytes = 8192;
constexpr std::size_t kSetsPerPage = 100;

// The fields of a small url-encoded form, or nothing when it is longer than it can be.
std::optional<httplib::Params> small_form(const httplib::ContentReader& reader) {
  // The size is tested before a chunk is kept, so the body never grows past the limit: with 8000
  // bytes held, a chunk of 192 is taken and one of 193 stops the reading. Stopping makes the
  // reader return false, as a broken read does, and both give no form.
  std::string body;
  const bool read = reader([&](const char* data, std::size_t length) {
    if (body.size() + length > kMaxFormBytes) return false;
    body.append(data, length);
    return true;
  });
  if (!read) return std::nullopt;
  httplib::Params fields;
  httplib::detail::parse_query_text(body, fields);
  return fields;
}

std::optional<std::string> field(const httplib::Params& fields, const char* name) {
  // A repeated field counts as missing, so "csrf=a&csrf=b" yields nothing rather than a choice
  // between the two. A field sent with no value is still present, as an empty string.
  if (fields.count(name) != 1) return std::nullopt;
  return fields.find(name)->second;
}

// The signed-in caller, nothing when not signed in, or the problem already answered.
std::variant<std::optional<Caller>, bool> signed_in(const httplib::Request& request, httplib::Response& response,
                                                    ServiceState& state) {
  std::variant<std::optional<Caller>, Problem> caller = session_caller(request, state);
  if (auto* problem = std::get_if<Problem>(&caller)) {
    answer_problem_page(response, *problem);
    // The bool is only a marker that the response is written; callers test which alternative is
    // held, not its value.
    return false;
  }
  return std::get<std::optional<Caller>>(std::move(caller));
}

// The caller of a request that changes something: signed in and carrying the
// CSRF token; otherwise the 403 is answered. A form from another site has
// neither: the session cookie is never sent with it (SameSite=Strict).
std::optional<Caller> changing_caller(const httplib::Request& request, httplib::Response& response,
                                      ServiceState& state) {
  // Only the session is checked here. The CSRF token travels in the body, which has not been read
  // yet, so each caller must compare it afterwards: sign_out from its small form, upload through
  // the check it gives to take_in_set.
  std::variant<std::optional<Caller>, bool> caller = signed_in(request, response, state);
  if (std::holds_alternative<bool>(caller)) return std::nullopt;
  if (!std::get<std::optional<Caller>>(caller)) {
    answer_problem_page(response, {ProblemKind::Forbidden, "sign in first"});
    return std::nullopt;
  }
  return std::get<std::optional<Caller>>(std::move(caller));
}

void home(const httplib::Request& request, httplib::Response& response, ServiceState& state) {
  std::variant<std::optional<Caller>, bool> found = signed_in(request, response, state);
  if (std::holds_alternative<bool>(found)) return;
  const std::optional<Caller>& caller = std::get<std::optional<Caller>>(found);
  if (!caller) return answer_page(response, 200, sign_in_page(""));

  ListView view;
  view.signed_in_as = caller->name;
  view.role = caller->role;
  view.csrf_token = caller->csrf_token;
  store::SetQuery query;
  query.limit = kSetsPerPage;
  if (request.has_param("verdict")) view.filter.verdict = request.get_param_value("verdict");
  if (request.has_param("signer")) view.filter.signer = request.get_param_value("signer");
  // A verdict outside these three is dropped from the view as well as the query, so the page shows
  // the filter that was really applied: "?verdict=maybe" lists sets of every verdict with the
  // filter blank.
  if (view.filter.verdict == "verified" || view.filter.verdict == "failed" || view.filter.verdict == "unreadable") {
    query.verdict = view.filter.verdict;
  } else {
    view.filter.verdict.clear();
  }
  // A filter form sent with the signer left blank must not search for an empty signer, so the
  // query's field stays unset.
  if (!view.filter.signer.empty()) query.signer = view.filter.signer;
  if (request.has_param("after")) query.after = request.get_param_value("after");
  // Anyone without the Review role sees only sets submitted under their own name. This comes from
  // the session and not from the request, so no parameter can widen the list.
  if (caller->role != store::Role::Review) query.submitted_by = caller->name;
  Result<store::SetPage, store::StoreError> page = state.store->list_sets(query);
  if (!page) {
    // The "after" position comes unchecked from the URL, so a query the store rejects is answered
    // as the client's mistake, apart from the store's own failures.
    if (page.error().kind == store::StoreError::Kind::BadQuery) {
      return answer_problem_page(response, {ProblemKind::BadRequest, "the page asked for does not exist"});
    }
    return answer_problem_page(response, store_problem(page.error()));
  }
  view.sets = std::move(page->sets);
  view.next = std::move(page->next);
  answer_page(response, 200, sets_page(view));
}

void sign_in(const httplib::Request&, httplib::Response& response, const httplib::ContentReader& reader,
             ServiceState& state) {
  const std::optional<httplib::Params> form = small_form(reader);
  const std::optional<std::string> token = form ? field(*form, "token") : std::nullopt;
  if (!token || token->empty()) {
    // small_form may have stopped partway through a long body; closing keeps the unread rest from
    // being taken for the next request on this connection.
    response.set_header("Connection", "close");
    return answer_page(response, 400, sign_in_page("Enter a token."));
  }
  Result<std::optional<store::TokenRecord>, store::StoreError> found = state.store->find_token(secret_digest(*token));
  if (!found) return answer_problem_page(response, store_problem(found.error()));
  if (!*found) return answer_page(response, 401, sign_in_page("That token is not valid."));
  request_scope().token_name = (*found)->name;
  // Two separate secrets: the session goes to the browser in the cookie while the store gets only
  // its digest, and the CSRF token is stored as it is because pages must write it into their
  // forms.
  const std::optional<std::string> session = new_secret();
  const std::optional<std::string> csrf = new_secret();
  if (!session || !csrf) {
    return answer_problem_page(response, {ProblemKind::Internal, "no random session could be made"});
  }
  store::SessionRecord record{(*found)->name, (*found)->role, *csrf, unix_now() + kSessionSeconds};
  Result<bool, store::StoreError> added = state.store->add_session(secret_digest(*session), record);
  if (!added) return answer_problem_page(response, store_problem(added.error()));
  // The cookie is sent only once the session is stored, so a failed add_session leaves the browser
  // without one.
  response.set_header("Set-Cookie", session_cookie_header(*session, state));
  answer_see_other(response, "/");
}

void sign_out(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader,
              ServiceState& state) {
  const std::optional<Caller> caller = changing_caller(request, response, state);
  if (!caller) return;
  const std::optional<httplib::Params> form = small_form(reader);
  if (!form || !csrf_matches(*caller, field(*form, "csrf"))) {
    return answer_problem_page(response, {ProblemKind::Forbidden, "the form's CSRF token is missing or wrong"});
  }
  // The session is ended in the store before the cookie is replaced; if the store fails, the
  // browser keeps its cookie and can try again.
  if (const std::optional<std::string> session = session_cookie(request)) {
    Result<bool, store::StoreError> ended = state.store->end_session(secret_digest(*session));
    if (!ended) return answer_problem_page(response, store_problem(ended.error()));
  }
  response.set_header("Set-Cookie", session_cookie_header("", state));
  answer_see_other(response, "/");
}

void upload(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader,
            ServiceState& state) {
  const std::optional<Caller> caller = changing_caller(request, response, state);
  if (!caller) {
    // Nothing of the body has been read at this point, and it may be large.
    response.set_header("Connection", "close");
    return;
  }
  // The token is one of the upload's own text parts, so it is known only while take_in_set reads
  // the body; hence a check passed in rather than a test beforehand.
  const auto csrf_check = [&](const ReceivedUpload& upload) -> std::optional<Problem> {
    if (csrf_matches(*caller, upload.csrf)) return std::nullopt;
    return Problem{ProblemKind::Forbidden, "the form's CSRF token is missing or wrong"};
  };
  Result<std::pair<store::SetRecord, bool>, Problem> kept =
      take_in_set(state, *caller, request, reader, TextParts::IdentityAndCsrf, std::nullopt, csrf_check);
  if (!kept) {
    response.set_header("Connection", "close");
    return answer_problem_page(response, kept.error());
  }
  answer_see_other(response, "/sets/" + kept->first.id);
}

// The set of the path's id that the signed-in caller may see, or the problem already answered.
std::optional<store::SetRecord> visible_set(const httplib::Request& request, httplib::Response& response,
                                            ServiceState& state) {
  std::variant<std::optional<Caller>, bool> caller = signed_in(request, response, state);
  if (std::holds_alternative<bool>(caller)) return std::nullopt;
  if (!std::get<std::optional<Caller>>(caller)) {
    // A visitor who is not signed in is sent to the home page, which shows the sign-in form.
    answer_see_other(response, "/");
    return std::nullopt;
  }
  std::variant<store::SetRecord, Problem> found =
      serve::visible_set(request.matches[1], *std::get<std::optional<Caller>>(caller), state);
  if (auto* problem = std::get_if<Problem>(&found)) {
    answer_problem_page(response, *problem);
    return std::nullopt;
  }
  return std::get<store::SetRecord>(std::move(found));
}

}  // namespace

// The handlers keep a reference to `state` and run later, possibly several at once on the server's
// threads. The POST handlers take a content reader, so the body is read piece by piece under each
// function's own limits instead of being gathered first.
void add_web_routes(httplib::Server& server, ServiceState& state) {
  server.Get("/", [&state](const httplib::Request& request, httplib::Response& response) {
    home(request, response, state);
  });
  server.Post("/login", [&state](const httplib::Request& request, httplib::Response& response,
                                 const httplib::ContentReader& reader) { sign_in(request, response, reader, state); });
  server.Post("/logout", [&state](const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) { sign_out(request, response, reader, state); });
  server.Post("/sets", [&state](const httplib::Request& request, httplib::Response& response,
                                const httplib::ContentReader& reader) { upload(request, response, reader, state); });
  // The group excludes "/", so "/sets/a/files/b" does not match here and falls to the route below.
  server.Get("/sets/([^/]+)", [&state](const httplib::Request& request, httplib::Response& response) {
    const std::optional<store::SetRecord> set = visible_set(request, response, state);
    if (!set) return;
    // The latest page is shown when the record has one, otherwise the first.
    answer_page(response, 200, set->latest ? set->latest->page_html : set->first.page_html);
  });
  server.Get("/sets/([^/]+)/files/([^/]+)", [&state](const httplib::Request& request, httplib::Response& response) {
    const std::optional<store::SetRecord> set = visible_set(request, response, state);
    if (!set) return;
    answer_file(response, *set, request.matches[2], state.objects);
  });
}

}  // namespace talvane::serve
