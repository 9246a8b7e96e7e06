// The review service's API, spoken to over HTTP by a real client: a set's
// JSON says what `talvane inspect --json` says of the same files; its files
// come back byte for byte; tokens see what their role allows; a retried
// upload with its idempotency key is kept once; a listing pages through sets
// that keep arriving; forms that are not uploads are refused and leave no
// file behind.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "explain_sets/explain_fixtures.hpp"
#include "serve/serve_process.hpp"
#include "support/run_talvane.hpp"
#include "trust/ssh_keygen.hpp"

namespace {

using talvane::testing::add_token;
using talvane::testing::file_part;
using talvane::testing::FixtureDirectory;
using talvane::testing::read_json_line;
using talvane::testing::RunResult;
using talvane::testing::ServeProcess;
using talvane::testing::set_parts;
using talvane::testing::text_at;

// The findings of a set's JSON, or of an inspect --json line: everything from
// the verdict on, which the two must write alike.
std::string findings(std::string json) {
  while (!json.empty() && json.back() == '\n') json.pop_back();
  const std::size_t verdict = json.find("\"verdict\":");
  return verdict == std::string::npos ? "<no verdict in " + json + ">" : json.substr(verdict);
}

// Every regular file under `folder` (recursively).
std::vector<std::filesystem::path> files_under(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

class ServeApi : public testing::Test {
 protected:
  void SetUp() override {
    data_ = evidence_.path() / "data";
    alice_ = add_token(data_, "alice", "submit");
    bob_ = add_token(data_, "bob", "submit");
    rita_ = add_token(data_, "rita", "review");
  }
  void start(std::vector<std::string> extra = {}) {
    server_.reset();
    server_ = std::make_unique<ServeProcess>(data_, std::move(extra));
  }
  // Uploads the fixture files in the evidence folder (and its signature, when `signature` is set).
  httplib::Result upload(const std::string& token, bool signature = false, const std::string& identity = {},
                         const httplib::Headers& headers = {}) const {
    const auto read = [this](std::string_view name) {
      return talvane::testing::read_file(evidence_.path() / std::string(name));
    };
    httplib::MultipartFormDataItems parts =
        set_parts(read(talvane::testing::kManifestFile), read(talvane::testing::kLogFile),
                  read(talvane::testing::kAssetFile));
    if (signature) parts.push_back(file_part("signature", read("m.json.sig"), "m.json.sig"));
    if (!identity.empty()) parts.push_back({"identity", identity, "", ""});
    return server_->client(token)->Post("/api/v1/sets", headers, parts);
  }
  // `talvane inspect --json` on the fixture files, with `extra` options.
  std::string inspect(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> arguments = {"inspect", "--json"};
    for (const std::string& argument : talvane::testing::set_arguments()) arguments.push_back(argument);
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return talvane::testing::run_talvane(arguments, talvane::testing::in_directory(evidence_.path())).out;
  }
  std::string id_of(const httplib::Result& result) const {
    const auto document = read_json_line(result->body + "\n");
    return document ? text_at(document->root(), {"id"}) : "<not JSON>";
  }

  FixtureDirectory evidence_;
  std::filesystem::path data_;
  std::string alice_, bob_, rita_;
  std::unique_ptr<ServeProcess> server_;
};

talvane::tools::EvidenceSet tampered_set() {
  talvane::tools::EvidenceSet set = talvane::testing::sample_set();
  talvane::testing::store_wrong_link(set, 1);
  return set;
}

talvane::tools::EvidenceSet unreadable_set() {
  talvane::tools::EvidenceSet set = talvane::testing::sample_set();
  set.manifest = "{\"not\": json";
  return set;
}

// Texts that would be markup, a terminal's controls or a reordering of the
// line if they were written as they stand.
talvane::tools::EvidenceSet hostile_set() {
  return talvane::tools::make_evidence(
      {R"({"id":"<script>alert(1)</script>","timestamp":"2024-05-01T10:00:00Z","station":"\"><img src=x onerror=alert(1)>","action_type":"stroke","params":{}})",
       R"({"id":"e2","timestamp":"2024-05-01T10:00:03Z","station":"\u202eevil\u001b[31m","action_type":"fill","params":null})"},
      "<html><script>alert('asset')</script></html>");
}

TEST_F(ServeApi, ASetsJsonSaysWhatInspectSaysAndItsFilesComeBackByteForByte) {
  start();
  const struct {
    const char* name;
    talvane::tools::EvidenceSet set;
    const char* verdict;
  } cases[] = {
      {"valid", talvane::testing::sample_set(), "verified"},
      {"tampered", tampered_set(), "failed"},
      {"unreadable", unreadable_set(), "unreadable"},
      {"hostile texts", hostile_set(), "verified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    talvane::testing::write_set(evidence_, c.set);
    const httplib::Result created = upload(alice_);
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    const std::string id = id_of(created);
    EXPECT_EQ(created->get_header_value("Location"), "/api/v1/sets/" + id);
    EXPECT_EQ(findings(created->body), findings(inspect()));
    const auto document = read_json_line(created->body + "\n");
    ASSERT_TRUE(document);
    EXPECT_EQ(text_at(document->root(), {"verdict"}), c.verdict);
    EXPECT_EQ(text_at(document->root(), {"submitted_by"}), "alice");
    EXPECT_EQ(text_at(document->root(), {"files", "asset", "name"}), "sprite.png");

    const httplib::Result read = server_->client(alice_)->Get("/api/v1/sets/" + id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 200);
    EXPECT_EQ(read->body, created->body);
    const struct {
      const char* part;
      const std::string& bytes;
    } files[] = {{"manifest", c.set.manifest}, {"log", c.set.log}, {"asset", c.set.asset}};
    for (const auto& file : files) {
      const httplib::Result download = server_->client(alice_)->Get("/api/v1/sets/" + id + "/files/" + file.part);
      ASSERT_TRUE(download);
      EXPECT_EQ(download->status, 200);
      EXPECT_EQ(download->body, file.bytes) << file.part;
      EXPECT_EQ(download->get_header_value("Content-Type"), "application/octet-stream");
      EXPECT_EQ(download->get_header_value("Content-Disposition").rfind("attachment", 0), 0U);
      EXPECT_EQ(download->get_header_value("X-Content-Type-Options"), "nosniff");
    }
    const httplib::Result none = server_->client(alice_)->Get("/api/v1/sets/" + id + "/files/signature");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
  }
}

TEST_F(ServeApi, SignedSetsAreCheckedAgainstTheServicesSignersAsInspectChecksThem) {
  TALVANE_REQUIRE_SSH_KEYGEN();
  const auto keygen = [this](const std::vector<std::string>& arguments) {
    return talvane::testing::run_ssh_keygen(evidence_.path(), arguments);
  };
  for (const char* key : {"author_key", "other_key"}) {
    ASSERT_EQ(keygen({"-q", "-t", "ed25519", "-N", "", "-C", key, "-f", key}).status, 0);
  }
  evidence_.write("allowed_signers",
                  "author@example.org " + talvane::testing::read_file(evidence_.path() / "author_key.pub"));
  start({"--allowed-signers", (evidence_.path() / "allowed_signers").string()});
  // The service names a signature as its part's file name, or as "signature" when none was sent.
  const auto checked = [](bool sent) {
    return std::vector<std::string>{"--allowed-signers", "allowed_signers", "--signature",
                                    sent ? "m.json.sig" : "signature", "--identity", "author@example.org"};
  };
  const struct {
    const char* name;
    const char* key;  // signs with it; none: no signature
    const char* status;
  } cases[] = {{"valid", "author_key", "valid"}, {"untrusted", "other_key", "untrusted"}, {"missing", nullptr, "missing"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    talvane::testing::write_set(evidence_, talvane::testing::sample_set());
    std::filesystem::remove(evidence_.path() / "m.json.sig");
    if (c.key != nullptr) {
      ASSERT_EQ(keygen({"-Y", "sign", "-f", c.key, "-n", "talvane-evidence", "m.json"}).status, 0);
    }
    const httplib::Result created = upload(alice_, c.key != nullptr, "author@example.org");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    EXPECT_EQ(findings(created->body), findings(inspect(checked(c.key != nullptr))));
    const auto document = read_json_line(created->body + "\n");
    ASSERT_TRUE(document);
    EXPECT_EQ(text_at(document->root(), {"signature", "status"}), c.status);
  }
}

TEST_F(ServeApi, SighupReadsTheSignersAgainAndAMalformedFileLeavesThoseInForce) {
  TALVANE_REQUIRE_SSH_KEYGEN();
  ASSERT_EQ(talvane::testing::run_ssh_keygen(evidence_.path(),
                                             {"-q", "-t", "ed25519", "-N", "", "-C", "a", "-f", "author_key"})
                .status,
            0);
  const std::string author_line =
      "author@example.org " + talvane::testing::read_file(evidence_.path() / "author_key.pub");
  evidence_.write("allowed_signers", author_line);
  start({"--allowed-signers", (evidence_.path() / "allowed_signers").string()});
  talvane::testing::write_set(evidence_, talvane::testing::sample_set());
  ASSERT_EQ(talvane::testing::run_ssh_keygen(evidence_.path(),
                                             {"-Y", "sign", "-f", "author_key", "-n", "talvane-evidence", "m.json"})
                .status,
            0);
  const httplib::Result created = upload(alice_, true);
  ASSERT_TRUE(created);
  const std::string id = id_of(created);
  const auto verify_again = [&] {
    const httplib::Result again = server_->client(rita_)->Post("/api/v1/sets/" + id + "/verify");
    const auto document = read_json_line(again->body + "\n");
    return document ? text_at(document->root(), {"signature", "status"}) + " " +
                          text_at(document->root(), {"first_verification", "verdict"})
                    : "<not JSON>";
  };
  // Reloading waits for the log's line about it, so the next request sees the new signers.
  const auto reload = [&](const char* event) {
    server_->signal(SIGHUP);
    for (int i = 0; i < 200 && server_->log().find(event) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  EXPECT_EQ(verify_again(), "valid verified");
  // The key is revoked: the set verified again is no longer signed by anyone trusted.
  evidence_.write("allowed_signers", "# nobody\n");
  reload("\"event\":\"signers_reloaded\"");
  EXPECT_EQ(verify_again(), "untrusted verified");
  // A file with a malformed line is refused, naming the line; the file in force stays.
  evidence_.write("allowed_signers", author_line + "this line is not an allowed signer\n");
  reload("\"event\":\"signers_refused\"");
  EXPECT_NE(server_->log().find("line 2"), std::string::npos) << server_->log();
  EXPECT_EQ(verify_again(), "untrusted verified");
}

TEST_F(ServeApi, TokensSeeWhatTheirRoleAllowsAndARevokedTokenIsRefusedAtOnce) {
  start();
  talvane::testing::write_set(evidence_, talvane::testing::sample_set());
  const std::string alices = id_of(upload(alice_));
  const std::string bobs = id_of(upload(bob_));

  const auto status_of = [this](const std::string& token, const std::string& path) {
    const httplib::Result result = server_->client(token)->Get(path);
    return result ? result->status : -1;
  };
  EXPECT_EQ(status_of(alice_, "/api/v1/sets/" + alices), 200);
  EXPECT_EQ(status_of(bob_, "/api/v1/sets/" + alices), 404);  // as for a set that does not exist
  EXPECT_EQ(status_of(bob_, "/api/v1/sets/" + alices + "/files/manifest"), 404);
  EXPECT_EQ(status_of(bob_, "/api/v1/sets/AAAAAAAAAAAAAAAAAAAAAA"), 404);
  EXPECT_EQ(status_of(rita_, "/api/v1/sets/" + alices), 200);

  const auto listed = [this](const std::string& token) {
    const httplib::Result result = server_->client(token)->Get("/api/v1/sets");
    std::set<std::string> ids;
    const auto document = read_json_line(result->body + "\n");
    if (!document) return ids;
    for (const auto& set : talvane::testing::at(document->root(), {"sets"})->elements()) {
      ids.insert(text_at(set, {"id"}));
    }
    return ids;
  };
  EXPECT_EQ(listed(alice_), std::set<std::string>{alices});
  EXPECT_EQ(listed(rita_), (std::set<std::string>{alices, bobs}));

  // Verifying again is a reviewer's; the earlier result is kept with its time.
  const httplib::Result refused = server_->client(alice_)->Post("/api/v1/sets/" + alices + "/verify");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  const httplib::Result again = server_->client(rita_)->Post("/api/v1/sets/" + alices + "/verify");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;
  const auto document = read_json_line(again->body + "\n");
  ASSERT_TRUE(document);
  EXPECT_NE(text_at(document->root(), {"verified_at"}), "<absent>");
  EXPECT_EQ(text_at(document->root(), {"first_verification", "verdict"}), "verified");

  for (const std::string& token : {std::string(), std::string("not-a-token"), std::string("bad token!")}) {
    const httplib::Result result = server_->client(token)->Get("/api/v1/sets");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 401) << token;
    EXPECT_EQ(result->get_header_value("WWW-Authenticate"), "Bearer");
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/problem+json");
  }
  std::vector<std::string> revoke = {"serve", "token", "revoke", "--name", "alice"};
  for (const std::string& argument : talvane::testing::storage_arguments(data_)) revoke.push_back(argument);
  const RunResult revoked = talvane::testing::run_talvane(revoke);
  ASSERT_EQ(revoked.status, 0) << revoked.err;
  EXPECT_EQ(status_of(alice_, "/api/v1/sets/" + alices), 401);

  // No token ever reaches the log.
  const std::string& log = server_->log();
  for (const std::string& token : {alice_, bob_, rita_}) EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_NE(log.find(R"("method":"GET","path":"/api/v1/sets",)"), std::string::npos);
}

TEST_F(ServeApi, ARetryWithItsIdempotencyKeyGivesTheFirstSet) {
  start();
  talvane::testing::write_set(evidence_, talvane::testing::sample_set());
  const httplib::Headers key = {{"Idempotency-Key", "upload-7"}};
  const httplib::Result first = upload(alice_, false, {}, key);
  const httplib::Result retry = upload(alice_, false, {}, key);
  const httplib::Result other_token = upload(bob_, false, {}, key);
  ASSERT_TRUE(first && retry && other_token);
  EXPECT_EQ(first->status, 201);
  EXPECT_EQ(retry->status, 201);
  EXPECT_EQ(retry->body, first->body);
  EXPECT_EQ(retry->get_header_value("Location"), first->get_header_value("Location"));
  EXPECT_NE(id_of(other_token), id_of(first));
  const httplib::Result listed = server_->client(rita_)->Get("/api/v1/sets");
  const auto document = read_json_line(listed->body + "\n");
  ASSERT_TRUE(document);
  EXPECT_EQ(talvane::testing::at(document->root(), {"sets"})->elements().size(), 2U);
}

TEST_F(ServeApi, ACursorPagesThroughSetsThatKeepArrivingWithoutRepeatOrGap) {
  start();
  talvane::testing::write_set(evidence_, talvane::testing::sample_set());
  std::set<std::string> uploaded;
  for (int i = 0; i < 20; ++i) uploaded.insert(id_of(upload(alice_)));
  std::vector<std::string> seen;
  std::string path = "/api/v1/sets?limit=6";
  for (int page = 0; page < 20; ++page) {
    const httplib::Result result = server_->client(rita_)->Get(path);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200) << result->body;
    const auto document = read_json_line(result->body + "\n");
    ASSERT_TRUE(document);
    for (const auto& set : talvane::testing::at(document->root(), {"sets"})->elements()) {
      seen.push_back(text_at(set, {"id"}));
    }
    (void)upload(alice_);  // newer than every page still to come: never on one of them
    const auto* next = talvane::testing::at(document->root(), {"next"});
    if (next == nullptr || !next->is_string()) break;
    path = "/api/v1/sets?limit=6&after=" + httplib::detail::encode_query_param(std::string(next->as_string()));
  }
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size()) << "a set listed twice";
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), uploaded);

