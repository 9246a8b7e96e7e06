// The server programs run as child processes (support/child_process.hpp),
// through runuser when the tests run as root. pg_ctl starts the postmaster
// with its output in the folder's log file, so no pipe of the test stays
// open in it.

#include "support/postgres_cluster.hpp"

#include <libpq-fe.h>
#include <pwd.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "support/child_process.hpp"
#include "support/fixture_directory.hpp"

namespace talvane::testing {
namespace {

// The longest any wait for the server takes before the test fails.
constexpr unsigned kWaitSeconds = 30;
// The superuser initdb makes; the connection strings name it, so they do not
// depend on who runs the tests.
constexpr const char* kSuperuser = "talvane";

[[nodiscard]] bool executable(const std::filesystem::path& path) { return access(path.c_str(), X_OK) == 0; }

[[nodiscard]] bool running_as_root() { return geteuid() == 0; }

[[nodiscard]] std::optional<std::filesystem::path> find_runuser() {
  for (const char* candidate : {"/usr/sbin/runuser", "/sbin/runuser", "/usr/bin/runuser"}) {
    if (executable(candidate)) return std::filesystem::path(candidate);
  }
  return std::nullopt;
}

// The postgres user's ids, when it exists.
[[nodiscard]] std::optional<std::pair<uid_t, gid_t>> postgres_user() {
  const passwd* user = getpwnam("postgres");
  if (user == nullptr) return std::nullopt;
  return std::pair(user->pw_uid, user->pw_gid);
}

// A single-quoted word for the shell pg_ctl passes the server's options through.
[[nodiscard]] std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The first line of postmaster.pid is the postmaster's process id; its
// seventh holds the key and id of its System V shared memory segment.
struct PidFile {
  pid_t pid = 0;
  int shared_memory_id = -1;
};

[[nodiscard]] std::optional<PidFile> read_pid_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  PidFile file;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (number == 1) file.pid = static_cast<pid_t>(std::atol(line.c_str()));
    if (number == 7) {
      std::istringstream words(line);
      long key = 0;
      int id = -1;
      if (words >> key >> id) file.shared_memory_id = id;
    }
  }
  if (file.pid <= 0) return std::nullopt;
  return file;
}

// Whether process `pid` exists and is not a zombie.
[[nodiscard]] bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const std::size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z' &&
         text[name_end + 2] != 'X';
}

// Every live process whose working directory is `folder`: the postmaster and
// its backends work in the data folder.
[[nodiscard]] std::vector<pid_t> processes_working_in(const std::filesystem::path& folder) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const std::filesystem::path cwd = std::filesystem::read_symlink(entry.path() / "cwd", unreadable);
    if (unreadable || cwd != folder) continue;
    const auto pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (alive(pid)) found.push_back(pid);
  }
  return found;
}

struct ConnectionCloser {
  void operator()(PGconn* connection) const noexcept { PQfinish(connection); }
};
struct ResultCloser {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};

}  // namespace

std::optional<std::filesystem::path> find_postgres_programs() {
  const char* named = std::getenv("TALVANE_POSTGRES_BIN");
  const std::filesystem::path folder =
      named != nullptr && *named != '\0' ? std::filesystem::path(named) : "/usr/lib/postgresql/15/bin";
  for (const char* program : {"initdb", "pg_ctl", "postgres"}) {
    if (!executable(folder / program)) return std::nullopt;
  }
  if (running_as_root() && (!postgres_user() || !find_runuser())) return std::nullopt;
  return folder;
}

PostgresCluster::PostgresCluster() {
  const std::optional<std::filesystem::path> programs = find_postgres_programs();
  if (!programs) throw std::runtime_error("PostgreSQL 15's server programs are not installed");
  programs_ = *programs;

  std::string pattern = (std::filesystem::temp_directory_path() / "talvane-pg-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for the PostgreSQL cluster");
  folder_ = pattern;
  if (running_as_root()) {
    const auto [uid, gid] = *postgres_user();
    if (chown(folder_.c_str(), uid, gid) != 0) {
      throw std::runtime_error("cannot give " + folder_.string() + " to the postgres user");
    }
  }
  // The socket lives in this cluster's own folder, so two clusters cannot
  // clash on it; the port is chosen at random all the same, so that their
  // sockets' names differ too in any listing or log.
  std::random_device random;
  port_ = static_cast<int>(20000 + random() % 40000);

  run_server_program("initdb",
                     {"-D", data_folder().string(), "--auth-local=trust", "--auth-host=reject", "-U", kSuperuser,
                      "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                     "initdb");
  start();
  create_database("talvane");
}

PostgresCluster::~PostgresCluster() {
  try {
    if (running_) stop(StopMode::Immediate);
    // Backends end a moment after their postmaster; remove the folder only then.
    clear_after_crash();
  } catch (const std::exception&) {
    // A server that would not stop leaves its folder: nothing more to do here.
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string PostgresCluster::connection_string(const std::string& database) const {
  return "host=" + folder_.string() + " port=" + std::to_string(port_) + " user=" + kSuperuser +
         " dbname=" + database;
}

std::string PostgresCluster::create_database(const std::string& name) {
  const std::unique_ptr<PGconn, ConnectionCloser> connection(PQconnectdb(connection_string("postgres").c_str()));
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("cannot connect to create a database: ") + PQerrorMessage(connection.get()));
  }
  // A database's name cannot be a parameter: it is quoted by libpq.
  const std::unique_ptr<char, decltype(&PQfreemem)> quoted(
      PQescapeIdentifier(connection.get(), name.c_str(), name.size()), &PQfreemem);
  if (!quoted) throw std::runtime_error("cannot quote the database name " + name);
  const std::unique_ptr<PGresult, ResultCloser> result(
      PQexec(connection.get(), ("CREATE DATABASE " + std::string(quoted.get())).c_str()));
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    throw std::runtime_error("cannot create the database " + name + ": " + PQerrorMessage(connection.get()));
  }
  return connection_string(name);
}

std::string PostgresCluster::execute(const std::string& database, const std::string& sql) const {
  const std::unique_ptr<PGconn, ConnectionCloser> connection(PQconnectdb(connection_string(database).c_str()));
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    throw std::runtime_error(std::string("cannot connect to ") + database + ": " + PQerrorMessage(connection.get()));
  }
  const std::unique_ptr<PGresult, ResultCloser> result(PQexec(connection.get(), sql.c_str()));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error("SQL failed on " + database + ": " + PQerrorMessage(connection.get()));
  }
  if (status != PGRES_TUPLES_OK || PQntuples(result.get()) == 0 || PQnfields(result.get()) == 0) return "";
  return PQgetvalue(result.get(), 0, 0);
}

