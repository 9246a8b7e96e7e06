/*
 * Limits the load with two counts under one mutex: admitted_ turns uploads away at the door, and
 * verifying_ makes admitted tickets wait for a place.
 */
#include "serve/verification_gate.hpp"

namespace talvane::serve {

GateTicket::~GateTicket() {
  if (gate_ != nullptr) gate_->leave();
}

void GateTicket::verify(const std::function<void()>& verify) {
  gate_->take_place();
  // The destructor returns the place even when verify throws.
  struct GivesBack {
    VerificationGate* gate;
    ~GivesBack() { gate->give_place(); }
  } gives_back{gate_};
  verify();
}

// With two jobs, ten tickets may be out at once and an eleventh is refused.
std::optional<GateTicket> VerificationGate::enter() {
  detail::MutexLock lock(mutex_);
  // Those verifying, and as many as four times `jobs` waiting behind them.
  if (admitted_ >= std::uint64_t{jobs_} * 5) return std::nullopt;
  ++admitted_;
  return GateTicket(this);
}

void VerificationGate::leave() {
  detail::MutexLock lock(mutex_);
  --admitted_;
}

void VerificationGate::take_place() {
  detail::MutexLock lock(mutex_);
  lock.wait(place_free_, [this]() TALVANE_REQUIRES(mutex_) { return verifying_ < jobs_; });
  ++verifying_;
}

void VerificationGate::give_place() {
  {
    detail::MutexLock lock(mutex_);
    --verifying_;
  }
  // Notified after unlocking, so the woken thread need not wait for this one to release the mutex.
  place_free_.notify_one();
}

}  // namespace talvane::serve
