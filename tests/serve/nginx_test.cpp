// nginx in front of two instances of the service, configured from the file
// operators are given (docs/nginx-talvane.conf) with only its addresses, port
// and certificate paths put in, and the few lines nginx needs to run in a
// temporary folder. The two instances share one PostgreSQL database and one
// objects folder; a real HTTPS client speaks to nginx only. This holds the
// documented file to what it claims: uploads, small and larger than nginx's
// buffers, go through and are read back through any instance; both instances
// serve; a session cookie set through it is Secure; a head too large and the
// metrics never reach an instance.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "explain_sets/explain_fixtures.hpp"
#include "serve/serve_process.hpp"
#include "support/child_process.hpp"
#include "support/fixture_directory.hpp"
#include "support/postgres_cluster.hpp"
#include "support/run_talvane.hpp"

namespace {

using talvane::testing::ChildProcess;
using talvane::testing::FixtureDirectory;
using talvane::testing::ServeProcess;

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kOpenssl = "/usr/bin/openssl";

// A loopback port nothing listens on now, for nginx to take.
int free_loopback_port() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket);
  return port;
}

// `text` with each `from` replaced by its `to`; each must be there exactly
// once, or the documented file changed shape and the test says so.
std::string substitute(std::string text, const std::vector<std::pair<std::string, std::string>>& replacements) {
  for (const auto& [from, to] : replacements) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) {
      ADD_FAILURE() << "docs/nginx-talvane.conf does not hold \"" << from << "\" exactly once";
      continue;
    }
    text.replace(at, from.size(), to);
  }
  return text;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// nginx run in the foreground from a folder of its own; stopped gracefully
// (SIGQUIT) by the test, or quickly (SIGTERM, which ends its workers too)
// when the test ends early.
class NginxProcess {
 public:
  NginxProcess(const std::filesystem::path& folder, const std::string& site_file) {
    std::string main = "daemon off;\nworker_processes 1;\npid " + (folder / "nginx.pid").string() +
                       ";\nerror_log " + (folder / "error.log").string() + " info;\n";
    if (::geteuid() == 0) main += "user root;\n";  // its workers read the test's folders
    main += "events { worker_connections 256; }\nhttp {\n  access_log " + (folder / "access.log").string() + ";\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      main += "  " + std::string(temp) + "_temp_path " + (folder / temp).string() + ";\n";
    }
    main += "  include " + site_file + ";\n}\n";
    config_ = folder / "nginx.conf";
    write_text(config_, main);
    talvane::testing::ChildOptions options;
    options.no_input = true;
    child_ = std::make_unique<ChildProcess>(
        kNginx, std::vector<std::string>{"-p", folder.string(), "-c", config_.string(), "-e",
                                         (folder / "error.log").string()},
        options);
    error_log_ = folder / "error.log";
  }
  ~NginxProcess() {
    if (!stopped_) (void)child_->end_with(SIGTERM);
  }
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  /// Stops it gracefully: requests in hand are finished first.
  talvane::testing::RunResult quit() {
    stopped_ = true;
    return child_->end_with(SIGQUIT);
  }
  [[nodiscard]] std::string error_log() const {
    return std::filesystem::exists(error_log_) ? talvane::testing::read_file(error_log_) : std::string();
  }

 private:
  std::filesystem::path config_;
  std::filesystem::path error_log_;
  std::unique_ptr<ChildProcess> child_;
  bool stopped_ = false;
};

// The test's own certificate for 127.0.0.1, made by the openssl program.
bool make_certificate(const std::filesystem::path& folder) {
  const talvane::testing::RunResult made = talvane::testing::run_child(
      kOpenssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout",
                 (folder / "key.pem").string(), "-out", (folder / "cert.pem").string()});
  return made.status == 0;
}

// How many requests of `method` on `path` a service's log shows answered `status`.
int answered(const std::string& log, const std::string& method, const std::string& path, int status) {
  const std::string line =
      "\"method\":\"" + method + "\",\"path\":\"" + path + "\",\"status\":" + std::to_string(status) + ",";
  int count = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  return count;
}

