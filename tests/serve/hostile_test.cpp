// The review service fed what no client library sends, over raw loopback
// sockets: a form of 10,000 parts, a header of a mebibyte, a part name with a
// NUL, file names that climb out of folders, bodies that end early or stop
// half way, and 200 clients that send a byte a second. Each is refused or
// ended; after each the service still answers, holds no descriptor more than
// before, and keeps no file of what it did not acknowledge.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "explain_sets/explain_fixtures.hpp"
#include "serve/raw_connection.hpp"
#include "serve/serve_process.hpp"

namespace {

using talvane::testing::add_token;
using talvane::testing::FixtureDirectory;
using talvane::testing::form_end;
using talvane::testing::form_part;
using talvane::testing::upload_head;
using talvane::testing::RawConnection;
using talvane::testing::RawReply;
using talvane::testing::read_json_line;
using talvane::testing::ServeProcess;
using talvane::testing::status_of;
using talvane::testing::text_at;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kBoundary = talvane::testing::kUploadBoundary;
constexpr std::size_t kMebibyte = std::size_t{1} << 20;
// Longer than the service's read timeout (10 s) and its keep-alive (5 s)
// together: what a connection holds is given back by then.
constexpr milliseconds kSettle{30000};

// A whole upload of `set` whose manifest part is named `manifest_name`.
std::string upload_request(const std::string& token, const talvane::tools::EvidenceSet& set,
                           std::string_view manifest_name = "manifest") {
  const std::string body = form_part(manifest_name, "m.json", set.manifest) + form_part("log", "l.jsonl", set.log) +
                           form_part("asset", "a.png", set.asset) + form_end();
  return upload_head(token, body.size()) + body;
}

// A line of /proc/PID/status, in kB ("VmRSS", "VmHWM").
long status_kilobytes(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The service's open descriptors but its database's, TCP sockets apart: the
// pool of database connections keeps a few open (SQLite's files; PostgreSQL's
// Unix sockets), as many as threads last used at once, and that is not a
// leak. Clients' connections, pipes and uploaded files are all counted.
struct Descriptors {
  std::size_t sockets = 0;
  std::size_t others = 0;
};

// The inodes of the TCP sockets of process `pid` (IPv4 and IPv6), from the
// tables /proc keeps for its network namespace.
std::set<std::string> tcp_socket_inodes(int pid) {
  std::set<std::string> inodes;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream lines("/proc/" + std::to_string(pid) + "/net/" + table);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int column = 0; column < 10 && fields >> field; ++column) {
      }
      if (fields) inodes.insert(field);
    }
  }
  return inodes;
}

Descriptors open_descriptors(int pid) {
  Descriptors count;
  const std::set<std::string> tcp = tcp_socket_inodes(pid);
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (target.rfind("socket:[", 0) == 0) {
      // "socket:[INODE]"
      if (tcp.count(target.substr(8, target.size() - 9)) != 0) ++count.sockets;
    } else if (target.find("/talvane.db") == std::string::npos) {
      ++count.others;
    }
  }
  return count;
}

