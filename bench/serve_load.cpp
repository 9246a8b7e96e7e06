// serve_load: uploads evidence sets to a running `talvane serve` from several
// keep-alive clients at once and reports how many were acknowledged, how fast,
// and how long each upload waited for its answer.
//
//   serve_load --address HOST:PORT [--address HOST:PORT...] --token-file FILE --sets LIST
//              [--clients N] [--count M]
//
// LIST names one set a line as `inspect --batch` reads it: the manifest, the
// log and the asset, separated by tabs. Every set is read into memory before
// the clock starts, so the client's own reading is not timed. The first M sets
// of the list (all of them by default) are split among N clients (default 4),
// each one keep-alive connection uploading its share one after another. With
// several addresses (instances sharing one database), client i speaks to
// address i modulo their number, so the clients are spread evenly. An
// upload counts as acknowledged only when it is answered 201. One line on
// standard output:
//
//   sets=2000 acknowledged=2000 seconds=1.873 sets_per_second=1067.8 p50_ms=3.41 p90_ms=5.02 p99_ms=9.87 max_ms=31.2
//
// The exit status is 0 when every upload was acknowledged, 1 otherwise (the
// first refusal is on standard error), 2 for a usage error.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "serve_client_options.hpp"

namespace {

constexpr std::string_view kUsage =
    "Usage: serve_load --address HOST:PORT [--address HOST:PORT...] --token-file FILE --sets LIST [--clients N] "
    "[--count M]\n";

struct Address {
  std::string host;
  int port = 0;
};

struct Options {
  std::vector<Address> addresses;
  std::string token_file;
  std::string sets;
  std::size_t clients = 4;
  std::size_t count = 0;  // 0: every set of the list
};

struct Set {
  std::string manifest;
  std::string log;
  std::string asset;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--address") {
      Address address;
      if (!talvane::bench::parse_address(value, address.host, address.port) || address.host.empty()) {
        return std::nullopt;
      }
      options.addresses.push_back(std::move(address));
    } else if (name == "--token-file") {
      options.token_file = value;
    } else if (name == "--sets") {
      options.sets = value;
    } else if (name == "--clients" || name == "--count") {
      const std::optional<std::size_t> count = talvane::bench::parse_count(value);
      if (!count) return std::nullopt;
      (name == "--clients" ? options.clients : options.count) = *count;
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || options.addresses.empty() || options.token_file.empty() || options.sets.empty() ||
      options.clients == 0) {
    return std::nullopt;
  }
  return options;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

// The sets the list names, read whole; the first that cannot be read is on standard error.
std::optional<std::vector<Set>> read_sets(const std::string& list_path, std::size_t count) {
  std::ifstream list(list_path);
  if (!list) {
    std::fprintf(stderr, "serve_load: cannot read %s\n", list_path.c_str());
    return std::nullopt;
  }
  std::vector<Set> sets;
  std::string line;
  while ((count == 0 || sets.size() < count) && std::getline(list, line)) {
    std::istringstream fields(line);
    std::string paths[3];
    for (std::string& path : paths) std::getline(fields, path, '\t');
    Set set;
    std::string* contents[3] = {&set.manifest, &set.log, &set.asset};
    for (int i = 0; i < 3; ++i) {
      std::optional<std::string> bytes = read_file(paths[i]);
      if (!bytes) {
        std::fprintf(stderr, "serve_load: cannot read \"%s\" (line %zu of %s)\n", paths[i].c_str(), sets.size() + 1,
                     list_path.c_str());
        return std::nullopt;
      }
      *contents[i] = std::move(*bytes);
    }
    sets.push_back(std::move(set));
  }
  if (count != 0 && sets.size() < count) {
    std::fprintf(stderr, "serve_load: %s names %zu sets, fewer than %zu\n", list_path.c_str(), sets.size(), count);
    return std::nullopt;
  }
  return sets;
}

// The value at fraction `q` of the sorted `values` (nearest rank).
double percentile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size()) + 0.999999);
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse_options(argc, argv);
  if (!options) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  std::optional<std::string> token = read_file(options->token_file);
  if (!token) {
    std::fprintf(stderr, "serve_load: cannot read %s\n", options->token_file.c_str());
    return 1;
  }
  while (!token->empty() && (token->back() == '\n' || token->back() == '\r')) token->pop_back();
  const std::optional<std::vector<Set>> sets = read_sets(options->sets, options->count);
  if (!sets) return 1;

  std::vector<std::vector<double>> latencies(options->clients);  // milliseconds, one list per client
  std::atomic<std::size_t> acknowledged{0};
  std::once_flag first_refusal;
  const auto started = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> clients;
    for (std::size_t c = 0; c < options->clients; ++c) {
      clients.emplace_back([&, c] {
        const Address& address = options->addresses[c % options->addresses.size()];
        httplib::Client client(address.host, address.port);
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);  // a request goes out in several writes: none may wait for an acknowledgement
        client.set_bearer_token_auth(token->c_str());
        client.set_read_timeout(120, 0);
        client.set_write_timeout(120, 0);
        for (std::size_t i = c; i < sets->size(); i += options->clients) {
          const Set& set = (*sets)[i];
          const httplib::MultipartFormDataItems parts = {
              {"manifest", set.manifest, "provenance.json", "application/octet-stream"},
              {"log", set.log, "actions.jsonl", "application/octet-stream"},
              {"asset", set.asset, "asset.bin", "application/octet-stream"},
          };
          const auto sent = std::chrono::steady_clock::now();
          const httplib::Result answer = client.Post("/api/v1/sets", parts);
          const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - sent;
          latencies[c].push_back(waited.count());
          if (answer && answer->status == 201) {
            acknowledged.fetch_add(1, std::memory_order_relaxed);
          } else {
            std::call_once(first_refusal, [&] {
              if (answer) {
                std::fprintf(stderr, "serve_load: set %zu answered %d: %s\n", i + 1, answer->status,
                             answer->body.c_str());
              } else {
                std::fprintf(stderr, "serve_load: set %zu: %s\n", i + 1, httplib::to_string(answer.error()).c_str());
              }
            });
          }
        }
      });
    }
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;

  std::vector<double> all;
  for (const std::vector<double>& each : latencies) all.insert(all.end(), each.begin(), each.end());
  std::sort(all.begin(), all.end());
  std::printf(
      "sets=%zu acknowledged=%zu seconds=%.3f sets_per_second=%.1f p50_ms=%.2f p90_ms=%.2f p99_ms=%.2f max_ms=%.2f\n",
      sets->size(), acknowledged.load(), seconds.count(), static_cast<double>(acknowledged.load()) / seconds.count(),
      percentile(all, 0.50), percentile(all, 0.90), percentile(all, 0.99), all.empty() ? 0.0 : all.back());
  return acknowledged.load() == sets->size() ? 0 : 1;
}
