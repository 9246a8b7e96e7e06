/*
 * Opens the database and the objects folder, then sweeps the folder against what the database
 * names. Each step returns early with a text for the operator, so a later one can rely on those
 * before it.
 */
#include "serve/service_storage.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "store/postgres_store.hpp"
#include "store/sqlite_store.hpp"
#include "talvane/display_text.hpp"

namespace talvane::serve {

Result<std::unique_ptr<store::Store>, std::string> open_database(const DatabaseLocation& location) {
  if (!location.database.empty()) {
    Result<std::unique_ptr<store::Store>, store::StoreError> opened =
        store::open_postgres_store(location.database, location.database_connections);
    if (!opened) return "cannot open the PostgreSQL database: " + opened.error().message;
    return std::move(*opened);
  }
  const std::string& folder = location.data_folder;
  // A folder that already exists is the normal case after the first start, and its mode is left as
  // it is. Only one level is made: a missing parent is an error.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create the data folder " + display_text(folder) + ": " + std::strerror(errno);
  }
  Result<std::unique_ptr<store::Store>, store::StoreError> opened = store::open_sqlite_store(folder + "/talvane.db");
  if (!opened) return "cannot open the database in " + display_text(folder) + ": " + opened.error().message;
  return std::move(*opened);
}

Result<ServiceStorage, std::string> open_service_storage(const DatabaseLocation& location, std::uint64_t& swept) {
  Result<std::unique_ptr<store::Store>, std::string> database = open_database(location);
  if (!database) return std::move(database.error());
  Result<store::ObjectStore, std::string> objects = store::ObjectStore::open(location.data_folder);
  if (!objects) return std::move(objects.error());
  Result<std::vector<std::string>, store::StoreError> named = (*database)->named_objects();
  if (!named) return "cannot read which objects the database names: " + named.error().message;
  store::Store& database_store = **database;
  // The list in `named` was read earlier and may have aged, as instances can share the database,
  // so the callback puts digests to the database as it is at that moment.
  Result<std::uint64_t, store::StoreError> removed = objects->sweep(
      *named, [&](const std::vector<std::string>& digests) { return database_store.named_among(digests); });
  if (!removed) return "cannot ask the database which objects it names: " + removed.error().message;
  // Written only on success; after a failure the caller's value is unchanged.
  swept = *removed;
  // The moves come last because the sweep still uses both the store and the objects.
  return ServiceStorage{std::move(*database), std::move(*objects)};
}

}  // namespace talvane::serve
