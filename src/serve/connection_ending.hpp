// Ending a connection once the answer in hand is written. The HTTP library
// keeps a connection open after an answer even when it did not read its
// request to the end (a refused upload, a request it could not read), and
// then reads what follows as the next request: the rest of a refused body
// would be taken for requests of its own, as a proxy in front would not take
// it. An answer that says "Connection: close" is made true here instead.
#pragma once

namespace httplib {
struct Request;
}  // namespace httplib

namespace talvane::serve {

/// Ends the connection `request` came on, after its answer was written: the
/// sending side is closed (the client reads the answer, then the end), what
/// the client still sends is dropped for a short while (so that the client
/// reads the answer rather than a reset), and the library's next read finds
/// the end of the stream. Does nothing when the connection cannot be found.
void end_connection(const httplib::Request& request) noexcept;

}  // namespace talvane::serve