void PostgresCluster::stop(StopMode mode) {
  run_server_program("pg_ctl",
                     {"stop", "-D", data_folder().string(), "-m", mode == StopMode::Fast ? "fast" : "immediate", "-w",
                      "-t", std::to_string(kWaitSeconds)},
                     "pg_ctl stop");
  running_ = false;
}

void PostgresCluster::start() {
  clear_after_crash();
  const std::string options = "-c listen_addresses='' -c unix_socket_directories=" + shell_quoted(folder_.string()) +
                              " -p " + std::to_string(port_) +
                              " -c fsync=on -c synchronous_commit=on -c shared_buffers=16MB -c max_connections=100";
  run_server_program("pg_ctl",
                     {"start", "-D", data_folder().string(), "-l", (folder_ / "server.log").string(), "-w", "-t",
                      std::to_string(kWaitSeconds), "-o", options},
                     "pg_ctl start");
  running_ = true;
}

void PostgresCluster::kill() {
  const std::optional<PidFile> pid_file = read_pid_file(data_folder() / "postmaster.pid");
  if (!pid_file) throw std::runtime_error("the cluster has no postmaster.pid to kill");
  if (::kill(pid_file->pid, SIGKILL) != 0) {
    throw std::runtime_error("cannot kill the postmaster: " + std::generic_category().message(errno));
  }
  running_ = false;
}

std::string PostgresCluster::log() const { return read_file(folder_ / "server.log"); }

void PostgresCluster::run_server_program(const std::string& program, const std::vector<std::string>& arguments,
                                         const std::string& what) const {
  std::filesystem::path executable = programs_ / program;
  std::vector<std::string> words = arguments;
  if (running_as_root()) {
    words.insert(words.begin(), {"-u", "postgres", "--", executable.string()});
    executable = *find_runuser();
  }
  ChildOptions options = in_directory(folder_);
  options.no_input = true;
  options.time_limit_seconds = kWaitSeconds + 10;
  const RunResult result = run_child(executable, words, options);
  if (result.status != 0) {
    throw std::runtime_error(what + " failed (status " + std::to_string(result.status) + "): " + result.out +
                             result.err + "\nserver log:\n" + log());
  }
}

void PostgresCluster::clear_after_crash() {
  const std::filesystem::path data = data_folder();
  const std::filesystem::path pid_path = data / "postmaster.pid";
  const std::optional<PidFile> pid_file = read_pid_file(pid_path);
  // A server stopped by pg_ctl removed its postmaster.pid; a running one keeps it.
  if (!pid_file || running_) return;

  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(data, error);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
  while (alive(pid_file->pid) || !processes_working_in(error ? data : canonical).empty()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the killed server's backends did not end within " + std::to_string(kWaitSeconds) +
                               " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The dead postmaster may linger as a zombie nobody reaps: its pid still
  // exists, so a new postmaster would take the lock files for a live one.
  // Its shared memory segment, attached by nobody now, goes with them.
  if (pid_file->shared_memory_id >= 0) {
    shmid_ds segment{};
    if (shmctl(pid_file->shared_memory_id, IPC_STAT, &segment) == 0 && segment.shm_nattch == 0) {
      (void)shmctl(pid_file->shared_memory_id, IPC_RMID, nullptr);
    }
  }
  std::filesystem::remove(pid_path, error);
  const std::string socket = ".s.PGSQL." + std::to_string(port_);
  std::filesystem::remove(folder_ / (socket + ".lock"), error);
  std::filesystem::remove(folder_ / socket, error);
}

}  // namespace talvane::testing
