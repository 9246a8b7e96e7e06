// The uploaded files, on disk, named by their SHA-256: one file uploaded
// twice is stored once.
//
//   DIR/objects/ab/ab12...ef   a kept object (the first two hex digits name its folder)
//   DIR/objects/incoming/      files still arriving, under random names
//
// A file arrives into incoming/ while its digest is taken and takes its
// object name by a rename once it has ended. Neither step syncs anything on
// its own: make_durable() then waits for one sync of the whole file system,
// shared by every upload that reached that point (store/grouped_sync.hpp),
// after which every file written and named before the call is durable, data
// and name. Nothing may name an object before make_durable() has returned
// success for it. An arrival that is dropped before it is kept removes its
// file.
//
// Several services may share the folder (on a network file system), and each
// sweeps it when it starts, while the others take in uploads. An upload
// therefore holds every file of its own under a shared advisory lock (flock),
// from the moment the file is created until the upload is dropped, which is
// after the row naming it has committed: through the rename the lock stays
// with the file, and an upload whose bytes are an object already holds that
// object instead. The sweep removes only what it can lock exclusively at once
// (nobody holds it: its writer has ended, or was killed and the kernel let
// its locks go), and an object only when the store, asked again while the
// sweep holds it, says no set names it. On Linux NFS clients flock is carried
// by the server's byte-range locks and so holds across machines; the share
// must not be mounted with `local_lock=flock`, `local_lock=all` or `nolock`,
// which keep locks on one machine. Every service sharing the folder runs as
// the same user (the files are private to it, and an exclusive lock needs
// write permission on a network file system).
//
// Example:
//   ObjectStore objects = ObjectStore::open("/var/lib/talvane").value();
//   IncomingObject file = objects.begin().value();
//   if (auto failed = file.write(chunk)) ...;          // as the bytes arrive
//   ArrivedObject arrived = file.finish().value();     // ended; digest and size known; still held
//   if (auto failed = objects.keep(arrived)) ...;      // now DIR/objects/<digest>, held by `arrived`
//   if (auto failed = objects.make_durable()) ...;     // now on the disk: a row may name it
//   ... commit the row, then drop `arrived`: the sweep may look at the object again
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/sha256.hpp"
#include "io/file_descriptor.hpp"
#include "store/grouped_sync.hpp"
#include "store/store.hpp"
#include "talvane/io_failure.hpp"
#include "talvane/result.hpp"

namespace talvane::store {

/// A file that has arrived whole, under its temporary name (durable only
/// once kept and made durable). Move-only: it holds the file open under a
/// shared lock, which keeps every sweep off it until it is dropped.
struct ArrivedObject {
  std::string temporary_path;
  std::string sha256;  ///< 64 lowercase hex digits
  std::uint64_t bytes = 0;
  /// The arrival open and locked; once kept, the object it became (or the
  /// object that already had its bytes), still locked.
  detail::FileDescriptor held;
};

/// A file still arriving. Dropping it before finish() removes its file;
/// after finish() the file stays until ObjectStore::keep or discard.
class IncomingObject {
 public:
  IncomingObject(IncomingObject&&) noexcept;
  IncomingObject& operator=(IncomingObject&&) noexcept;
  IncomingObject(const IncomingObject&) = delete;
  IncomingObject& operator=(const IncomingObject&) = delete;
  ~IncomingObject();

  /// Appends `bytes` and takes them into the digest; the failure (StorageFull when the disk is full), or nothing.
  [[nodiscard]] std::optional<IoFailure> write(std::string_view bytes);
  /// Bytes written so far.
  [[nodiscard]] std::uint64_t bytes() const noexcept { return bytes_; }
  /// Ends the file, unsynced (ObjectStore::make_durable syncs many at once)
  /// and still open and locked; its digest and size, or the failure of a
  /// write the file system reports only now (a network file system's).
  [[nodiscard]] Result<ArrivedObject, IoFailure> finish();

 private:
  friend class ObjectStore;
  IncomingObject(std::string path, detail::FileDescriptor file) noexcept;
  std::string path_;
  detail::FileDescriptor file_;
  crypto::Sha256Stream digest_;
  std::uint64_t bytes_ = 0;
  bool finished_ = false;
};

/// The objects folder of one data folder.
class ObjectStore {
 public:
  /// Opens (creating when needed) DIR, DIR/objects with its 256 folders, and
  /// DIR/objects/incoming; what could not be made.
  [[nodiscard]] static Result<ObjectStore, std::string> open(const std::string& data_folder);

  /// A new file in incoming/, private to this arrival and locked against
  /// every sweep from the start.
  [[nodiscard]] Result<IncomingObject, IoFailure> begin() const;
  /// Gives an arrived file its object name, not yet durably. When the object
  /// already exists the arrival is removed instead and `arrived` holds that
  /// object (locked) in its place; when a sweep removes it meanwhile, the
  /// arrival takes the name after all. The failure, or nothing.
  [[nodiscard]] std::optional<IoFailure> keep(ArrivedObject& arrived) const;
  /// Returns once everything written and kept before the call is durable,
  /// through one sync of the file system shared with the other callers
  /// waiting; the failure (StorageFull for a full disk), or nothing. After a
  /// failed sync every call fails, until the service starts again.
  [[nodiscard]] std::optional<IoFailure> make_durable() const;
  /// Removes an arrived file that will not be kept.
  void discard(const ArrivedObject& arrived) const noexcept;
  /// Where the object `sha256` is; empty (a path no file has) when `sha256`
  /// is not 64 lowercase hex digits.
  [[nodiscard]] std::string path_of(std::string_view sha256) const;
  /// Which of a few digests some set names now (Store::named_among).
  using NamedAmong =
      std::function<Result<std::vector<std::string>, StoreError>(const std::vector<std::string>& digests)>;

  /// Removes what uploads that ended without a row left: every file in
  /// incoming/ that no upload holds (folders stay), and every object that no
  /// upload holds and no set names: not in `named` (every digest named when
  /// the sweep began) and, asked again while the sweep holds it, not among
  /// those `named_among` gives. Never follows a link; a file in an object
  /// folder that is not named like an object was not written by the service
  /// and stays. Safe while other services take in uploads into the same
  /// folder. How many files were removed, or the failure of `named_among`
  /// (the sweep stops there, having removed nothing it asked about).
  [[nodiscard]] Result<std::uint64_t, StoreError> sweep(const std::vector<std::string>& named,
                                                      const NamedAmong& named_among) const;
  /// Whether a file can be created and synced in the folder now, and no
  /// shared sync has failed (for /healthz).
  [[nodiscard]] bool writable() const;

  [[nodiscard]] const std::string& folder() const noexcept { return folder_; }

 private:
  ObjectStore(std::string folder, std::shared_ptr<GroupedSync> sync)
      : folder_(std::move(folder)), sync_(std::move(sync)) {}
  std::string folder_;  // DIR/objects
  std::shared_ptr<GroupedSync> sync_;  // of the file system holding folder_; shared by the store's copies
};

}  // namespace talvane::store
