#include "serve/set_intake.hpp"

#include <httplib.h>

#include "serve/clock_text.hpp"
#include "serve/service_secrets.hpp"
#include "serve/set_verification.hpp"
#include "talvane/io_failure.hpp"

namespace talvane::serve {
namespace {

// The problem of a set's files that could not be kept: a full disk is the
// client's to retry later (507); anything else is the service's fault.
Problem keeping_problem(const IoFailure& failure) {
  if (failure.kind() == IoKind::StorageFull || failure.kind() == IoKind::QuotaExceeded) {
    return {ProblemKind::StorageFull, "the service's disk is full; the set was not kept"};
  }
  return {ProblemKind::Internal, "the set's files could not be stored: " + io_failure_description(failure)};
}

}  // namespace

Result<std::pair<store::SetRecord, bool>, Problem> take_in_set(
    ServiceState& state, const Caller& caller, const httplib::Request& request, const httplib::ContentReader& reader,
    TextParts text_parts, const std::optional<std::string>& idempotency_key, const UploadCheck& check) {
  std::optional<GateTicket> ticket = state.gate.enter();
  if (!ticket) {
    return Problem{ProblemKind::Busy, "more sets are waiting to be verified than the service takes on; try again"};
  }
  const std::string received = rfc3339_now();
  Result<ReceivedUpload, Problem> upload =
      receive_upload(request, reader, state.objects, text_parts, state.options.max_upload_bytes, state.metrics);
  if (!upload) return std::move(upload.error());
  if (check) {
    if (std::optional<Problem> refused = check(*upload)) return std::move(*refused);
  }
  std::optional<std::string> id = new_set_id();
  if (!id) return Problem{ProblemKind::Internal, "no random id could be made for the set"};

  // `upload` holds its files locked from their first byte until this returns
  // (on every path), so the sweep of a service starting meanwhile on the
  // shared folder removes none of them before the row naming them commits.
  if (std::optional<IoFailure> failed = upload->keep_all()) return keeping_problem(*failed);
  store::NewSet set;
  set.set.id = *id;
  set.set.received = received;
  set.set.submitted_by = caller.name;
  set.set.files = upload->files();
  set.set.identity = upload->identity.value_or("");
  set.idempotency_key = idempotency_key;
  ticket->verify([&] {
    state.metrics.verification_started();
    set.set.first = verify_kept_set(set.set.id, set.set.files, set.set.identity, state.objects, *state.signers);
    state.metrics.verification_ended();
  });
  // The files' data and names reach the disk in one sync shared with the
  // uploads in hand (waited for after the verification, so that more of them
  // share it); no row may name them before.
  if (std::optional<IoFailure> failed = state.objects.make_durable()) return keeping_problem(*failed);
  Result<std::pair<store::SetRecord, bool>, store::StoreError> kept = state.store->add_set(set);
  if (!kept) return store_problem(kept.error());
  return std::move(*kept);
}

}  // namespace talvane::serve