class ServeHostile : public testing::Test {
 protected:
  void SetUp() override {
    data_ = folder_.path() / "data";
    token_ = add_token(data_, "alice", "submit");
    server_ = std::make_unique<ServeProcess>(data_);
    // One upload first, so that what the service opens once for its first
    // set is open before the count.
    const talvane::tools::EvidenceSet set = talvane::testing::sample_set();
    const httplib::Result first = server_->client(token_)->Post(
        "/api/v1/sets", talvane::testing::set_parts(set.manifest, set.log, set.asset));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 201) << first->body;
    // Idle, the service holds one socket, the one it listens on.
    baseline_ = settled_descriptors([](const Descriptors& now) { return now.sockets == 1; });
    ASSERT_EQ(baseline_.sockets, 1U);
  }

  // Waits until the service's descriptors are as `settled` wants them (or the
  // settle time passed); the count then.
  template <class Settled>
  Descriptors settled_descriptors(Settled settled) const {
    const auto deadline = Clock::now() + kSettle;
    Descriptors count = open_descriptors(server_->pid());
    while (!settled(count) && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(100));
      count = open_descriptors(server_->pid());
    }
    return count;
  }

  // The service answers, holds no more descriptors than before, keeps no
  // arrival and no object that no set names.
  void expect_nothing_left() const {
    const httplib::Result health = server_->client()->Get("/healthz");
    ASSERT_TRUE(health) << "the service does not answer";
    EXPECT_EQ(health->status, 200);
    // A leak is a descriptor more than before; one fewer is something the
    // service had open for a moment when the baseline was counted.
    const Descriptors now = settled_descriptors([this](const Descriptors& count) {
      return count.sockets == baseline_.sockets && count.others <= baseline_.others;
    });
    EXPECT_EQ(now.sockets, baseline_.sockets) << "a connection was never closed";
    EXPECT_LE(now.others, baseline_.others) << "a file descriptor was leaked";
    EXPECT_TRUE(std::filesystem::is_empty(data_ / "objects" / "incoming")) << "a partial file was kept";
    std::set<std::string> named;
    const httplib::Result listed = server_->client(token_)->Get("/api/v1/sets?limit=1000");
    ASSERT_TRUE(listed);
    const auto document = read_json_line(listed->body + "\n");
    ASSERT_TRUE(document);
    for (const auto& set : talvane::testing::at(document->root(), {"sets"})->elements()) {
      for (const char* file : {"manifest", "log", "asset", "signature"}) named.insert(text_at(set, {"files", file, "sha256"}));
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_ / "objects")) {
      if (!entry.is_regular_file()) continue;
      EXPECT_EQ(named.count(entry.path().filename().string()), 1U) << "an object no set names: " << entry.path();
    }
  }

  // Sends `request` on a new connection while reading what comes back, until
  // the service closes the connection or `wait` passes.
  RawReply exchange(const std::string& request, milliseconds wait = milliseconds(20000)) const {
    RawConnection connection(server_->port());
    std::thread sender([&] { (void)connection.send(request); });
    RawReply reply = connection.read_until_closed(wait);
    sender.join();
    return reply;
  }

  FixtureDirectory folder_;
  std::filesystem::path data_;
  std::string token_;
  std::unique_ptr<ServeProcess> server_;
  Descriptors baseline_;
};

// How many answers `reply` holds.
std::size_t answers_in(const std::string& reply) {
  std::size_t count = 0;
  for (std::size_t at = reply.find("HTTP/1.1 "); at != std::string::npos; at = reply.find("HTTP/1.1 ", at + 1)) ++count;
  return count;
}

TEST_F(ServeHostile, RequestsNoClientSendsAreRefusedAndTheConnectionClosed) {
  // A refused body is never read as requests: this asset is one.
  const talvane::tools::EvidenceSet set = talvane::tools::make_evidence(
      talvane::testing::sample_entries(), "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string parts;
  const char* const names[] = {"manifest", "log", "asset", "signature", "identity"};
  for (int n = 0; n < 10000; ++n) parts += form_part(names[n % 5], n % 5 == 4 ? "" : "f", "part " + std::to_string(n));
  parts += form_end();
  const std::string many_parts = upload_head(token_, parts.size()) + parts;
  const std::string long_line =
      "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(kMebibyte, 'a') + "\r\n\r\n";
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"10,000 parts in one form", many_parts, 400},
      {"a header line of 1 MiB", long_line, 400},
      {"a part name with a NUL", upload_request(token_, set, std::string_view("mani\0fest", 9)), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::time_point begun = Clock::now();
    const RawReply reply = exchange(c.request);
    std::printf("%s: %s..., closed %s after %lld ms\n", c.name, reply.bytes.substr(0, reply.bytes.find('\r')).c_str(),
                reply.closed ? "yes" : "no",
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(Clock::now() - begun).count()));
    EXPECT_EQ(status_of(reply.bytes), c.status) << reply.bytes.substr(0, 2000);
    EXPECT_TRUE(reply.closed) << "the service kept reading a request it refused";
    EXPECT_EQ(answers_in(reply.bytes), 1U) << "the rest of a refused request was read as requests";
    const httplib::Result other = server_->client()->Get("/healthz");
    ASSERT_TRUE(other) << "the service no longer answers";
    EXPECT_EQ(other->status, 200);
  }
  expect_nothing_left();
}

