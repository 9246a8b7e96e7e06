#include "serve/request_scope.hpp"

#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "io/write_loop.hpp"
#include "json/json_line_writer.hpp"
#include "serve/clock_text.hpp"
#include "serve/metrics.hpp"

namespace talvane::serve {
namespace {

thread_local RequestScope this_request;

// One line at a time: lines of requests on different threads never interleave.
std::mutex log_mutex;

void write_line(std::string line) {
  line.push_back('\n');
  const std::lock_guard<std::mutex> lock(log_mutex);
  // A log that cannot be written must not stop the service.
  (void)detail::write_all_through(::write, STDERR_FILENO, line);
}

}  // namespace

void begin_request_scope() { this_request = RequestScope{std::chrono::steady_clock::now(), std::nullopt, std::nullopt}; }

RequestScope& request_scope() { return this_request; }

std::string json_member(std::string_view name, std::string_view value) {
  std::string text;
  detail::append_json_string(name, text);
  text += ':';
  detail::append_json_string(value, text);
  return text;
}

void log_request(const httplib::Request& request, const httplib::Response& response, Metrics& metrics) {
  const auto now = std::chrono::steady_clock::now();
  // A request the library could not read never reached the routing, where
  // its scope would have begun: it counts from the connection's previous
  // answer (or its first moment on this thread) and has no token.
  if (this_request.started == std::chrono::steady_clock::time_point()) this_request.started = now;
  const double seconds = std::chrono::duration<double>(now - this_request.started).count();
  metrics.observe_request(seconds);
  detail::JsonLineWriter json;
  json.begin_object();
  json.text_member("time", rfc3339_now());
  json.text_member("method", request.method);
  // The path without its query: a query may hold what does not belong in a log.
  json.text_member("path", request.path);
  json.number_member("status", static_cast<std::uint64_t>(response.status < 0 ? 0 : response.status));
  json.number_member("bytes", this_request.streamed_bytes.value_or(response.body.size()));
  json.key("ms");
  char milliseconds[32];
  std::snprintf(milliseconds, sizeof milliseconds, "%.3f", seconds * 1000);
  json.raw(milliseconds);
  json.key("token");
  if (this_request.token_name) {
    json.string(*this_request.token_name);
  } else {
    json.null();
  }
  json.end_object();
  write_line(std::move(json.text()));
  this_request = RequestScope{now, std::nullopt, std::nullopt};
}

void log_event(std::string_view event, std::string_view fields_json) {
  std::string line = "{" + json_member("time", rfc3339_now()) + "," + json_member("event", event);
  if (!fields_json.empty()) {
    line += ',';
    line += fields_json;
  }
  line += '}';
  write_line(std::move(line));
}

}  // namespace talvane::serve
