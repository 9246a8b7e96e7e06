// The HTTP API, version 1, under /api/v1/: upload a set, read it, list sets,
// verify one again, download its files. Every call needs a bearer token.
#pragma once

#include "serve/service_state.hpp"

namespace httplib {
class Server;
}  // namespace httplib

namespace talvane::serve {

/// Registers the API's routes on `server`; `state` outlives it.
void add_api_routes(httplib::Server& server, ServiceState& state);

}  // namespace talvane::serve
