/*
 * Runs several server processes on one objects folder and one database, uploads numbered sets to
 * them while the test may kill and restart instances, and then compares what the server kept with
 * what it acknowledged. An upload's number is the link between the steps: asset bytes and
 * idempotency key are derived from it, so the check rebuilds the expected files instead of storing
 * them. Upload threads write their outcomes to a shared ledger under its mutex, and check_uploads
 * copies that ledger and sets it against listings, single reads and downloads. The uploads must
 * have ended before the check, because a set acknowledged between the listing and the ledger copy
 * would look lost.
 */
#include "serve/instance_group.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "explain_sets/explain_fixtures.hpp"
#include "support/run_talvane.hpp"
#include "talvane/digest.hpp"

namespace talvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

// These names serve both as the last part of the download path and as the argument of file_bytes,
// which takes a name it does not know for the asset. A new name here therefore needs a branch
// there too.
const char* const kSetFiles[] = {"manifest", "log", "asset"};

// Reads run on this many threads: the instances do the work, the test waits.
constexpr std::size_t kReaders = 4;
// A fault list this long says enough; the rest is counted.
constexpr std::size_t kFaultsShown = 20;
// Listings page by this many sets, so that thousands of sets cross many page ends.
constexpr const char* kListing = "/api/v1/sets?limit=100";

std::string answer_text(const httplib::Result& result) {
  if (!result) return "no answer (" + httplib::to_string(result.error()) + ")";
  return std::to_string(result->status) + " " + result->body.substr(0, 300);
}

// The bytes of file `file` of `set`, by its name in the API.
const std::string& file_bytes(const tools::EvidenceSet& set, std::string_view file) {
  if (file == "manifest") return set.manifest;
  if (file == "log") return set.log;
  return set.asset;
}

// The arguments must hold at least three entries, because the error message names the subcommand
// by arguments[2], such as "add" in serve token add.
std::string run_token_command(const std::vector<std::string>& arguments) {
  const RunResult run = run_talvane(arguments);
  if (run.status != 0) throw std::runtime_error("talvane " + arguments[2] + " failed: " + run.err);
  return run.out;
}

}  // namespace

InstanceGroup::InstanceGroup(std::filesystem::path data, std::string database, std::size_t count)
    : data_(std::move(data)), database_(std::move(database)) {
  // The check comes before the first restart() because ports_ is a fixed array of kMostInstances
  // entries, and a larger count would index past its end.
  if (count == 0 || count > kMostInstances) throw std::invalid_argument("an instance group holds 1 to 4 instances");
  instances_.resize(count);
  for (std::size_t n = 0; n < count; ++n) restart(n);
}

InstanceGroup::~InstanceGroup() = default;

// The lock keeps restart() from replacing, and so destroying, the process object while its log is
// read. After kill() the object stays in place, so the log can still be read until the next
// restart.
std::string InstanceGroup::log(std::size_t n) {
  const std::lock_guard<std::mutex> hold(instances_lock_);
  return instances_[n]->log();
}

std::vector<std::string> InstanceGroup::storage() const {
  return {"--data", data_.string(), "--database", database_};
}

// The port is read once, here. A client made before a restart keeps the old port, so code that
// must survive restarts asks for a new client for each attempt, as upload_numbered_set does.
std::unique_ptr<httplib::Client> InstanceGroup::client(std::size_t n, const std::string& token) const {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port(n));
  client->set_connection_timeout(5, 0);
  client->set_read_timeout(10, 0);
  client->set_write_timeout(10, 0);
  if (!token.empty()) client->set_bearer_token_auth(token);
  return client;
}

// The port is set to 0 before the process ends, so that clients made from then on are no longer
// pointed at the dying instance.
void InstanceGroup::kill(std::size_t n) {
  ports_[n] = 0;
  const std::lock_guard<std::mutex> hold(instances_lock_);
  instances_[n]->kill();
}

