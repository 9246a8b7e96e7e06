// What the log line of a request needs that the HTTP library does not carry
// from the request to its answer: when it started, which token made it, and
// the bytes of a body sent from a file. The library serves a request from
// start to end on one thread, so these live in that thread's storage, set
// when the request starts and read when its line is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace talvane::serve {

class Metrics;

/// The request in hand on this thread.
struct RequestScope {
  std::chrono::steady_clock::time_point started;
  std::optional<std::string> token_name;        ///< the caller's token, once known
  std::optional<std::uint64_t> streamed_bytes;  ///< the size of a body sent from a file
};

/// Starts the scope of a new request on this thread.
void begin_request_scope();
/// The scope of the request in hand on this thread.
[[nodiscard]] RequestScope& request_scope();

/// Writes the request's log line (JSON Lines) to standard error and counts its duration.
void log_request(const httplib::Request& request, const httplib::Response& response, Metrics& metrics);
/// Writes a line about the service itself: {"time", "event", and `fields`}.
/// `fields_json` is empty or the text of members, e.g. `"address":"127.0.0.1:8080"`.
void log_event(std::string_view event, std::string_view fields_json = {});
/// One `"name":"value"` member, the value written as a JSON string.
[[nodiscard]] std::string json_member(std::string_view name, std::string_view value);

}  // namespace talvane::serve
