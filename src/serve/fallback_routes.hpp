// What the service answers for what it does not serve: 404 for a path it
// does not know and 405 (with Allow) for a method a known path does not take,
// as problem details. Every request whose body nothing reads is answered
// without reading it, so that no body is ever taken whole into memory.
#pragma once

#include "serve/service_state.hpp"

namespace httplib {
class Server;
}  // namespace httplib

namespace talvane::serve {

/// Registers the answers for unknown paths and methods; call after every other route.
void add_fallback_routes(httplib::Server& server, ServiceState& state);

}  // namespace talvane::serve
