// Writing the service's answers: problems (as JSON for the API, as a page for
// the web view), JSON bodies, pages, and files streamed from their objects.
#pragma once

#include <httplib.h>

#include <string>

#include "serve/problem.hpp"
#include "serve/service_state.hpp"
#include "store/store.hpp"

namespace talvane::serve {

/// The headers every response carries: no script, no framing, no sniffing, no referrer.
[[nodiscard]] httplib::Headers security_headers();

/// An API problem: application/problem+json, with WWW-Authenticate on 401 and Retry-After on 503.
void answer_problem(httplib::Response& response, const Problem& problem);
/// The same problem as a page of the web view.
void answer_problem_page(httplib::Response& response, const Problem& problem);
/// A JSON body.
void answer_json(httplib::Response& response, int status, std::string json);
/// An HTML page.
void answer_page(httplib::Response& response, int status, std::string html);
/// A 303 to `location`.
void answer_see_other(httplib::Response& response, const std::string& location);

/// The file `part` ("manifest", "log", "asset" or "signature") of `set`, as an
/// attachment streamed from its object, never shown by the browser; a problem
/// when the set has no such file or its object cannot be opened.
void answer_file(httplib::Response& response, const store::SetRecord& set, const std::string& part,
                 const store::ObjectStore& objects);

}  // namespace talvane::serve
