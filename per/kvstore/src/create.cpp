/*
 * Chooses and constructs the backend object that serves a storage, as the process's client
 * configuration directs. create() looks up the storage name in the port mappings to get its paths,
 * then the configured backend kind in a table of factories, and calls the factory it finds. The
 * table is read-only once built. No backend is cached here, so two calls with the same name run
 * the factory twice.
 */
#include <functional>
#include <map>

#include "ara/per/key_value_storage.h"
#include "ara/per/key_value_storage_backend.h"
#include "configuration_helper/client_configuration_manager.h"
#include "keyvaluestorage_daemon.h"
#include "keyvaluestorage_json.h"
#include "keyvaluestorage_sqlite.h"

namespace ara::per {

namespace {

using Backend = std::shared_ptr<KeyValueStorageBase::Impl>;
using Factory = std::function<Backend(const std::string& name, const std::string& database_path,
                                      const std::string& initial_data_path)>;
using configuration_helper::Kvs_backend;

// The first call builds the table; concurrent first callers wait until the static is initialised,
// so no lock is needed.
const std::map<Kvs_backend, Factory>& factories()
{
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static const std::map<Kvs_backend, Factory>& table = *new const std::map<Kvs_backend, Factory>{
        {Kvs_backend::json,
         [](const std::string&, const std::string& database_path, const std::string&) -> Backend {
             return std::make_shared<KeyValueStorageJson>(database_path);
         }},
        {Kvs_backend::sqlite,
         [](const std::string&, const std::string& database_path, const std::string&) -> Backend {
             return std::make_shared<KeyValueStorageSqlite>(database_path);
         }},
        {Kvs_backend::daemon,
         [](const std::string& name, const std::string&, const std::string& initial_data_path) -> Backend {
             // Unlike the file backends, this one is given the storage name and ignores the
             // database path.
             return std::make_shared<KeyValueStorageDaemon>(name, initial_data_path);
         }},
        {Kvs_backend::none,
         [](const std::string&, const std::string&, const std::string&) -> Backend {
             // Throws when the factory is called, not when the table is built. The explicit return
             // type is required: a body that only throws would deduce void, which does not convert
             // to Factory.
             throw ExceptionLogicError("invalid kvs backend specified. use 'daemon', 'json' or 'sqlite'");
         }},
    };
    return table;
}

} // namespace

std::shared_ptr<KeyValueStorageBase::Impl> create(const std::string& name)
{
    const auto& table = factories();
    const auto& configuration = configuration_helper::ClientConfigurationManager::get_instance();
    std::string database_path;
    std::string initial_data_path;
    const auto port = configuration.port_mappings.find(name);
    // An unmapped name is not an error at this point: both paths stay empty and are passed to the
    // factory as they are.
    if (port != configuration.port_mappings.end()) {
        database_path = port->second.database_path;
        initial_data_path = port->second.initial_data_path;
    }
    const auto factory = table.find(configuration.backend);
    // Catches a backend value without a table row, such as a newly added enumerator;
    // Kvs_backend::none has a row and throws from its factory instead.
    if (factory == table.end()) {
        throw ExceptionLogicError("invalid kvs backend specified. use 'daemon', 'json' or 'sqlite'");
    }
    return factory->second(name, database_path, initial_data_path);
}

} // namespace ara::per
