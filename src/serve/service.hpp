// The review service: an HTTP(S) server over the API, the web view, /healthz
// and /metrics, with the shared state they work on.
//
// Example:
//   Service service(std::move(state));
//   if (auto failed = service.bind()) ...;   // e.g. the port is taken
//   std::thread serving([&] { service.run(); });
//   ...                                      // SIGTERM:
//   service.stop();                          // no new connections; those in hand finish
//   serving.join();
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "serve/service_state.hpp"

namespace httplib {
class Server;
}  // namespace httplib

namespace talvane::serve {

/// One running service.
class Service {
 public:
  explicit Service(std::unique_ptr<ServiceState> state);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  /// Binds the listening address (or reads the TLS files); why it cannot, or nothing.
  [[nodiscard]] std::optional<std::string> bind();
  /// "HOST:PORT" as bound (the port chosen when 0 was asked for).
  [[nodiscard]] std::string address() const;
  /// Serves until stop() is called, then returns once the connections in hand have ended.
  void run();
  /// Stops accepting connections; run() returns once those in hand end.
  void stop();
  /// The shared state (to reload the signers, say).
  [[nodiscard]] ServiceState& state() noexcept { return *state_; }

 private:
  std::unique_ptr<ServiceState> state_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  int listening_socket_ = -1;  // the socket the library listens on, once bound
};

}  // namespace talvane::serve