TEST(Nginx, TheDocumentedConfigurationPutsTwoInstancesBehindOneHttpsAddress) {
  TALVANE_REQUIRE_POSTGRES();
  for (const char* tool : {kNginx, kOpenssl}) {
    if (!std::filesystem::exists(tool)) {
      if (TALVANE_REQUIRE_TEST_PREREQUISITES) FAIL() << tool << " is needed (packages nginx, openssl)";
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  FixtureDirectory folder;
  talvane::testing::PostgresCluster postgres;
  const std::string database = postgres.connection_string();
  const std::filesystem::path objects = folder.path() / "objects";

  const talvane::testing::RunResult added = talvane::testing::run_talvane(
      {"serve", "token", "add", "--name", "studio", "--role", "submit", "--data", objects.string(), "--database",
       database});
  ASSERT_EQ(added.status, 0) << added.err;
  std::string token = added.out;
  while (!token.empty() && token.back() == '\n') token.pop_back();

  // Both on loopback, as on nginx's own machine; --allow-plain-http because a
  // proxy ends TLS for them, which is what marks their cookies Secure.
  const std::vector<std::string> instance_options = {"--database", database, "--allow-plain-http"};
  ServeProcess first(objects, instance_options);
  ServeProcess second(objects, instance_options);

  ASSERT_TRUE(make_certificate(folder.path()));
  const std::string cert = (folder.path() / "cert.pem").string();
  const int port = free_loopback_port();
  ASSERT_NE(port, 0);
  const std::string site = substitute(
      talvane::testing::read_file(std::filesystem::path(TALVANE_SOURCE_DIR) / "docs" / "nginx-talvane.conf"),
      {{"server 10.0.0.11:8080", "server 127.0.0.1:" + std::to_string(first.port())},
       {"server 10.0.0.12:8080", "server 127.0.0.1:" + std::to_string(second.port())},
       {"listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(port) + " ssl;"},
       {"/etc/ssl/talvane/fullchain.pem", cert},
       {"/etc/ssl/talvane/privkey.pem", (folder.path() / "key.pem").string()}});
  const std::filesystem::path nginx_folder = folder.path() / "nginx";
  std::filesystem::create_directories(nginx_folder);
  write_text(nginx_folder / "talvane.conf", site);
  NginxProcess nginx(nginx_folder, (nginx_folder / "talvane.conf").string());

  const auto client = [&](bool with_token = true) {
    auto made = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    made->set_ca_cert_path(cert.c_str());
    made->enable_server_certificate_verification(true);
    made->set_connection_timeout(5, 0);
    made->set_read_timeout(60, 0);
    made->set_write_timeout(60, 0);
    if (with_token) made->set_bearer_token_auth(token);
    return made;
  };
  // nginx is ready once it answers through to an instance.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const httplib::Result health = client(false)->Get("/healthz");
    if (health && health->status == 200) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nginx did not answer: " << nginx.error_log();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // Uploads: small sets, and one whose asset (3 MiB) is far larger than
  // nginx's buffers, streamed through to an instance.
  struct Kept {
    std::string id;
    std::string json;
    std::string asset;
  };
  std::vector<Kept> kept;
  const auto uploader = client();
  for (int number = 1; number <= 6; ++number) {
    const std::string asset = number == 3 ? std::string(3 << 20, static_cast<char>('a' + number))
                                          : "asset number " + std::to_string(number) + "\n";
    const talvane::tools::EvidenceSet set = talvane::tools::make_evidence(talvane::testing::sample_entries(), asset);
    const httplib::Result uploaded =
        uploader->Post("/api/v1/sets", talvane::testing::set_parts(set.manifest, set.log, set.asset));
    ASSERT_TRUE(uploaded) << httplib::to_string(uploaded.error()) << "\n" << nginx.error_log();
    ASSERT_EQ(uploaded->status, 201) << uploaded->body;
    const auto document = talvane::testing::read_json_line(uploaded->body + "\n");
    ASSERT_TRUE(document);
    kept.push_back({talvane::testing::text_at(document->root(), {"id"}), uploaded->body, asset});
  }
  // Each set is read back: its JSON, and its asset twice in a row, which
  // nginx sends to one instance and then the other.
  const auto reader = client();
  for (const Kept& set : kept) {
    const httplib::Result json = reader->Get("/api/v1/sets/" + set.id);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 200);
    EXPECT_EQ(json->body, set.json);
    for (int time = 0; time < 2; ++time) {
      const httplib::Result asset = reader->Get("/api/v1/sets/" + set.id + "/files/asset");
      ASSERT_TRUE(asset);
      EXPECT_EQ(asset->status, 200);
      EXPECT_TRUE(asset->body == set.asset) << "the asset of " << set.id << " came back changed ("
                                            << asset->body.size() << " bytes for " << set.asset.size() << ")";
    }
  }
  for (ServeProcess* instance : {&first, &second}) {
    EXPECT_GT(answered(instance->log(), "POST", "/api/v1/sets", 201), 0) << "an instance stored nothing";
    EXPECT_GT(answered(instance->log(), "GET", "/api/v1/sets/" + kept[2].id + "/files/asset", 200), 0)
        << "an instance served no read of the large set";
  }

  // Signing in through the proxy gives a Secure cookie, and its session is
  // known to both instances.
  const auto browser = client(false);
  const httplib::Result signed_in = browser->Post("/login", "token=" + token, "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 303);
  const std::string cookie = signed_in->get_header_value("Set-Cookie");
  for (const char* attribute : {"; Secure", "; HttpOnly", "; SameSite=Strict"}) {
    EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute << " in " << cookie;
  }
  const httplib::Headers with_session = {{"Cookie", cookie.substr(0, cookie.find(';'))}};
  for (int time = 0; time < 2; ++time) {
    const httplib::Result page = browser->Get("/", with_session);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("action=\"/logout\""), std::string::npos) << "not signed in: " << page->body;
  }

  // A head nginx refuses before an instance sees it: many header lines whose
  // sum is over its bound (an instance would take them all), and one line
  // over 8 KiB.
  const httplib::Headers many = [] {
    httplib::Headers lines;
    for (int line = 0; line < 40; ++line) lines.emplace("X-Filler-" + std::to_string(line), std::string(1000, 'x'));
    return lines;
  }();
  const httplib::Headers long_line = {{"X-Filler", std::string(9000, 'x')}};
  for (const httplib::Headers* head : {&many, &long_line}) {
    const httplib::Result refused = client()->Get("/api/v1/sets", *head);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(refused->body.find("Request Header Or Cookie Too Large"), std::string::npos) << refused->body;
  }

  // The metrics an instance gives on loopback are not on the public address.
  const httplib::Result metrics = client(false)->Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 404);
  const httplib::Result direct = first.client()->Get("/metrics");
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->status, 200);

  const talvane::testing::RunResult nginx_run = nginx.quit();
  EXPECT_EQ(nginx_run.status, 0) << nginx_run.err << nginx.error_log();
  for (ServeProcess* instance : {&first, &second}) {
    const talvane::testing::RunResult run = instance->stop();
    EXPECT_EQ(run.status, 0) << run.err;
  }
}

}  // namespace
