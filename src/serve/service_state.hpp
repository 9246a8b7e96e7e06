// What every route of the service works with: its settings, its storage, the
// signers in force, the gate of verifications and its figures. One instance
// lives as long as the service; the routes hold a reference.
#pragma once

#include <memory>

#include "serve/metrics.hpp"
#include "serve/serve_options.hpp"
#include "serve/trusted_signers.hpp"
#include "serve/verification_gate.hpp"
#include "store/object_store.hpp"
#include "store/store.hpp"

namespace talvane::serve {

/// The service's shared state.
struct ServiceState {
  ServiceState(ServeOptions options_in, std::unique_ptr<store::Store> store_in, store::ObjectStore objects_in,
               std::unique_ptr<TrustedSigners> signers_in)
      : options(std::move(options_in)), store(std::move(store_in)), objects(std::move(objects_in)),
        signers(std::move(signers_in)), gate(options.jobs) {}

  const ServeOptions options;
  const std::unique_ptr<store::Store> store;
  const store::ObjectStore objects;
  const std::unique_ptr<TrustedSigners> signers;
  VerificationGate gate;
  Metrics metrics;

  /// Whether the service speaks HTTPS itself.
  [[nodiscard]] bool tls() const noexcept { return !options.tls_cert.empty(); }
  /// Whether browsers reach it over HTTPS (itself, or a proxy in front of it):
  /// its cookies are then marked Secure.
  [[nodiscard]] bool secure_cookies() const noexcept { return tls() || options.allow_plain_http; }
};

}  // namespace talvane::serve
