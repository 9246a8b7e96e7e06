// How many uploads the service takes on at once. At most `jobs` sets are
// verified at the same time; up to four times as many more may wait (their
// files arriving or their turn coming). Beyond that an upload is refused at
// once with 503 and Retry-After, before any of its bytes are read, so a burst
// costs the service nothing it cannot give back.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>

#include "threads/mutex.hpp"
#include "threads/thread_annotations.hpp"

namespace talvane::serve {

class VerificationGate;

/// An admitted upload; it leaves the gate when dropped.
class GateTicket {
 public:
  GateTicket(GateTicket&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
  GateTicket& operator=(GateTicket&&) = delete;
  GateTicket(const GateTicket&) = delete;
  GateTicket& operator=(const GateTicket&) = delete;
  ~GateTicket();

  /// Runs `verify` when one of the `jobs` places is free (waiting for one).
  void verify(const std::function<void()>& verify);

 private:
  friend class VerificationGate;
  explicit GateTicket(VerificationGate* gate) noexcept : gate_(gate) {}
  VerificationGate* gate_;
};

/// The count of uploads in hand and of verifications running.
class VerificationGate {
 public:
  explicit VerificationGate(unsigned jobs) : jobs_(jobs == 0 ? 1 : jobs) {}

  /// A ticket, or nothing when more than jobs × 4 uploads are already waiting.
  [[nodiscard]] std::optional<GateTicket> enter();

 private:
  friend class GateTicket;
  void leave();
  void take_place();
  void give_place();

  const unsigned jobs_;
  detail::Mutex mutex_;
  std::condition_variable place_free_;
  std::uint64_t admitted_ TALVANE_GUARDED_BY(mutex_) = 0;
  std::uint64_t verifying_ TALVANE_GUARDED_BY(mutex_) = 0;
};

}  // namespace talvane::serve