// The new process is started outside the lock, so that log() is not held up by a slow start. If
// the start throws, the old object and the port entry stay as they were. The port is read before
// the move, which leaves started null, and published last, once the new object is in place.
void InstanceGroup::restart(std::size_t n) {
  auto started = std::make_unique<ServeProcess>(ExplicitStorage{storage()});
  const int port = started->port();
  {
    const std::lock_guard<std::mutex> hold(instances_lock_);
    instances_[n] = std::move(started);
  }
  ports_[n] = port;
}

// The command prints the token as a line. The newline is stripped because the token is later sent
// in an HTTP header, where a line break has no place.
std::string InstanceGroup::add_token(const std::string& name, const std::string& role) const {
  std::string token =
      run_token_command({"serve", "token", "add", "--name", name, "--role", role, "--database", database_});
  while (!token.empty() && token.back() == '\n') token.pop_back();
  return token;
}

void InstanceGroup::revoke_token(const std::string& name) const {
  (void)run_token_command({"serve", "token", "revoke", "--name", name, "--database", database_});
}

// Number 7 gives the asset "asset number 7\n". check_uploads calls this again to get the expected
// bytes, so the result must depend on the number alone.
tools::EvidenceSet numbered_set(int number) {
  return tools::make_evidence(sample_entries(), "asset number " + std::to_string(number) + "\n");
}

std::string key_of(int number) { return "upload-" + std::to_string(number); }

// A number may be recorded more than once; tried_numbers() removes the repeats.
void UploadLedger::tried(int number) {
  const std::lock_guard<std::mutex> hold(mutex_);
  tried_.push_back(number);
}

// A body that does not parse is kept under the id "<not JSON>". No listed set has that id, so
// check_uploads reports the upload as lost or as kept under another id.
void UploadLedger::acknowledged(int number, const std::string& body) {
  const std::optional<JsonDocument> document = read_json_line(body + "\n");
  const std::string id = document ? text_at(document->root(), {"id"}) : "<not JSON>";
  const std::lock_guard<std::mutex> hold(mutex_);
  // try_emplace leaves an existing entry alone, so the first 201 remains the reference that later
  // ones are compared with. Another id means the key made two sets; the same id with a different
  // body means the answer was not repeated exactly.
  const auto [earlier, first] = acknowledged_.try_emplace(number, Acknowledged{number, body, id});
  if (first) return;
  if (earlier->second.id != id) {
    faults_.push_back("upload " + std::to_string(number) + " was acknowledged as two sets: " + earlier->second.id +
                      " and " + id);
  } else if (earlier->second.body != body) {
    faults_.push_back("upload " + std::to_string(number) + " was acknowledged twice with different JSON");
  }
}

void UploadLedger::fault(const std::string& what) {
  const std::lock_guard<std::mutex> hold(mutex_);
  faults_.push_back(what);
}

// The counter is atomic and needs no lock. The mutex must not be held here, since fault() takes it
// and a std::mutex cannot be locked twice by one thread.
void UploadLedger::unavailable(bool with_retry_after) {
  ++unavailable_;
  if (!with_retry_after) fault("a 503 came without Retry-After");
}

void UploadLedger::unanswered() { ++unanswered_; }

void UploadLedger::gave_up() { ++given_up_; }

std::vector<UploadLedger::Acknowledged> UploadLedger::acknowledged_uploads() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  std::vector<Acknowledged> all;
  for (const auto& [number, upload] : acknowledged_) all.push_back(upload);
  return all;
}

// Counts distinct upload numbers: a second 201 for the same number does not raise it.
std::size_t UploadLedger::acknowledged_count() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return acknowledged_.size();
}

std::vector<int> UploadLedger::tried_numbers() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  std::vector<int> numbers = tried_;
  // std::unique removes only neighbouring repeats, so the sort has to come first: 3, 1, 3 becomes
  // 1, 3, 3 and then 1, 3.
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

std::vector<std::string> UploadLedger::faults() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return faults_;
}

