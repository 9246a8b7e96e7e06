// A TCP connection to the service's loopback port that sends exactly the bytes
// a test gives: for what no client library sends (a header of a megabyte, a
// body shorter than its Content-Length, a request that stops half way, a
// connection reset before the answer), and the pieces of such an upload.
#pragma once

#include <chrono>
#include <cstddef>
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
  /// Closes the connection with a reset (SO_LINGER 0), as a client that
  /// crashed or gave up would: nothing more is read or sent on it.
  void reset();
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

/// The boundary of the multipart bodies built by form_part and form_end.
inline constexpr std::string_view kUploadBoundary = "talvane-hostile-boundary";
/// The head of an upload whose body is `length` bytes long (as it claims),
/// with `more_headers` (whole lines, each ending in CRLF) after the others.
[[nodiscard]] std::string upload_head(const std::string& token, std::size_t length,
                                      std::string_view more_headers = {});
/// One part of a form, as it stands in the body; a file part when `filename` is not empty.
[[nodiscard]] std::string form_part(std::string_view name, std::string_view filename, std::string_view content);
/// The line that ends a form.
[[nodiscard]] std::string form_end();

/// The status code of the first answer in `reply`, or 0 when there is none.
[[nodiscard]] int status_of(const std::string& reply);

}  // namespace talvane::testing
