// Where a service keeps what it receives: its data folder, holding the
// database (talvane.db) and the objects folder. Opened the same way by
// `talvane serve` and by its token commands.
#pragma once

#include <memory>
#include <string>

#include "store/object_store.hpp"
#include "store/store.hpp"
#include "talvane/result.hpp"

namespace talvane::serve {

/// The database of a data folder (created with the folder, private to its owner, when missing).
[[nodiscard]] Result<std::unique_ptr<store::Store>, std::string> open_database(const std::string& data_folder);

/// The database and the objects folder, for serving.
struct ServiceStorage {
  std::unique_ptr<store::Store> store;
  store::ObjectStore objects;
};

/// Opens both, then removes what a crash left behind: files still arriving
/// and objects that no kept set names. `swept` is set to how many were removed.
[[nodiscard]] Result<ServiceStorage, std::string> open_service_storage(const std::string& data_folder,
                                                                      std::uint64_t& swept);

}  // namespace talvane::serve