  const struct {
    const char* query;
    int status;
  } queries[] = {{"limit=0", 400}, {"limit=1001", 400}, {"limit=x", 400}, {"verdict=maybe", 400},
                 {"since=yesterday", 400}, {"after=not-a-cursor", 400}, {"verdict=failed", 200},
                 {"since=2020-01-01T00:00:00Z&limit=1000", 200}};
  for (const auto& q : queries) {
    const httplib::Result result = server_->client(rita_)->Get(std::string("/api/v1/sets?") + q.query);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, q.status) << q.query << ": " << result->body;
  }
}

TEST_F(ServeApi, FormsThatAreNotUploadsAreRefusedAndLeaveNoFileBehind) {
  start({"--max-upload-bytes", "4096"});
  const talvane::tools::EvidenceSet set = talvane::testing::sample_set();
  const httplib::MultipartFormDataItems good = set_parts(set.manifest, set.log, set.asset);
  const auto with = [&](httplib::MultipartFormData extra) {
    httplib::MultipartFormDataItems parts = good;
    parts.push_back(std::move(extra));
    return parts;
  };
  const httplib::MultipartFormDataItems missing_asset(good.begin(), good.begin() + 2);
  const struct {
    const char* name;
    httplib::MultipartFormDataItems parts;
    int status;
  } cases[] = {
      {"missing asset", missing_asset, 400},
      {"unknown part", with(file_part("extra", "x", "x")), 400},
      {"part twice", with(file_part("log", set.log, "again.jsonl")), 400},
      {"identity not UTF-8", with({"identity", "\xff\xfe", "", ""}), 400},
      {"file over the limit", with(file_part("signature", std::string(5000, 's'), "big.sig")), 413},
      {"asset over the limit", {good[0], good[1], file_part("asset", std::string(100000, 'a'), "big.png")}, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const httplib::Result result = server_->client(alice_)->Post("/api/v1/sets", c.parts);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status) << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/problem+json");
    const auto problem = read_json_line(result->body + "\n");
    ASSERT_TRUE(problem);
    EXPECT_EQ(text_at(problem->root(), {"type"}).rfind("urn:talvane:problem:", 0), 0U);
    EXPECT_NE(text_at(problem->root(), {"detail"}), "<absent>");
  }
  const httplib::Result plain = server_->client(alice_)->Post("/api/v1/sets", "{}", "application/json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 415);
  EXPECT_TRUE(files_under(data_ / "objects").empty()) << "a refused upload left a file";
}

TEST_F(ServeApi, UnknownPathsMethodsHealthMetricsAndAGracefulStop) {
  start();
  const auto client = server_->client(alice_);
  const httplib::Result unknown = client->Get("/api/v2/sets");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  const httplib::Result wrong_method = client->Delete("/api/v1/sets");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405);
  EXPECT_EQ(wrong_method->get_header_value("Allow"), "GET, HEAD, POST");
  const httplib::Result health = server_->client()->Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->get_header_value("Content-Security-Policy").find("default-src 'none'"), 0U);
  EXPECT_EQ(health->get_header_value("Referrer-Policy"), "no-referrer");
  const httplib::Result metrics = server_->client()->Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->status, 200);
  for (const char* name : {"talvane_sets{verdict=\"verified\"}", "talvane_request_duration_seconds_bucket{le=\"+Inf\"}",
                           "talvane_received_bytes_total", "talvane_verifications_in_progress"}) {
    EXPECT_NE(metrics->body.find(name), std::string::npos) << name;
  }
  const RunResult stopped = server_->stop();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_NE(stopped.err.find("\"event\":\"stopped\""), std::string::npos) << stopped.err;
  // Every line of the log is one JSON object.
  for (const std::string& line : talvane::testing::lines_of(stopped.err)) EXPECT_TRUE(read_json_line(line + "\n")) << line;
}

}  // namespace

