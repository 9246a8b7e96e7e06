// A TCP connection to the service's loopback port that sends exactly the bytes
// a test gives: for what no client library sends (a header of a megabyte, a
// body shorter than its Content-Length, a request that stops half way).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace talvane::testing {

/// What came back on a connection until it was closed or the wait ended.
struct RawReply {
  std::string bytes;    ///< everything the service sent
  bool closed = false;  ///< the service closed (or reset) the connection
};

/// One connection to 127.0.0.1:PORT.
class RawConnection {
 public:
  /// Connects; throws when the service does not accept.
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  /// Sends all of `bytes`; false when the service closed or reset the connection first.
  bool send(std::string_view bytes);
  /// Ends the sending side (the service reads the end of the stream).
  void finish_sending();
  /// Reads until the service closes the connection or `wait` passes.
  [[nodiscard]] RawReply read_until_closed(std::chrono::milliseconds wait);
  /// Reads until one whole answer (head and Content-Length body) arrived, the
  /// connection closed, or `wait` passed.
  [[nodiscard]] RawReply read_answer(std::chrono::milliseconds wait);

 private:
  // Reads what is there within `wait`; false once the connection is closed.
  bool read_some(std::string& into, std::chrono::milliseconds wait);
  int fd_ = -1;
};

/// The status code of the first answer in `reply`, or 0 when there is none.
[[nodiscard]] int status_of(const std::string& reply);

}  // namespace talvane::testing
