/*
 * Reads a multipart upload part by part, streaming files into the object store and gathering short
 * texts in memory. receive_upload gives the reader two callbacks: start_part closes the part in
 * hand and opens the next, and take_bytes feeds the open one. A refusal records its problem and
 * returns false, which stops the reading. A form read to its end becomes a ReceivedUpload, which
 * owns the arrived files and discards those not yet kept when it is destroyed.
 */
#include "serve/upload_form.hpp"

#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "serve/metrics.hpp"
#include "talvane/display_text.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/utf8.hpp"

namespace talvane::serve {
namespace {

// A text part is a short value (an identity, a token): this is far more than
// either needs.
constexpr std::size_t kMaxTextPartBytes = 4096;

// The problem of a file that could not be written: a full disk is the
// client's to retry later (507); anything else is the service's fault.
Problem write_problem(const IoFailure& failure) {
  if (failure.kind() == IoKind::StorageFull || failure.kind() == IoKind::QuotaExceeded) {
    return {ProblemKind::StorageFull, "the service's disk is full; nothing of this upload was kept"};
  }
  return {ProblemKind::Internal, "an uploaded file could not be stored: " + io_failure_description(failure)};
}

// The form being read: the part in hand and what arrived before it.
class FormReader {
 public:
  FormReader(const store::ObjectStore& objects, TextParts text_parts, std::uint64_t max_file_bytes, Metrics& metrics)
      : upload_(objects), objects_(objects), text_parts_(text_parts), max_file_bytes_(max_file_bytes),
        metrics_(metrics) {}

  bool start_part(const httplib::MultipartFormData& part) {
    // The reader does not announce the end of a part, so the start of the next one is where the
    // previous is closed and checked.
    if (!end_part()) return false;
    // Four file parts and two text parts make six, so a seventh is refused before its name is
    // looked at.
    if (++parts_ > kFileParts.size() + 2) {
      return refuse(ProblemKind::BadRequest, "the form has more parts than an upload holds");
    }
    const std::string_view name = part.name;
    const auto file = std::find_if(kFileParts.begin(), kFileParts.end(), [&](const char* n) { return name == n; });
    if (file != kFileParts.end()) {
      const auto index = static_cast<std::size_t>(file - kFileParts.begin());
      if (upload_.arrived[index] || incoming_index_ == index) return refuse_twice(name);
      Result<store::IncomingObject, IoFailure> begun = objects_.begin();
      if (!begun) return refuse(write_problem(begun.error()));
      incoming_.emplace(std::move(*begun));
      incoming_index_ = index;
      upload_.names[index] = store::storable_text(part.filename);
      return true;
    }
    std::optional<std::string>* text = text_part(name);
    if (text == nullptr) return refuse(ProblemKind::BadRequest, "the form has a part not in an upload: " + shown(name));
    if (text->has_value()) return refuse_twice(name);
    // The text exists from the start of its part, so a part that turns out empty still counts as
    // given and a second one is refused.
    text->emplace();
    text_ = text;
    text_name_ = name;
    return true;
  }

  bool take_bytes(const char* data, std::size_t length) {
    metrics_.add_received(length);
    if (incoming_) {
      // Subtracting from the limit avoids the overflow that adding length to the count could
      // cause, and std::min keeps the difference from wrapping below zero. With a limit of 100 and
      // 90 bytes written, 10 more pass, while 11 are refused before they are written.
      if (length > max_file_bytes_ - std::min(max_file_bytes_, incoming_->bytes())) {
        return refuse(ProblemKind::TooLarge, "the file " + std::string(kFileParts[incoming_index_]) +
                                                 " is larger than the limit of " +
                                                 std::to_string(max_file_bytes_) + " bytes");
      }
      if (std::optional<IoFailure> failed = incoming_->write({data, length})) return refuse(write_problem(*failed));
      return true;
    }
    if (text_ == nullptr) return true;  // the preamble before the first part
    // A text may come in several pieces, so the limit is checked against the sum before each
    // append; exactly 4096 bytes still pass.
    if ((*text_)->size() + length > kMaxTextPartBytes) {
      return refuse(ProblemKind::BadRequest, "the part " + shown(text_name_) + " is longer than " +
                                                 std::to_string(kMaxTextPartBytes) + " bytes");
    }
    (*text_)->append(data, length);
    return true;
  }

  // Ends the part in hand: a file is closed (its sync comes later, shared); a text must be UTF-8.
  bool end_part() {
    // The result is moved into its slot by incoming_index_, so the index is cleared only after
    // that. From then on upload_ owns the file and its destructor discards it if the form is
    // refused later.
    if (incoming_) {
      Result<store::ArrivedObject, IoFailure> arrived = incoming_->finish();
      incoming_.reset();
      if (!arrived) return refuse(write_problem(arrived.error()));
      upload_.arrived[incoming_index_] = std::move(*arrived);
      incoming_index_ = kNone;
    }
    if (text_ != nullptr) {
      // Checked on the whole text, since a character of several bytes may be split between two
      // pieces.
      if (!is_valid_utf8(**text_)) return refuse(ProblemKind::BadRequest, "the part " + shown(text_name_) + " is not UTF-8");
      text_ = nullptr;
    }
    return true;
  }