namespace {

// The test's own certificate for 127.0.0.1, made by the openssl program.
bool make_certificate(const std::filesystem::path& folder) {
  const talvane::testing::RunResult made = talvane::testing::run_child(
      "/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout",
                           (folder / "key.pem").string(), "-out", (folder / "cert.pem").string()});
  return made.status == 0;
}

TEST_F(ServeApi, HttpsWhenGivenACertificateAndPlainHttpOnlyOnLoopbackUnlessAskedFor) {
  if (!std::filesystem::exists("/usr/bin/openssl")) {
    if (TALVANE_REQUIRE_TEST_PREREQUISITES) FAIL() << "the openssl program is needed to make a certificate";
    GTEST_SKIP() << "the openssl program is not installed";
  }
  ASSERT_TRUE(make_certificate(evidence_.path()));
  const std::string cert = (evidence_.path() / "cert.pem").string();
  start({"--tls-cert", cert, "--tls-key", (evidence_.path() / "key.pem").string()});
  httplib::SSLClient client("127.0.0.1", server_->port());
  client.set_ca_cert_path(cert.c_str());
  client.enable_server_certificate_verification(true);
  client.set_bearer_token_auth(alice_);
  const httplib::Result listed = client.Get("/api/v1/sets");
  ASSERT_TRUE(listed) << httplib::to_string(listed.error());
  EXPECT_EQ(listed->status, 200);
  // A session cookie set over TLS is Secure.
  const httplib::Result signed_in = client.Post("/login", "token=" + alice_, "application/x-www-form-urlencoded");
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 303);
  const std::string cookie = signed_in->get_header_value("Set-Cookie");
  for (const char* attribute : {"HttpOnly", "SameSite=Strict", "Secure", "Max-Age=43200"}) {
    EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute << " in " << cookie;
  }
  // Plain HTTP to the TLS port is not served.
  const httplib::Result plain = httplib::Client("127.0.0.1", server_->port()).Get("/healthz");
  EXPECT_TRUE(!plain || plain->status != 200);

  const struct {
    std::vector<std::string> arguments;
    int status;
  } starts[] = {
      {{"--listen", "0.0.0.0:0"}, 2},
      {{"--listen", "nonsense"}, 2},
      {{"--tls-cert", cert}, 2},
      {{"--tls-cert", cert, "--tls-key", cert}, 2},  // not a key: the service cannot start
  };
  for (const auto& s : starts) {
    std::vector<std::string> arguments = talvane::testing::storage_arguments(data_);
    arguments.insert(arguments.begin(), "serve");
    arguments.insert(arguments.end(), s.arguments.begin(), s.arguments.end());
    talvane::testing::ChildOptions options;
    options.time_limit_seconds = 30;
    const RunResult run = talvane::testing::run_talvane(arguments, options);
    EXPECT_EQ(run.status, s.status) << s.arguments[0] << ": " << run.err;
    EXPECT_FALSE(run.err.empty());
  }
}

