/*
 * Reports whether the service can do its work and hands out its figures. The health check asks the
 * database first, then the data folder, and answers at the first failure, so 200 means both passed
 * just now.
 */
#include "serve/health_routes.hpp"

#include <httplib.h>

#include "serve/request_scope.hpp"
#include "serve/responses.hpp"

namespace talvane::serve {

void add_health_routes(httplib::Server& server, ServiceState& state) {
  server.Get("/healthz", [&state](const httplib::Request&, httplib::Response& response) {
    if (!state.store->reachable()) {
      response.set_header("Retry-After", std::to_string(kRetryAfterSeconds));
      return answer_json(response, 503,
                         "{\"status\":\"unavailable\"," + json_member("detail", "the database does not answer") + "}");
    }
    if (!state.objects.writable()) {
      response.set_header("Retry-After", std::to_string(kRetryAfterSeconds));
      return answer_json(response, 503,
                         "{\"status\":\"unavailable\"," +
                             json_member("detail", "no file can be written and synced in the data folder") + "}");
    }
    answer_json(response, 200, "{\"status\":\"ok\"}");
  });
  // Decided once, at registration: without the route, a request for /metrics falls through to the
  // fallback answers and gets their 404.
  if (!state.options.metrics_public && !is_loopback_host(state.options.host)) return;
  server.Get("/metrics", [&state](const httplib::Request&, httplib::Response& response) {
    // Counted afresh for each request. When the store fails, the whole answer is a 503, even
    // though the figures held in memory could still be written.
    Result<std::vector<std::pair<std::string, std::uint64_t>>, store::StoreError> counts =
        state.store->count_by_verdict();
    if (!counts) {
      response.set_header("Retry-After", std::to_string(kRetryAfterSeconds));
      return answer_problem(response, {ProblemKind::Unavailable, "the database cannot be reached now"});
    }
    response.status = 200;
    response.set_content(state.metrics.exposition(*counts), "text/plain; version=0.0.4; charset=utf-8");
  });
}

}  // namespace talvane::serve
