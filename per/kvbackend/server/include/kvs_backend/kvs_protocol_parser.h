#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "configuration_helper/daemon_protocol_definitions.h"
#include "kvs_backend/client_lease.h"
#include "kvs_backend/kvs_database.h"

namespace configuration_helper {
class JsonParser;
class JsonSocket;
} // namespace configuration_helper

namespace kvs_backend {

class Kvs_backend_repository;

class Kvs_backend {
public:
    virtual ~Kvs_backend() = default;
    virtual void shutdown() = 0;

protected:
    Kvs_backend() = default;
};

// Serves one client connection on a thread of its own: one reply per
// request, strictly in order. At the end of its thread it removes itself
// from the repository, which destroys it on that thread. Invalid,
// unsupported and failed requests are logged once per client of `lease`
// (every one without a lease), not once per message. The lease is told
// when a request is being served, how to end the connection (its socket
// shut down, held weakly: the closer may come after the end) and how to
// ask whether it has ended.
class Kvs_protocol_parser : public Kvs_backend {
public:
    using word = configuration_helper::daemon_protocol_definitions::daemon_protocol_enum;

    Kvs_protocol_parser(std::unique_ptr<configuration_helper::JsonSocket> socket,
                        std::unique_ptr<Kvs_database> database, bool read_only,
                        std::tuple<std::string, std::string> client, Kvs_backend_repository& repository,
                        std::string& db_file_path, Connection_lease lease = {});
    ~Kvs_protocol_parser() override;

    Kvs_protocol_parser(const Kvs_protocol_parser&) = delete;
    Kvs_protocol_parser& operator=(const Kvs_protocol_parser&) = delete;

    // Raises std::system_error when the thread cannot be created.
    void allow_client_serving();
    void shutdown() override;

    // Failure reply with a cause word; "Cause" is always present.
    void send_nok_response(word cause, const std::string& text);

    // Whether the connection has ended, or its client has hung up, so that
    // its thread ends as soon as it sees that (after the requests that came
    // whole before the hang-up). Never waits; any thread, while this lives.
    bool connection_ended() const noexcept;

    // Whether the client asked to store anything (a value or the initial
    // data digest), whatever came of it: a database file it made and never
    // wrote is not worth keeping once it has gone. Read on the serving
    // thread after its loop, or when the thread never started.
    bool asked_to_store() const noexcept { return store_asked; }

private:
    void process_messages_loop();
    void process_message(const configuration_helper::JsonParser& request);

    bool is_read_only(const configuration_helper::JsonParser& request);
    bool has_key(const configuration_helper::JsonParser& request);
    bool get_value(const configuration_helper::JsonParser& request);
    bool set_value(const configuration_helper::JsonParser& request);
    bool remove_key(const configuration_helper::JsonParser& request);
    bool remove_all_keys();
    bool get_all_keys();
    bool sync_to_local_storage();
    bool set_initial_value(const configuration_helper::JsonParser& request);
    bool send_initial_data_hash();
    bool receive_initial_data_hash(const configuration_helper::JsonParser& request);
    bool disconnect();
    bool has_key_impl(const std::string& key) const;

    bool store(const std::string& key, const configuration_helper::JsonParser& request);
    bool remove(const std::string& key);
    std::string read_key(const configuration_helper::JsonParser& request) const;

    void send_ok_response();
    void send_ok_response(const std::string& text);
    void send_ok_response(word value);
    void send_nok_response();
    void send_nok_data(word cause);
    void send_physical_error_response();
    void send_write_limit_exceeded();
    void send_fatal_error_response(const std::string& text);

    // Shared only with the lease's closer, which holds it weakly.
    std::shared_ptr<configuration_helper::JsonSocket> socket;
    std::unique_ptr<Kvs_database> database;
    bool read_only;
    std::tuple<std::string, std::string> client;
    Kvs_backend_repository& repository;
    std::string db_file_path;
    bool store_asked = false;
    Connection_lease lease;
    std::thread serving_thread;
    std::map<word, std::function<bool(const configuration_helper::JsonParser&)>> command_handlers;
};

} // namespace kvs_backend
