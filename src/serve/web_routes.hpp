// The web view: signing in with a token, the list of sets, the upload form,
// a set's page and its downloads, signing out. Pages are written on the
// server and run no script; every form that changes anything carries the
// session's CSRF token and is refused (403) without it.
#pragma once

#include "serve/service_state.hpp"

namespace httplib {
class Server;
}  // namespace httplib

namespace talvane::serve {

/// Registers the web view's routes on `server`; `state` outlives it.
void add_web_routes(httplib::Server& server, ServiceState& state);

}  // namespace talvane::serve
