/*
 * Answers whatever the routes registered earlier did not take. The catch-all handlers pass each
 * request to answer_unknown, which looks its path up in a table of patterns: a match means the
 * method was wrong and gives 405, no match gives 404. A route added elsewhere needs its row here,
 * or a wrong method on it is answered as an unknown path.
 */
#include "serve/fallback_routes.hpp"

#include <httplib.h>

#include <array>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "serve/responses.hpp"

namespace talvane::serve {
namespace {

struct KnownPath {
  std::string_view pattern;
  std::string_view allow;
};

// Every path the service serves and the methods it takes there.
// (/metrics is left out: where it is not served, it is not known.)
constexpr std::array<KnownPath, 10> kKnownPaths{{
    {"/api/v1/sets", "GET, HEAD, POST"},
    {"/api/v1/sets/[^/]+", "GET, HEAD"},
    {"/api/v1/sets/[^/]+/verify", "POST"},
    {"/api/v1/sets/[^/]+/files/[^/]+", "GET, HEAD"},
    {"/healthz", "GET, HEAD"},
    {"/", "GET, HEAD"},
    {"/login", "POST"},
    {"/logout", "POST"},
    {"/sets", "POST"},
    {"/sets/[^/]+(/files/[^/]+)?", "GET, HEAD"},
}};

void answer_unknown(const httplib::Request& request, httplib::Response& response) {
  response.set_header("Connection", "close");  // a body, if any, is not read
  // Compiled once, on the first call; the language makes that safe when several threads arrive
  // together. The order is the table's, so patterns[i] belongs to kKnownPaths[i].
  static const std::vector<std::regex> patterns = [] {
    std::vector<std::regex> compiled;
    for (const KnownPath& known : kKnownPaths) compiled.emplace_back(known.pattern.begin(), known.pattern.end());
    return compiled;
  }();
  for (std::size_t i = 0; i < kKnownPaths.size(); ++i) {
    const KnownPath& known = kKnownPaths[i];
    // The whole path must match, and [^/]+ needs at least one character and stops at a slash: PUT
    // /sets/7 gives 405, while /sets/ and /sets/7/x give 404.
    if (std::regex_match(request.path, patterns[i])) {
      response.set_header("Allow", std::string(known.allow));
      return answer_problem(response, {ProblemKind::MethodNotAllowed, request.method + " is not taken here; use " +
                                                                          std::string(known.allow)});
    }
  }
  answer_problem(response, {ProblemKind::NotFound, "nothing is served at this path"});
}

}  // namespace

void add_fallback_routes(httplib::Server& server, ServiceState&) {
  // Taking a ContentReader makes the library leave the body to the handler, which ignores the
  // reader, so the body stays unread.
  const auto unknown_with_body = [](const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader&) { answer_unknown(request, response); };
  const auto unknown = [](const httplib::Request& request, httplib::Response& response) {
    answer_unknown(request, response);
  };
  // The library also sends HEAD requests to Get handlers.
  server.Get(".*", unknown);
  server.Post(".*", unknown_with_body);
  server.Put(".*", unknown_with_body);
  server.Patch(".*", unknown_with_body);
  server.Delete(".*", unknown_with_body);
  server.Options(".*", unknown);
}

}  // namespace talvane::serve
