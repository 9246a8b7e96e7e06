#include "serve/connection_ending.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace talvane::serve {
namespace {

// What a client still sends after an answer that ends its connection is read
// and dropped for at most this long and this much, then the connection is
// dropped with whatever is left unread.
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr std::chrono::milliseconds kLingerQuiet{500};
constexpr std::size_t kLingerBytes = std::size_t{16} << 20;

// The numeric host and port of a socket address, written as the library writes them.
bool same_endpoint(const sockaddr_storage& address, socklen_t length, const std::string& host, int port) {
  char host_text[NI_MAXHOST];
  char port_text[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host_text, sizeof host_text, port_text,
                    sizeof port_text, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return false;
  }
  return host == host_text && port == std::atoi(port_text);
}

// The descriptor of the connection between the request's two ends; -1 when none is.
// The library does not hand the socket to handlers, and each connection is
// served by one thread from its first request to its last, so the socket is
// still open (under the same number) while its request is handled.
int connection_socket(const httplib::Request& request) noexcept {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number == ::dirfd(folder)) continue;
    const int fd = static_cast<int>(number);
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) continue;
    if (!same_endpoint(peer, peer_length, request.remote_addr, request.remote_port)) continue;
    sockaddr_storage local{};
    socklen_t local_length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) continue;
    if (!same_endpoint(local, local_length, request.local_addr, request.local_port)) continue;
    found = fd;
    break;
  }
  ::closedir(folder);
  return found;
}

// Reads and drops what the client still sends, until it ends or the linger is over.
void drop_the_rest(int fd) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
  std::size_t dropped = 0;
  char buffer[16384];
  while (dropped < kLingerBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min(left, kLingerQuiet).count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
    dropped += static_cast<std::size_t>(got);
  }
}

}  // namespace

void end_connection(const httplib::Request& request) noexcept {
  const int fd = connection_socket(request);
  if (fd < 0) return;
  ::shutdown(fd, SHUT_WR);
  drop_the_rest(fd);
  // The socket's number now names /dev/null, where every read is the end of
  // the stream: the library's next read ends the connection, and its close
  // closes /dev/null. The socket itself closes here.
  const int empty = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (empty < 0) {
    ::shutdown(fd, SHUT_RD);
    return;
  }
  (void)::dup3(empty, fd, O_CLOEXEC);
  ::close(empty);
}

}  // namespace talvane::serve