// A connection string is read before anything connects: one that carries a
// password (which `ps` would show every user) or does not parse is a usage
// error naming the problem, and the password is never echoed.
TEST(ServeDatabaseOption, RefusesAPasswordOrAMalformedConnectionString) {
  const FixtureDirectory folder;
  const std::filesystem::path data = folder.path() / "data";
  const struct {
    std::string connection;
    std::string says;
  } cases[] = {
      {"host=/nowhere dbname=talvane password=hunter2", "PGPASSFILE"},
      {"postgresql://talvane:hunter2@db.invalid/talvane", "PGPASSFILE"},
      {"host", "not a PostgreSQL connection string"},
      {"postgresql://db.invalid/talvane?nonsense=1", "not a PostgreSQL connection string"},
  };
  for (const auto& c : cases) {
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"serve", "--data", data.string()},
          std::vector<std::string>{"serve", "token", "list"}}) {
      arguments.insert(arguments.end(), {"--database", c.connection});
      const RunResult run = talvane::testing::run_talvane(arguments);
      EXPECT_EQ(run.status, 2) << c.connection << ": " << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find("hunter2"), std::string::npos) << run.err;
    }
  }
  // Nothing was made in the data folder: the service never started.
  EXPECT_FALSE(std::filesystem::exists(data));
}

}  // namespace
