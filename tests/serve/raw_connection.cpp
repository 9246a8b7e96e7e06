/*
 * Talks to the service over one blocking IPv4 socket and builds the text of uploads to send on it.
 * Both public readers rest on read_some, which reports a closed connection but not a timeout, so
 * each keeps a deadline of its own and leaves closed false when that passes. The head and the form
 * parts share one boundary, and the head takes its length from the caller, who must add up the
 * body first or may claim a false length on purpose.
 */
#include "serve/raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace talvane::testing {

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The destructor does not run for a constructor that throws, so the socket is closed here.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("the service did not accept a connection");
  }
  // Without this, small pieces sent one after another could be held back and merged by the kernel.
  const int on = 1;
  (void)::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error instead of a SIGPIPE that would end the test program.
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void RawConnection::finish_sending() { (void)::shutdown(fd_, SHUT_WR); }

void RawConnection::reset() {
  if (fd_ < 0) return;
  const linger at_once{1, 0};
  (void)::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  ::close(fd_);
  // Keeps the destructor from closing a descriptor number that may since belong to something else.
  fd_ = -1;
}

bool RawConnection::read_some(std::string& into, std::chrono::milliseconds wait) {
  pollfd ready{fd_, POLLIN, 0};
  const int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
  // A timeout and an interrupted poll both count as still open; the caller's deadline decides when
  // to give up.
  if (polled <= 0) return true;
  char buffer[65536];
  const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
  // A reset by the service ends up here as an error and is reported as closed, like an orderly
  // end.
  if (got < 0) return errno == EINTR || errno == EAGAIN;
  if (got == 0) return false;
  into.append(buffer, static_cast<std::size_t>(got));
  return true;
}

RawReply RawConnection::read_until_closed(std::chrono::milliseconds wait) {
  RawReply reply;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!read_some(reply.bytes, std::min(left, std::chrono::milliseconds(200)))) {
      reply.closed = true;
      break;
    }
  }
  return reply;
}

RawReply RawConnection::read_answer(std::chrono::milliseconds wait) {
  RawReply reply;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::size_t head_end = reply.bytes.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      const std::string head = reply.bytes.substr(0, head_end);
      // The leading CRLF keeps a header such as X-Content-Length from matching. With neither
      // spelling present the length stays 0 and the answer counts as whole after its head.
      for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
        const std::size_t at = head.find(name);
        if (at != std::string::npos) length = std::strtoul(head.c_str() + at + std::string_view(name).size(), nullptr, 10);
      }
      // For "HTTP/1.1 200 OK", "Content-Length: 5" and "hello", head_end is 34, so 34 + 4 + 5 = 43
      // bytes are needed. Bytes beyond that stay in this reply and are not kept for the next call.
      if (reply.bytes.size() >= head_end + 4 + length) break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!read_some(reply.bytes, std::min(left, std::chrono::milliseconds(200)))) {
      reply.closed = true;
      break;
    }
  }
  return reply;
}

std::string upload_head(const std::string& token, std::size_t length, std::string_view more_headers) {
  return "POST /api/v1/sets HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: multipart/form-data; boundary=" + std::string(kUploadBoundary) +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n" + std::string(more_headers) + "\r\n";
}

std::string form_part(std::string_view name, std::string_view filename, std::string_view content) {
  std::string part = "--" + std::string(kUploadBoundary) + "\r\nContent-Disposition: form-data; name=\"" +
                     std::string(name) + "\"";
  if (!filename.empty()) part += "; filename=\"" + std::string(filename) + "\"";
  part += "\r\nContent-Type: application/octet-stream\r\n\r\n";
  part += content;
  part += "\r\n";
  return part;
}

std::string form_end() { return "--" + std::string(kUploadBoundary) + "--\r\n"; }

int status_of(const std::string& reply) {
  // Twelve bytes are the nine of "HTTP/1.1 " plus three digits; atoi then stops at the space after
  // them.
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return 0;
  return std::atoi(reply.c_str() + 9);
}

}  // namespace talvane::testing
