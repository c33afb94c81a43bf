/*
 * Runs the daemon's accept loop and turns opening messages into repository entries. Persistd
 * listens from its constructor on; run_and_return_statistics() starts the communication set-up
 * beside the loop and passes accepted sockets to Admissions, which comes back with the parsed
 * opening to handle_connection(). That checks names and user, picks the directory and creates the
 * entry with its accounting clerk. The statistics keeper lives only as long as the run while the
 * repository is a member, so the repository has to let go of its clerks before the keeper goes.
 */
#include "persistd.h"

#include <chrono>
#include <future>
#include <utility>

#include "accounting_clerk.h"
#include "admissions.h"
#include "free_memory.h"
#include "ara/log/logger.h"
#include "configuration_helper/json_parser.h"
#include "configuration_helper/json_socket.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/server_configuration_manager.h"
#include "kvs_backend/client_names.h"

namespace persistency {

namespace {

using word = configuration_helper::daemon_protocol_definitions::daemon_protocol_enum;
using Failure = kvs_backend::Client_failure;
using kvs_backend::first_failure;


// One non-zero limit is enough: soft 0 with hard 4096 counts as configured, while 0 with 0 counts
// the same as a port missing from the table.
bool has_configured_limits(const Statistics_table& table, const Port_key& key)
{
    const auto found = table.find(key);
    return found != table.end() && (found->second.get_soft_limit() != 0 || found->second.get_hard_limit() != 0);
}

// Offers the services once the middleware answers; runs beside the accept
// loop, whose end cuts the wait short.
void start_communication(Service_offer_if& services, Statistics_keeper& keeper, Stop_wait& stopping)
{
    auto& logger = configuration_helper::get_logger();
    const auto& configuration = configuration_helper::ServerConfigurationManager::get_instance();
    bool com_ready = false;
    try {
        // False covers both a timeout and a stop; stopped() tells them apart, so that an orderly
        // stop is not logged as fatal. After either, no service is offered; the accept loop does
        // not depend on the outcome.
        if (wait_for_com(stopping)) {
            services.start_runtime(configuration.com_socket_name);
            com_ready = true;
        } else if (stopping.stopped()) {
            logger.LogInfo() << "COM initialization given up: the daemon stops";
        } else {
            logger.LogFatal() << "COM initialization failed: timeout reached";
        }
    } catch (const std::exception& error) {
        logger.LogFatal() << "COM initialization failed: " << error.what();
    }
    logger.LogInfo() << "starting to register com services";
    if (!com_ready) {
        return;
    }
    services.offer(keeper, configuration.instance_id);
    logger.LogInfo() << "ready to serve clients";
}

} // namespace

bool wait_for_com(Stop_wait& stopping)
{
    const auto& configuration = configuration_helper::ServerConfigurationManager::get_instance();
    configuration_helper::JsonSocket probe;
    return probe.try_connect(configuration.com_socket_name, configuration.com_socket_polling_timeout,
                             [&stopping](std::chrono::milliseconds time) { return stopping.pause(time); });
}

Persistd::Persistd(std::string database_directory_, std::string secondary_database_directory_,
                   const std::string& socket_path, bool safe_append_, bool without_rowid_, Client_users client_users_,
                   std::unique_ptr<Service_offer_if> services_)
    : socket_file_remover(socket_path), database_directory(std::move(database_directory_)),
      secondary_database_directory(std::move(secondary_database_directory_)), safe_append(safe_append_),
      without_rowid(without_rowid_), client_users(std::move(client_users_)), services(std::move(services_))
{
    listening_socket.bind(socket_path);
    // From here on clients can connect; they wait in the kernel's queue until the loop accepts
    // them.
    listening_socket.listen(10);
}

Persistd::~Persistd() { client_repository.clear(); }

void Persistd::stop_listening() noexcept { listening_socket.stop(); }

bool Persistd::is_secondary_db_client(const std::string& application_id, const std::string& port_name) const
{
    // Without a second directory the configured pairs are ignored, and their data goes to the main
    // one.
    if (secondary_database_directory.empty()) {
        return false;
    }
    for (const auto& [application, port] :
         configuration_helper::ServerConfigurationManager::get_instance().secondary_db_apps) {
        if (application == application_id && port == port_name) {
            return true;
        }
    }
    return false;
}

nlohmann::json Persistd::run_and_return_statistics(const nlohmann::json& limits,
                                                   const nlohmann::json& previous_statistics)
{
    auto& logger = configuration_helper::get_logger();
    auto keeper = std::make_unique<Statistics_keeper>(limits, previous_statistics);
    Stop_wait com_wait;
    // Must be launched async: a deferred task would not start before communication.get(), after
    // the loop. It borrows the keeper and the wait, so both are declared before it and outlive it.
    auto communication = std::async(std::launch::async, [this, &keeper, &com_wait] {
        start_communication(*services, *keeper, com_wait);
    });

    // Whatever ends the loop, the communication task must be done and the
    // services withdrawn before the keeper they use goes away.
    struct Join_communication {
        std::future<void>& task;
        Stop_wait& wait;
        Service_offer_if& services;
        ~Join_communication()
        {
            // Stopped first, or the wait for the task could last until the middleware's time is
            // up. After a normal end all this runs a second time, so stop(), withdraw() and
            // release() have to bear repetition; the future is no longer valid then, since get()
            // has used it up.
            wait.stop();
            if (task.valid()) {
                task.wait();
            }
            services.withdraw();
            services.release();
        }
    } join{communication, com_wait, *services};

    // Gone before the keeper whose clerks its admissions create, and after
    // the repository was cleared: its places are the connections' leases.
    Admissions admissions(
        Admission_limits{},
        [this, &keeper, &limits](Accepted_connection connection, const configuration_helper::JsonParser& opening,
                                 kvs_backend::Connection_lease lease) {
            handle_connection(std::move(connection), opening, *keeper, limits, std::move(lease));
        },
        [](const oz::plk::peers::Peer&) { return_free_memory(); });
    try {
        while (true) {
            Accepted_connection connection = listening_socket.accept();
            if (!connection.socket) {
                break;
            }
            admissions.start(std::move(connection));
        }
    } catch (...) {
        // The same order as at the normal end: the waits end first, so that stop() is not held up
        // by a waiting admission; then the repository, which outlives this call, is emptied before
        // unwinding destroys the keeper.
        client_repository.end_waits();
        admissions.stop();
        client_repository.clear();
        throw;
    }
    // An admission waiting for a pair's holder to end is refused at once.
    client_repository.end_waits();
    admissions.stop();
    logger.LogInfo() << "terminating daemon";
    // The task may still wait for the middleware: it stops waiting now.
    com_wait.stop();
    // Waits for the task to finish, so that nothing is offered after the withdrawal below.
    communication.get();
    services->withdraw();
    client_repository.clear();
    // Taken once the admissions have stopped and the repository is empty, so that no connection
    // adds to the counts afterwards.
    nlohmann::json statistics = keeper->to_json();
    services->release();
    return statistics;
}

// A return before create_entry() drops the connection, which this call owns by value. Where
// first_failure() is asked, it decides only about the log line: a peer that fails the same way
// again is refused again, but silently.
void Persistd::handle_connection(Accepted_connection connection, const configuration_helper::JsonParser& opening,
                                 Statistics_keeper& keeper, const nlohmann::json& limits,
                                 kvs_backend::Connection_lease lease)
{
    auto& logger = configuration_helper::get_logger();
    const auto& configuration = configuration_helper::ServerConfigurationManager::get_instance();
    try {
        auto& socket = connection.socket;
        if (opening.get_enum(word::type) != word::kvs) {
            logger.LogWarn() << "Invalid connection attempt.";
            return;
        }
        const std::string application_id = opening.get_string(word::app_id);
        const std::string port_name = opening.get_string(word::port_name);
        if (application_id.empty() || port_name.empty()) {
            if (first_failure(lease, Failure::unusable_names)) {
                logger.LogWarn() << "Application Id and/or port name is empty. Dropping the connection.";
            }
            return;
        }
        // Checked before anything is built from the names, as they have to serve in file names.
        if (!kvs_backend::is_valid_client_name_pair(application_id, port_name)) {
            if (first_failure(lease, Failure::unusable_names)) {
                logger.LogWarn() << "Application Id and/or port name is not usable as a file name. Dropping the "
                                    "connection.";
            }
            return;
        }
        // An application without an entry may connect as any user. With nav mapped to 1001, a peer
        // of user 1002 is refused as nav but passes this check as radio, if radio has no entry.
        const auto user = client_users.find(application_id);
        if (user != client_users.end() && user->second != connection.peer_uid) {
            if (first_failure(lease, Failure::user_mismatch)) {
                logger.LogWarn() << "Peer user " << static_cast<unsigned long>(connection.peer_uid)
                                 << " may not connect as application " << application_id
                                 << ". Dropping the connection.";
            }
            return;
        }

        std::string directory = database_directory;
        bool primary = true;
        if (is_secondary_db_client(application_id, port_name)) {
            directory = secondary_database_directory;
            primary = false;
        }

        Port_key key{application_id, port_name};
        // One snapshot for the whole opening, so that the warning and the flash protection below
        // judge the same limits even if the keeper changes meanwhile.
        const Statistics_table table = keeper.snapshot();
        const auto found = table.find(key);
        if ((found == table.end() || (found->second.get_soft_limit() == 0 && found->second.get_hard_limit() == 0)) &&
            first_failure(lease, Failure::no_write_limits)) {
            logger.LogWarn() << "application:" << application_id << "port:" << port_name
                             << "does not have configured write limits, limits set to zero.";
        }
        // The client's choice overrides the daemon's default, but limits
        // configured for the port itself are the operator's decision and
        // hold whatever the client asks.
        bool flash_protection = configuration.flash_protection;
        if (opening.has_value(word::flash_protection)) {
            flash_protection = opening.get_bool(word::flash_protection);
        }
        // With a default of true and a client asking for false, a port limited to 0 and 4096 ends
        // with true, one without limits with false.
        if (has_configured_limits(table, key)) {
            flash_protection = true;
        }
        // Moves the key away, so both look-ups by key have to come before.
        auto clerk = std::make_unique<Accounting_clerk>(keeper, std::move(key), flash_protection);
        // The lease is not moved, because the handler below still needs it to decide about
        // logging.
        client_repository.create_entry(std::move(socket), std::move(clerk), directory, opening, limits, primary,
                                       safe_append, without_rowid, lease);
    } catch (const std::exception& error) {
        // Whatever one client sends must not end the service for the others.
        // The refusals of the repository were logged there already.
        if (first_failure(lease, Failure::refused_opening)) {
            logger.LogWarn() << "caught exception: " << error.what();
        }
    }
}

} // namespace persistency
