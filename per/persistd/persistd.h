#pragma once

#include <map>
#include <memory>
#include <string>

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include "configuration_helper/deleter.h"
#include "configuration_helper/json_parser.h"
#include "kvs_backend/kvs_backend_repository.h"
#include "listening_socket.h"
#include "services.h"
#include "statistics_keeper.h"
#include "stop_wait.h"

namespace persistency {

// Application id -> the only user id allowed to connect as that application.
using Client_users = std::map<std::string, uid_t>;

// The daemon: its listening socket, its client repository and the main loop.
class Persistd {
public:
    Persistd(std::string database_directory, std::string secondary_database_directory, const std::string& socket_path,
             bool safe_append, bool without_rowid, Client_users client_users = {},
             std::unique_ptr<Service_offer_if> services = create_service_offer());
    ~Persistd();

    Persistd(const Persistd&) = delete;
    Persistd& operator=(const Persistd&) = delete;

    // Async-signal-safe.
    void stop_listening() noexcept;

    // Serves until stop_listening(); returns the statistics document.
    nlohmann::json run_and_return_statistics(const nlohmann::json& limits, const nlohmann::json& previous_statistics);

    // Admission of a connection whose opening message has arrived, on its
    // reader's thread, several at once: the repository keeps two openings of
    // one pair apart, the keeper has its own lock, the rest is only read.
    // The lease (the connection's admitted place) stays with the connection.
    void handle_connection(Accepted_connection connection, const configuration_helper::JsonParser& opening,
                           Statistics_keeper& keeper, const nlohmann::json& limits,
                           kvs_backend::Connection_lease lease = {});
    bool is_secondary_db_client(const std::string& application_id, const std::string& port_name) const;

private:
    configuration_helper::Deleter socket_file_remover;
    Listening_socket listening_socket;
    std::string database_directory;
    std::string secondary_database_directory;
    bool safe_append;
    kvs_backend::Kvs_backend_repository client_repository;
    bool without_rowid;
    Client_users client_users;
    std::unique_ptr<Service_offer_if> services;
};

// Whether the communication middleware's socket accepts a connection within
// the configured time, tried every 100 ms; false at once when `stopping` is
// stopped meanwhile.
bool wait_for_com(Stop_wait& stopping);

} // namespace persistency