TEST_F(ServeHostile, ManyHeadersAddingUpToAMebibyteAreReadWhole) {
  // The HTTP library limits each header line, not their number: a request of
  // many lines is read whole, and the memory it takes is printed.
  const long before = status_kilobytes(server_->pid(), "VmHWM");
  for (const std::size_t total : {kMebibyte, 8 * kMebibyte}) {
    std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int n = 0; request.size() < total; ++n) request += "X-Filler-" + std::to_string(n) + ": " + std::string(80, 'h') + "\r\n";
    request += "Connection: close\r\n\r\n";
    const RawReply reply = exchange(request);
    std::printf("headers adding up to %zu MiB: %s; the service's peak RSS %ld kB, was %ld kB\n", total / kMebibyte,
                reply.bytes.substr(0, reply.bytes.find('\r')).c_str(), status_kilobytes(server_->pid(), "VmHWM"),
                before);
    EXPECT_NE(status_of(reply.bytes), 0) << "no answer";
    EXPECT_TRUE(reply.closed);
  }
  expect_nothing_left();
}

TEST_F(ServeHostile, AClientsFileNameIsOnlyShownNeverUsedAsAPath) {
  const talvane::tools::EvidenceSet set = talvane::testing::sample_set();
  const char* const names[] = {"../../../escaped-asset.png", "/tmp/escaped-asset-absolute.png", "..", "a/../../b"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const httplib::Result created = server_->client(token_)->Post(
        "/api/v1/sets", {talvane::testing::file_part("manifest", set.manifest, "m.json"),
                         talvane::testing::file_part("log", set.log, "l.jsonl"),
                         talvane::testing::file_part("asset", set.asset, name)});
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    const auto document = read_json_line(created->body + "\n");
    ASSERT_TRUE(document);
    EXPECT_EQ(text_at(document->root(), {"files", "asset", "name"}), name);
  }
  // Nothing was made anywhere a name points: the fixture's folders, the
  // service's working folder and its parents, /tmp.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_.path())) {
    EXPECT_EQ(entry.path().filename().string().find("escaped-asset"), std::string::npos) << entry.path();
  }
  std::filesystem::path climbing = std::filesystem::current_path();
  for (int up = 0; up < 4; ++up, climbing = climbing.parent_path()) {
    EXPECT_FALSE(std::filesystem::exists(climbing / "escaped-asset.png")) << climbing;
  }
  EXPECT_FALSE(std::filesystem::exists("/tmp/escaped-asset-absolute.png"));
  expect_nothing_left();
}

TEST_F(ServeHostile, AnUploadCutShortKeepsNothing) {
  const talvane::tools::EvidenceSet set = talvane::testing::sample_set();
  // A file part begun, the rest of the body promised but never sent.
  const std::string begun = form_part("manifest", "m.json", set.manifest) + "--" + std::string(kBoundary) +
                            "\r\nContent-Disposition: form-data; name=\"asset\"; filename=\"a.png\"\r\n\r\n" +
                            std::string(4000, 'a');
  const std::string head = upload_head(token_, begun.size() + 100000);
  {
    SCOPED_TRACE("a body shorter than its Content-Length, then the end of the stream");
    RawConnection connection(server_->port());
    ASSERT_TRUE(connection.send(head + begun));
    connection.finish_sending();
    const RawReply reply = connection.read_until_closed(milliseconds(20000));
    std::printf("a body cut short: %s\n", reply.bytes.empty() ? "no answer" : reply.bytes.substr(0, reply.bytes.find('\r')).c_str());
    EXPECT_TRUE(reply.closed);
  }
  {
    SCOPED_TRACE("a client that stops sending half way through a file and keeps the connection open");
    RawConnection connection(server_->port());
    ASSERT_TRUE(connection.send(head + begun));
    // The file streams to disk as it arrives: there it is, half written.
    const auto deadline = Clock::now() + milliseconds(10000);
    while (std::filesystem::is_empty(data_ / "objects" / "incoming") && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_FALSE(std::filesystem::is_empty(data_ / "objects" / "incoming")) << "the file did not stream to disk";
    const Clock::time_point stalled = Clock::now();
    const RawReply reply = connection.read_until_closed(milliseconds(40000));
    std::printf("a stalled upload: %s, closed after %lld ms\n",
                reply.bytes.empty() ? "no answer" : reply.bytes.substr(0, reply.bytes.find('\r')).c_str(),
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(Clock::now() - stalled).count()));
    EXPECT_TRUE(reply.closed) << "the read timeout did not end a stalled upload";
  }
  expect_nothing_left();
}