  // The upload once the whole form was read: the three files are required.
  Result<ReceivedUpload, Problem> finish() && {
    // No further part starts after the last one, so it is closed here.
    if (!end_part()) return std::move(*problem_);
    // The first three of kFileParts are required; the signature, at index 3, may be absent.
    for (std::size_t i = 0; i < 3; ++i) {
      if (!upload_.arrived[i]) {
        return Problem{ProblemKind::BadRequest, std::string("the form has no file part ") + kFileParts[i]};
      }
    }
    return std::move(upload_);
  }

  // Empty when the reading stopped without a refusal, which is how receive_upload tells a broken
  // body from a refused one.
  [[nodiscard]] std::optional<Problem> problem() && { return std::move(problem_); }

 private:
  static constexpr std::size_t kNone = kFileParts.size();

  // The pointer aims into upload_, so upload_ must stay where it is while a text part is open.
  // With TextParts::Identity a csrf part gives null and is refused like an unknown name.
  std::optional<std::string>* text_part(std::string_view name) {
    if (name == "identity") return &upload_.identity;
    if (name == "csrf" && text_parts_ == TextParts::IdentityAndCsrf) return &upload_.csrf;
    return nullptr;
  }

  static std::string shown(std::string_view name) { return "\"" + display_text(name) + "\""; }

  bool refuse_twice(std::string_view name) {
    return refuse(ProblemKind::BadRequest, "the form gives the part " + shown(name) + " twice");
  }
  bool refuse(ProblemKind kind, std::string detail) { return refuse(Problem{kind, std::move(detail)}); }
  bool refuse(Problem problem) {
    // The first problem is the one reported; a later one does not replace it.
    if (!problem_) problem_ = std::move(problem);
    incoming_.reset();  // removes the file it was writing
    return false;
  }

  ReceivedUpload upload_;
  const store::ObjectStore& objects_;
  TextParts text_parts_;
  std::uint64_t max_file_bytes_;
  Metrics& metrics_;
  std::size_t parts_ = 0;
  // Set while a file part is open, as text_ is while a text part is; at most one of them is set,
  // and neither is before the first part.
  std::optional<store::IncomingObject> incoming_;
  std::size_t incoming_index_ = kNone;
  std::optional<std::string>* text_ = nullptr;
  std::string text_name_;
  std::optional<Problem> problem_;
};

}  // namespace

ReceivedUpload::ReceivedUpload(ReceivedUpload&& other) noexcept
    : arrived(std::move(other.arrived)), names(std::move(other.names)), identity(std::move(other.identity)),
      csrf(std::move(other.csrf)), objects_(other.objects_) {
  // Moving from an optional leaves it holding a value, so without this reset the destructor of the
  // moved-from upload would discard files that the new one owns.
  for (auto& file : other.arrived) file.reset();
}

ReceivedUpload::~ReceivedUpload() {
  for (const auto& file : arrived) {
    if (file) objects_->discard(*file);
  }
}

std::optional<IoFailure> ReceivedUpload::keep_all() {
  for (auto& file : arrived) {
    if (!file) continue;
    // Stops at the first failure: the files before it already have their object names, and the
    // others keep their temporary paths for the destructor to discard.
    if (std::optional<IoFailure> failed = objects_->keep(*file)) return failed;
    file->temporary_path.clear();  // it has its object name now: nothing to remove
  }
  return std::nullopt;
}

// Needs the three required files to have arrived, as finish() makes sure, because their slots are
// read without a check.
store::SetFiles ReceivedUpload::files() const {
  const auto stored = [this](std::size_t i) {
    return store::StoredFile{arrived[i]->sha256, arrived[i]->bytes, names[i]};
  };
  store::SetFiles files{stored(0), stored(1), stored(2), std::nullopt};
  if (arrived[3]) files.signature = stored(3);
  return files;
}

Result<ReceivedUpload, Problem> receive_upload(const httplib::Request& request, const httplib::ContentReader& reader,
                                               const store::ObjectStore& objects, TextParts text_parts,
                                               std::uint64_t max_file_bytes, Metrics& metrics) {
  if (!request.is_multipart_form_data()) {
    return Problem{ProblemKind::UnsupportedMediaType, "an upload is sent as multipart/form-data"};
  }
  FormReader form(objects, text_parts, max_file_bytes, metrics);
  const bool read = reader([&](const httplib::MultipartFormData& part) { return form.start_part(part); },
                           [&](const char* data, std::size_t length) { return form.take_bytes(data, length); });
  // False covers both a callback that refused and a body that could not be read, so a recorded
  // problem is looked for first.
  if (!read) {
    if (std::optional<Problem> problem = std::move(form).problem()) return std::move(*problem);
    return Problem{ProblemKind::BadRequest,
                   "the body is not multipart form data that can be read to its end (or it ended early)"};
  }
  return std::move(form).finish();
}

}  // namespace talvane::serve
