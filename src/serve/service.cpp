#include "serve/service.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <utility>

#include "serve/api_routes.hpp"
#include "serve/connection_ending.hpp"
#include "serve/connection_workers.hpp"
#include "serve/fallback_routes.hpp"
#include "serve/health_routes.hpp"
#include "serve/request_scope.hpp"
#include "serve/responses.hpp"
#include "serve/web_routes.hpp"

namespace talvane::serve {
namespace {

// A client has this long to send each piece of a request and to take each
// piece of an answer; an idle keep-alive connection is closed after as long.
constexpr time_t kReadSeconds = 10;
constexpr time_t kWriteSeconds = 30;
constexpr time_t kKeepAliveSeconds = 5;
constexpr std::size_t kRequestsPerConnection = 10000;
// Connections the kernel holds for the service until it takes them: the
// library asks for 5, which a burst of clients fills at once, and a client
// beyond it waits for its connection to be retried, a second or more.
constexpr int kListenBacklog = 1024;

std::unique_ptr<httplib::Server> new_server(const ServeOptions& options) {
  if (options.tls_cert.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(options.tls_cert.c_str(), options.tls_key.c_str());
}

}  // namespace

Service::Service(std::unique_ptr<ServiceState> state)
    : state_(std::move(state)), server_(new_server(state_->options)) {}

Service::~Service() = default;

std::optional<std::string> Service::bind() {
  if (!server_->is_valid()) {
    return "the TLS certificate or key cannot be used (" + state_->options.tls_cert + ", " + state_->options.tls_key +
           ")";
  }
  httplib::Server& server = *server_;
  ServiceState& state = *state_;
  const std::size_t max_connections = state.options.max_connections;
  server.new_task_queue = [max_connections] { return new ConnectionWorkers(max_connections); };
  server.set_read_timeout(kReadSeconds, 0);
  server.set_write_timeout(kWriteSeconds, 0);
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_keep_alive_max_count(kRequestsPerConnection);
  // An answer goes out in several writes (its header, then its body). With
  // Nagle's algorithm on, the body would wait for the client to acknowledge
  // the header, and a client delays that acknowledgement by up to 40 ms: each
  // request on a kept-alive connection would take 40 ms longer than its work.
  server.set_tcp_nodelay(true);
  server.set_socket_options([this](socket_t socket) {
    httplib::default_socket_options(socket);
    listening_socket_ = socket;
  });
  server.set_default_headers(security_headers());
  server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    begin_request_scope();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // What the library answers on its own (a request it cannot read, say) is
  // given a problem body too.
  server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                  httplib::Response& response) {
    if (!response.body.empty() || response.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
    answer_problem(response, {response.status == 413 ? ProblemKind::TooLarge : ProblemKind::BadRequest,
                              "the request cannot be read as HTTP"});
    // Whatever follows an unreadable request cannot be read either.
    response.set_header("Connection", "close");
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    answer_problem(response, {ProblemKind::Internal, "the request could not be completed"});
  });
  server.set_logger([&state](const httplib::Request& request, const httplib::Response& response) {
    log_request(request, response, state.metrics);
    // Called once the answer is written: an answer that ends its connection
    // (a refused upload whose body was not read to its end) now does.
    if (response.get_header_value("Connection") == "close") end_connection(request);
  });
  add_health_routes(server, state);
  add_api_routes(server, state);
  add_web_routes(server, state);
  add_fallback_routes(server, state);

  if (state.options.port == 0) {
    port_ = server.bind_to_any_port(state.options.host);
    if (port_ < 0) return "cannot listen on " + state.options.host + " (any port)";
  } else {
    if (!server.bind_to_port(state.options.host, state.options.port)) {
      return "cannot listen on " + address() + " (is the port taken, or the address not this machine's?)";
    }
    port_ = state.options.port;
  }
  if (listening_socket_ >= 0) (void)::listen(listening_socket_, kListenBacklog);  // raises the library's 5
  return std::nullopt;
}

std::string Service::address() const {
  const std::string& host = state_->options.host;
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port_ != 0 ? port_ : state_->options.port);
}

void Service::run() { server_->listen_after_bind(); }

void Service::stop() { server_->stop(); }

}  // namespace talvane::serve