bool upload_numbered_set(const InstanceGroup& group, const std::string& token, int number, std::size_t first,
                         UploadLedger& ledger) {
  const tools::EvidenceSet set = numbered_set(number);
  const httplib::MultipartFormDataItems parts = set_parts(set.manifest, set.log, set.asset);
  const httplib::Headers headers = {{"Idempotency-Key", key_of(number)}};
  // Recorded before the first request, because the server may keep a set whose answer never
  // arrives. Without this entry, check_uploads would report that set as made by no upload.
  ledger.tried(number);
  const auto deadline = Clock::now() + std::chrono::seconds(kUploadPatienceSeconds);
  std::size_t n = first % group.size();
  // The deadline is tested between attempts only, so a request begun just before it can still run
  // on until the client's own timeouts.
  while (Clock::now() < deadline) {
    const httplib::Result result = group.client(n, token)->Post("/api/v1/sets", headers, parts);
    if (result && result->status == 201) {
      ledger.acknowledged(number, result->body);
      return true;
    }
    if (!result) {
      ledger.unanswered();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (result->status == 503) {
      ledger.unavailable(result->has_header("Retry-After"));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
      // Any other status ends the upload at once: only silence and 503 are taken as temporary and
      // worth a retry.
      ledger.fault("upload " + std::to_string(number) + " to instance " + std::to_string(n) + " answered " +
                   answer_text(result));
      return false;
    }
    // Wraps around: with three instances, an upload begun at 2 goes on to 0 and then 1.
    n = (n + 1) % group.size();
  }
  ledger.gave_up();
  return false;
}

// The threads use group and ledger by reference, so both must outlive this object, while each
// thread has its own copy of the token. running_ starts at the full count before any thread
// exists, so that wait_for_acknowledged cannot mistake a slow start for the end.
UploadClients::UploadClients(const InstanceGroup& group, std::string token, UploadLedger& ledger,
                             std::size_t clients, int limit)
    : ledger_(ledger), running_(clients) {
  for (std::size_t client = 0; client < clients; ++client) {
    threads_.emplace_back([this, &group, token, client, limit] {
      for (std::size_t sent = 0; !stopping_; ++sent) {
        // The shared counter gives each number to one client only. With a limit of 10, numbers 0
        // to 9 are uploaded, and a client that draws 10 or more drops it and ends.
        const int number = next_++;
        if (number >= limit) break;
        (void)upload_numbered_set(group, token, number, client + sent, ledger_);
      }
      --running_;
    });
  }
}

// The threads use this object's members and a joinable std::thread must not be destroyed, so they
// are joined before the members go.
UploadClients::~UploadClients() { stop(); }

// Does not ask the clients to end, so it waits until the limit is reached. The joinable() test
// allows a later stop() or the destructor to come through here again.
void UploadClients::join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void UploadClients::stop() {
  // The flag is read between uploads, so stopping can take as long as the upload in hand keeps
  // retrying, about kUploadPatienceSeconds.
  stopping_ = true;
  join();
}

bool UploadClients::wait_for_acknowledged(std::size_t count) const {
  // The goal is relative to the call: with 12 acknowledged now and a count of 5, it waits for 17.
  const std::size_t goal = ledger_.acknowledged_count() + count;
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  while (ledger_.acknowledged_count() < goal) {
    if (running_ == 0 || Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::map<std::string, ListedSet> list_every_set(const InstanceGroup& group, std::size_t n,
                                                const std::string& reviewer, std::vector<std::string>& faults) {
  std::map<std::string, ListedSet> listed;
  const auto client = group.client(n, reviewer);
  std::string path = kListing;
  for (;;) {
    const httplib::Result page = client->Get(path);
    if (!page || page->status != 200) {
      faults.push_back("listing through instance " + std::to_string(n) + " failed: " + answer_text(page));
      return listed;
    }
    const std::optional<JsonDocument> document = read_json_line(page->body + "\n");
    if (!document) return listed;
    // Each set's text, found in order from where the last one began.
    std::size_t from = 0;
    std::vector<std::pair<std::string, std::size_t>> starts;
    for (const JsonValue& set : at(document->root(), {"sets"})->elements()) {
      const std::string id = text_at(set, {"id"});
      // The raw text is cut out of the page, not rebuilt from the parsed JSON, so that
      // check_uploads can compare it with the 201 character by character. This relies on the
      // server writing id as a set's first member, without spaces.
      from = page->body.find("{\"id\":\"" + id + "\"", from);
      if (from == std::string::npos) {
        faults.push_back("the text of listed set " + id + " was not found in its page");
        return listed;
      }
      starts.emplace_back(id, from);
      const bool added = listed.try_emplace(id, ListedSet{text_at(set, {"files", "asset", "sha256"}), {}}).second;
      if (!added) faults.push_back("instance " + std::to_string(n) + " listed set " + id + " twice");
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // A set's text ends where the next one starts: starts at 9 and 209 give the first set 200
      // characters, its trailing comma included. The last set runs to the end of the page.
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1].second : page->body.size();
      listed[starts[i].first].text = page->body.substr(starts[i].second, end - starts[i].second);
    }
    const JsonValue* next = at(document->root(), {"next"});
    // A missing or non-string next marks the last page.
    if (next == nullptr || !next->is_string()) return listed;
    path = std::string(kListing) + "&after=" + httplib::detail::encode_query_param(std::string(next->as_string()));
  }
}

// Faults from the ledger, the listings and the reads are gathered in one list and reported
// together at the end, so one fault does not hide the others. The database must hold only this
// ledger's uploads, since any other listed set counts as a fault.
CheckFigures check_uploads(const InstanceGroup& group, const std::string& reviewer, const UploadLedger& ledger,
                           const CheckScope& scope) {
  std::vector<std::string> faults = ledger.faults();
  const std::size_t instances = scope.every_instance ? group.size() : 1;
  CheckFigures figures;

  // The listing, the same through every instance read.
  const std::map<std::string, ListedSet> listed = list_every_set(group, 0, reviewer, faults);
  figures.listed = listed.size();
  for (std::size_t n = 1; n < instances; ++n) {
    const std::map<std::string, ListedSet> other = list_every_set(group, n, reviewer, faults);
    for (const auto& [id, set] : listed) {
      if (other.count(id) == 0) faults.push_back("instance " + std::to_string(n) + " does not list set " + id);
    }
    for (const auto& [id, set] : other) {
      if (listed.count(id) == 0) faults.push_back("only instance " + std::to_string(n) + " lists set " + id);
    }
  }

  // One set per upload at most, the acknowledged one for an acknowledged upload,
  // and no set that no upload made.
  std::map<std::string, std::vector<std::string>> by_asset;
  // The asset digest ties a listed set to its upload number, because each number has its own asset
  // bytes. Two ids under one digest mean that one key was kept twice.
  for (const auto& [id, set] : listed) by_asset[set.asset_sha256].push_back(id);
  const std::vector<UploadLedger::Acknowledged> acknowledged = ledger.acknowledged_uploads();
  std::map<int, std::string> acknowledged_ids;
  for (const UploadLedger::Acknowledged& upload : acknowledged) acknowledged_ids[upload.number] = upload.id;
  std::set<std::string> accounted;
  for (const int number : ledger.tried_numbers()) {
    const std::string digest = digest_text(numbered_set(number).asset);
    const auto found = by_asset.find(digest);
    const std::vector<std::string> ids = found == by_asset.end() ? std::vector<std::string>{} : found->second;
    accounted.insert(ids.begin(), ids.end());
    if (ids.size() > 1) {
      faults.push_back("upload " + std::to_string(number) + " (one key) was kept " + std::to_string(ids.size()) +
                       " times");
    }
    const auto answered = acknowledged_ids.find(number);
    // An upload without a 201 may have left one set or none, as its answer can have been lost, so
    // nothing more is required of it.
    if (answered == acknowledged_ids.end()) continue;
    if (ids.empty()) {
      faults.push_back("acknowledged set " + answered->second + " (upload " + std::to_string(number) + ") was lost");
    } else if (std::find(ids.begin(), ids.end(), answered->second) == ids.end()) {
      faults.push_back("upload " + std::to_string(number) + " was acknowledged as " + answered->second +
                       " but kept as " + ids.front());
    }
  }
  for (const auto& [id, set] : listed) {
    if (accounted.count(id) == 0) faults.push_back("listed set " + id + " was made by no upload of this test");
  }

  // Every acknowledged set read back, on several threads.
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> reads{0};
  // Each reader has its own clients, placed so that clients[n] talks to instance n, and collects
  // its faults locally. The shared list is locked once, when the reader has finished.
  const auto reader = [&] {
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (std::size_t n = 0; n < instances; ++n) {
      clients.push_back(group.client(n, reviewer));
      clients.back()->set_keep_alive(true);
    }
    const auto get = [&](std::size_t n, const std::string& path) {
      ++reads;
      httplib::Result result = clients[n]->Get(path);
      // The second attempt is not added to reads, so the figure counts reads asked for, not
      // requests sent.
      if (!result) result = clients[n]->Get(path);  // a kept-alive connection the instance closed meanwhile
      return result;
    };
    std::vector<std::string> found;
    // next hands each index to one reader, so the acknowledged uploads are shared out without
    // overlap; a reader ends when its index passes the last one.
    for (std::size_t i = next++; i < acknowledged.size(); i = next++) {
      const UploadLedger::Acknowledged& upload = acknowledged[i];
      const std::string& id = upload.id;
      const auto in_list = listed.find(id);
      // An acknowledged id missing from the listing was already reported above, as lost or as kept
      // under another id.
      if (in_list != listed.end()) {
        const std::string& text = in_list->second.text;
        // The listed text must start with the 201's body and go on with a comma or closing
        // bracket, so {"id":"a"} matches {"id":"a"}, in the page. The size test precedes the
        // indexing, which needs a character after the body.
        const bool same = text.compare(0, upload.body.size(), upload.body) == 0 && text.size() > upload.body.size() &&
                          (text[upload.body.size()] == ',' || text[upload.body.size()] == ']');
        if (!same) found.push_back("set " + id + " is listed with other JSON than its 201's");
      }
      const tools::EvidenceSet set = numbered_set(upload.number);
      if (const std::optional<JsonDocument> document = read_json_line(upload.body + "\n")) {
        if (text_at(document->root(), {"verdict"}) != "verified") {
          found.push_back("set " + id + " was acknowledged as " + text_at(document->root(), {"verdict"}));
        }
        if (text_at(document->root(), {"files", "asset", "sha256"}) != digest_text(set.asset)) {
          found.push_back("set " + id + " was acknowledged with another asset's digest");
        }
      }
      for (std::size_t n = 0; n < instances; ++n) {
        const httplib::Result read = get(n, "/api/v1/sets/" + id);
        if (!read || read->status != 200 || read->body != upload.body) {
          found.push_back("set " + id + " read through instance " + std::to_string(n) + ": " +
                          (read && read->status == 200 ? "other JSON than its 201's" : answer_text(read)));
        }
        // Picks by position among the acknowledged uploads: with download_every at 10, those at 0,
        // 10, 20 and so on are downloaded, through each instance read. The value is a divisor and
        // must not be 0.
        if (i % scope.download_every != 0) continue;
        for (const char* file : kSetFiles) {
          const httplib::Result bytes = get(n, "/api/v1/sets/" + id + "/files/" + file);
          if (!bytes || bytes->status != 200 || bytes->body != file_bytes(set, file)) {
            found.push_back("the " + std::string(file) + " of set " + id + " through instance " + std::to_string(n) +
                            ": " + (bytes && bytes->status == 200 ? "other bytes than uploaded" : answer_text(bytes)));
          }
        }
      }
    }
    const std::lock_guard<std::mutex> hold(lock);
    faults.insert(faults.end(), found.begin(), found.end());
  };
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < kReaders; ++t) readers.emplace_back(reader);
  for (std::thread& thread : readers) thread.join();
  // Read after the joins, when the count is final.
  figures.reads = reads;

  if (!faults.empty()) {
    std::string shown;
    for (std::size_t i = 0; i < std::min(faults.size(), kFaultsShown); ++i) shown += "\n  " + faults[i];
    // ADD_FAILURE marks the test as failed without leaving the function, so the caller still gets
    // the figures. The message gives the full count even when the list is cut at kFaultsShown.
    ADD_FAILURE() << faults.size() << " faults in what was acknowledged:" << shown;
  }
  return figures;
}

}  // namespace talvane::testing