TEST_F(ServeHostile, TwoHundredClientsSendingAByteASecondLeaveRoomForOthers) {
  constexpr int kSlowClients = 200;
  const std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(100, 's') + "\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int n = 0; n < kSlowClients; ++n) slow.push_back(std::make_unique<RawConnection>(server_->port()));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (std::size_t at = 0; at < request.size() && !stop; ++at) {
      for (const auto& connection : slow) (void)connection->send(request.substr(at, 1));
      for (int tenth = 0; tenth < 10 && !stop; ++tenth) std::this_thread::sleep_for(milliseconds(100));
    }
  });
  std::this_thread::sleep_for(milliseconds(2500));  // every slow client has sent a few bytes

  const talvane::tools::EvidenceSet set = talvane::tools::make_evidence(talvane::testing::sample_entries(), "answered beside slow clients");
  const Clock::time_point asked = Clock::now();
  const httplib::Result health = server_->client()->Get("/healthz");
  const auto health_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - asked).count();
  const httplib::Result created =
      server_->client(token_)->Post("/api/v1/sets", talvane::testing::set_parts(set.manifest, set.log, set.asset));
  const auto both_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - asked).count();
  std::printf("beside %d clients sending a byte a second: /healthz answered in %lld ms, an upload after it in %lld ms\n",
              kSlowClients, static_cast<long long>(health_ms), static_cast<long long>(both_ms - health_ms));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201) << created->body;
  EXPECT_GE(open_descriptors(server_->pid()).sockets, baseline_.sockets + kSlowClients)
      << "the slow clients were not all held";

  stop = true;
  trickle.join();
  slow.clear();
  expect_nothing_left();
}

}  // namespace

namespace {

TEST_F(ServeHostile, UploadsBeyondWhatTheServiceTakesOnAreRefusedAtOnceWithRetryAfter) {
  // One verification at once, and four times as many uploads waiting: five in hand.
  const std::filesystem::path data = folder_.path() / "gated";
  const std::string token = add_token(data, "gated", "submit");
  ServeProcess gated(data, {"--jobs", "1"});
  const talvane::tools::EvidenceSet set = talvane::testing::sample_set();
  const std::string begun = form_part("manifest", "m.json", set.manifest) + "--" + std::string(kBoundary) +
                            "\r\nContent-Disposition: form-data; name=\"asset\"; filename=\"a.png\"\r\n\r\n" +
                            std::string(1000, 'a');
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 5; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(gated.port()));
    ASSERT_TRUE(stalled.back()->send(upload_head(token, begun.size() + 100000) + begun));
  }
  // Each of the five is in hand once its file streams to disk.
  const auto incoming = data / "objects" / "incoming";
  const auto arrivals = [&] {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(incoming),
                                                  std::filesystem::directory_iterator()));
  };
  const auto deadline = Clock::now() + milliseconds(20000);
  while (arrivals() < 10 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(20));
  ASSERT_EQ(arrivals(), 10U) << "five uploads with two files each did not all arrive";

  const httplib::Result refused =
      gated.client(token)->Post("/api/v1/sets", talvane::testing::set_parts(set.manifest, set.log, set.asset));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503) << refused->body;
  EXPECT_FALSE(refused->get_header_value("Retry-After").empty());
  EXPECT_NE(refused->body.find("urn:talvane:problem:busy"), std::string::npos) << refused->body;

  // Once those in hand end, uploads are taken again.
  stalled.clear();
  int status = 0;
  for (int attempt = 0; attempt < 100 && (status == 0 || status == 503); ++attempt) {
    if (attempt != 0) std::this_thread::sleep_for(milliseconds(100));
    const httplib::Result taken =
        gated.client(token)->Post("/api/v1/sets", talvane::testing::set_parts(set.manifest, set.log, set.asset));
    status = taken ? taken->status : 0;
  }
  EXPECT_EQ(status, 201);
}

}  // namespace
