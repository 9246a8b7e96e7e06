#include "serve/serve_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <utility>

#include "support/run_talvane.hpp"

namespace talvane::testing {

std::string add_token(const std::filesystem::path& data, const std::string& name, const std::string& role) {
  const RunResult run = run_talvane({"serve", "token", "add", "--data", data.string(), "--name", name, "--role", role});
  if (run.status != 0) throw std::runtime_error("token add failed: " + run.err);
  std::string token = run.out;
  while (!token.empty() && token.back() == '\n') token.pop_back();
  return token;
}

ServeProcess::ServeProcess(std::filesystem::path data, std::vector<std::string> extra) : data_(std::move(data)) {
  std::vector<std::string> arguments = {"serve", "--data", data_.string(), "--listen", "127.0.0.1:0"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  ChildOptions options;
  options.no_input = true;
  options.time_limit_seconds = 600;  // a service that never stops fails its test
  child_ = std::make_unique<ChildProcess>(TALVANE_PROGRAM, arguments, options);
  const std::regex listening(R"re("event":"listening","address":"127\.0\.0\.1:([0-9]+)")re");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::smatch found;
  while (std::chrono::steady_clock::now() < deadline) {
    child_->collect(50);
    const std::string& err = child_->err();
    if (std::regex_search(err, found, listening)) {
      port_ = std::stoi(found[1]);
      return;
    }
  }
  throw std::runtime_error("talvane serve did not start listening: " + child_->err());
}

ServeProcess::~ServeProcess() {
  if (!ended_) kill();
}

std::unique_ptr<httplib::Client> ServeProcess::client(const std::string& token) const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client->set_connection_timeout(5, 0);
  client->set_read_timeout(60, 0);
  client->set_write_timeout(60, 0);
  if (!token.empty()) client->set_bearer_token_auth(token);
  return client;
}

RunResult ServeProcess::stop() {
  ended_ = true;
  return child_->end_with(SIGTERM);
}

void ServeProcess::kill() {
  ended_ = true;
  (void)child_->end_with(SIGKILL);
}

const std::string& ServeProcess::log() {
  child_->collect(0);
  return child_->err();
}

httplib::MultipartFormData file_part(const std::string& name, std::string content, const std::string& filename) {
  return {name, std::move(content), filename, "application/octet-stream"};
}

httplib::MultipartFormDataItems set_parts(const std::string& manifest, const std::string& log,
                                          const std::string& asset) {
  return {file_part("manifest", manifest, "provenance.json"), file_part("log", log, "actions.jsonl"),
          file_part("asset", asset, "sprite.png")};
}

}  // namespace talvane::testing
