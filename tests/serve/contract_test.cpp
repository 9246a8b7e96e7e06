// The server's answers hold to docs/openapi.yaml: a real server is asked
// everything the API offers, with and without the right to, and every
// exchange (its status, content type, body and headers) is held to the
// document by tests/serve/openapi_check.py.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "explain_sets/explain_fixtures.hpp"
#include "json/json_line_writer.hpp"
#include "serve/serve_process.hpp"
#include "support/child_process.hpp"

namespace {

using talvane::testing::add_token;
using talvane::testing::file_part;
using talvane::testing::FixtureDirectory;
using talvane::testing::ServeProcess;
using talvane::testing::set_parts;

// One captured exchange as a line of the checker's input.
std::string exchange_line(const std::string& method, const std::string& path, const httplib::Result& result) {
  // Reads through the result without testing it, so a caller must pass one that holds a response;
  // record below returns early when it doesn't. The newline added at the end keeps one exchange to
  // a line.
  talvane::detail::JsonLineWriter json;
  json.begin_object();
  json.text_member("method", method);
  json.text_member("path", path);
  json.number_member("status", static_cast<std::uint64_t>(result->status));
  json.text_member("content_type", result->get_header_value("Content-Type"));
  json.text_member("body", result->body);
  json.key("headers");
  json.begin_object();
  for (const auto& [name, value] : result->headers) json.text_member(name, value);
  json.end_object();
  json.end_object();
  return json.text() + "\n";
}

// No status is compared here, the numbers noted beside some requests included. The test gathers
// the exchanges in one string and the verdict comes at the end, from the checker's exit status.
TEST(ServeContract, EveryAnswerHoldsToTheApiDocument) {
  FixtureDirectory directory;
  const std::filesystem::path data = directory.path() / "data";
  const std::string submit = add_token(data, "uploader", "submit");
  const std::string review = add_token(data, "reviewer", "review");
  // The limit is set low so that a small body can go over it: the 200000-byte asset sent below is
  // twice as large.
  ServeProcess server(data, {"--max-upload-bytes", "100000"});
  std::string exchanges;
  // A request that got no response fails the test but doesn't end it: it adds no line and gives
  // back an empty body. The return type is spelled out because the empty braces have none to
  // deduce.
  const auto record = [&](const std::string& method, const std::string& path,
                          const httplib::Result& result) -> std::string {
    EXPECT_TRUE(result) << method << " " << path;
    if (!result) return {};
    exchanges += exchange_line(method, path, result);
    return result->body;
  };
  const auto get = [&](const std::string& token, const std::string& path) {
    return record("GET", path, server.client(token)->Get(path));
  };
  const auto post_set = [&](const std::string& token, const httplib::MultipartFormDataItems& parts) {
    return record("POST", "/api/v1/sets", server.client(token)->Post("/api/v1/sets", parts));
  };

  const talvane::tools::EvidenceSet valid = talvane::testing::sample_set();
  // Works on a copy, so the valid set stays whole for the uploads further down.
  talvane::tools::EvidenceSet tampered = valid;
  talvane::testing::store_wrong_link(tampered, 1);
  talvane::tools::EvidenceSet unreadable = valid;
  unreadable.manifest = "not json";
  std::vector<std::string> ids;
  const talvane::tools::EvidenceSet* const sets[] = {&valid, &tampered, &unreadable};
  // Each of the three uploads must be answered with an id, the damaged ones too, or the test stops
  // here. The ids keep this order, so ids[0] is the valid set.
  for (const talvane::tools::EvidenceSet* set : sets) {
    httplib::MultipartFormDataItems parts = set_parts(set->manifest, set->log, set->asset);
    parts.push_back({"identity", "someone@example.org", "", ""});
    const std::string body = post_set(submit, parts);
    const std::size_t at = body.find("\"id\":\"");
    ASSERT_NE(at, std::string::npos) << body;
    // The 6 skips the searched text itself. With a body that starts {"id":" the match is at 1, so
    // the 22 characters of the id are read from position 7.
    ids.push_back(body.substr(at + 6, 22));
  }
  httplib::MultipartFormDataItems signed_parts = set_parts(valid.manifest, valid.log, valid.asset);
  signed_parts.push_back(file_part("signature", "not a signature", "m.json.sig"));
  post_set(submit, signed_parts);
  // Sends just the first of the parts, so the set is incomplete.
  post_set(submit, {set_parts(valid.manifest, valid.log, valid.asset)[0]});                    // 400
  post_set(submit, {file_part("asset", std::string(200000, 'a'), "big.png")});                // 413
  post_set("", set_parts(valid.manifest, valid.log, valid.asset));                            // 401
  record("POST", "/api/v1/sets", server.client(submit)->Post("/api/v1/sets", "{}", "application/json"));  // 415

  get(submit, "/api/v1/sets");
  get(review, "/api/v1/sets?limit=1");
  get(review, "/api/v1/sets?verdict=failed&since=2020-01-01T00:00:00Z");
  get(review, "/api/v1/sets?limit=5000");
  get("", "/api/v1/sets");
  // These three sets were uploaded without a signature, so asking for that file covers the answer
  // for one that was never sent.
  for (const std::string& id : ids) {
    get(submit, "/api/v1/sets/" + id);
    get(review, "/api/v1/sets/" + id + "/files/manifest");
    get(review, "/api/v1/sets/" + id + "/files/signature");
  }
  get(review, "/api/v1/sets/AAAAAAAAAAAAAAAAAAAAAA");
  // Both tokens ask for the same check, so the answer to each right is captured.
  for (const std::string& token : {submit, review}) {
    const std::string path = "/api/v1/sets/" + ids[0] + "/verify";
    record("POST", path, server.client(token)->Post(path));
  }
  get(review, "/api/v1/sets/" + ids[0]);
  get("", "/healthz");
  get("", "/metrics");
  get(review, "/api/v2/nothing");
  record("DELETE", "/api/v1/sets", server.client(review)->Delete("/api/v1/sets"));

  const std::filesystem::path captured = directory.path() / "exchanges.jsonl";
  // The stream is a temporary: it is flushed and closed when this statement ends, before the
  // checker opens the file.
  std::ofstream(captured, std::ios::binary) << exchanges;
  const talvane::testing::RunResult checked =
      talvane::testing::run_child(TALVANE_PYTHON, {TALVANE_OPENAPI_CHECK, TALVANE_OPENAPI_DOCUMENT, captured.string()});
  // Exit status 77 is taken as missing Python modules, not as a broken contract. It skips the
  // test, or fails it where the build requires the prerequisites; either way the test returns
  // before the comparison with 0.
  if (checked.status == 77) {
    if (TALVANE_REQUIRE_TEST_PREREQUISITES) FAIL() << "python3-jsonschema and python3-yaml are needed: " << checked.err;
    GTEST_SKIP() << "python3-jsonschema or python3-yaml is not installed";
  }
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

}  // namespace
