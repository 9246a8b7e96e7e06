// Receiving an upload: a multipart form whose file parts stream to disk as
// they arrive, their digests taken on the way, never whole in memory.
//
// The form holds the files `manifest`, `log` and `asset`, optionally
// `signature`, and the text parts a caller allows (`identity`; the web view's
// form also `csrf`). A part that is not one of them, a part given twice, a
// required file missing, a text part that is not UTF-8, or more parts than the
// form can hold is refused with 400 as soon as it is seen; a file larger than
// the limit with 413 the moment it passes it. A refused or broken upload keeps
// nothing: every file it started is removed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "serve/problem.hpp"
#include "store/object_store.hpp"
#include "store/store.hpp"
#include "talvane/result.hpp"

namespace httplib {
struct Request;
class ContentReader;
}  // namespace httplib

namespace talvane::serve {

class Metrics;

/// The file parts of a set, in this order: manifest, log, asset, signature.
inline constexpr std::array<const char*, 4> kFileParts{"manifest", "log", "asset", "signature"};

/// The text parts a form may carry beside the files.
enum class TextParts : std::uint8_t {
  Identity,         ///< the API: `identity`
  IdentityAndCsrf,  ///< the web view's upload form: `identity` and `csrf`
};

/// The files of an upload that arrived whole, with the text parts. Files not
/// yet kept as objects are removed when it is dropped.
class ReceivedUpload {
 public:
  ReceivedUpload(const store::ObjectStore& objects) : objects_(&objects) {}
  ReceivedUpload(ReceivedUpload&& other) noexcept;
  ReceivedUpload& operator=(ReceivedUpload&&) = delete;
  ReceivedUpload(const ReceivedUpload&) = delete;
  ReceivedUpload& operator=(const ReceivedUpload&) = delete;
  ~ReceivedUpload();

  /// Gives every file its object name (not yet durable: ObjectStore::make_durable); the failure, or nothing.
  [[nodiscard]] std::optional<IoFailure> keep_all();
  /// The files as a set's row names them (digest, size, the client's name).
  [[nodiscard]] store::SetFiles files() const;

  std::array<std::optional<store::ArrivedObject>, 4> arrived;  ///< by kFileParts
  std::array<std::string, 4> names;                          ///< the client's file names
  std::optional<std::string> identity;
  std::optional<std::string> csrf;

 private:
  const store::ObjectStore* objects_;
};

/// Reads the form of `request` through `reader` into the objects' incoming folder.
[[nodiscard]] Result<ReceivedUpload, Problem> receive_upload(const httplib::Request& request,
                                                            const httplib::ContentReader& reader,
                                                            const store::ObjectStore& objects, TextParts text_parts,
                                                            std::uint64_t max_file_bytes, Metrics& metrics);

}  // namespace talvane::serve
