// /healthz, for a load balancer or an orchestrator: 200 when the database
// answers and the data folder takes a synced file, 503 otherwise. /metrics,
// for a monitoring system, in Prometheus' text format; served only when the
// service listens on loopback, unless asked to serve it to everyone.
#pragma once

#include "serve/service_state.hpp"

namespace httplib {
class Server;
}  // namespace httplib

namespace talvane::serve {

/// Registers /healthz and /metrics on `server`; `state` outlives it.
void add_health_routes(httplib::Server& server, ServiceState& state);

}  // namespace talvane::serve
