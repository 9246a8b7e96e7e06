#include "bin/talvane/serve_run.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "bin/talvane/exit_status.hpp"
#include "serve/request_scope.hpp"
#include "serve/service.hpp"
#include "serve/service_storage.hpp"

namespace talvane::cli {
namespace {

// The requests in hand when a stop is asked for have this long to finish.
constexpr std::chrono::seconds kStopGrace{30};

int cannot_start(const std::string& why) {
  std::fprintf(stderr, "talvane serve: %s\n", why.c_str());
  return kUsageStatus;
}

}  // namespace

int run_service(const serve::ServeOptions& options) {
  // The signals are taken by one thread that waits for them; every other
  // thread, started after this, has them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A client that goes away mid-answer must not end the service.
  ::signal(SIGPIPE, SIG_IGN);

  std::uint64_t swept = 0;
  Result<serve::ServiceStorage, std::string> storage = serve::open_service_storage(options.storage, swept);
  if (!storage) return cannot_start(storage.error());
  auto signers = options.allowed_signers.empty()
                     ? std::make_unique<serve::TrustedSigners>()
                     : std::make_unique<serve::TrustedSigners>(options.allowed_signers, options.namespace_name);
  if (std::optional<std::string> refused = signers->reload()) return cannot_start(*refused);

  serve::Service service(std::make_unique<serve::ServiceState>(options, std::move(storage->store),
                                                               std::move(storage->objects), std::move(signers)));
  if (std::optional<std::string> failed = service.bind()) return cannot_start(*failed);
  if (swept != 0) {
    serve::log_event("swept", "\"files\":" + std::to_string(swept));
  }
  serve::log_event("listening", serve::json_member("address", service.address()));

  std::promise<void> stopped;
  std::future<void> stopped_future = stopped.get_future();
  std::thread serving([&] {
    service.run();
    stopped.set_value();
  });
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (signal == SIGHUP) {
      if (std::optional<std::string> refused = service.state().signers->reload()) {
        serve::log_event("signers_refused", serve::json_member("detail", *refused));
      } else {
        serve::log_event("signers_reloaded");
      }
      continue;
    }
    break;
  }
  serve::log_event("stopping");
  service.stop();
  if (stopped_future.wait_for(kStopGrace) != std::future_status::ready) {
    // What is still in hand was never acknowledged; the database is whole
    // after every commit, so leaving now loses nothing acknowledged.
    serve::log_event("stopped", "\"unfinished\":true");
    std::fflush(stderr);
    _exit(kSuccessStatus);
  }
  serving.join();
  serve::log_event("stopped");
  return kSuccessStatus;  // the service, and with it the database, closes as it goes out of scope
}

}  // namespace talvane::cli
