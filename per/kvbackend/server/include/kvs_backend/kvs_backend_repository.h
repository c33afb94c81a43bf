#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "configuration_helper/daemon_protocol_definitions.h"
#include "configuration_helper/json_generator.h"
#include "kvs_backend/accounting.h"
#include "kvs_backend/client_lease.h"

namespace configuration_helper {
class JsonParser;
class JsonSocket;
} // namespace configuration_helper

namespace kvs_backend {

class Kvs_protocol_parser;

class ExceptionDatabaseAlreadyInUse : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Application id or port name that cannot safely name a database file.
class ExceptionInvalidClientName : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Cache_settings {
    bool enabled = false;
    std::uint32_t size = 0; // bytes
    std::uint32_t flush_limit_percentage = 0; // percent
};

using Client_key = std::tuple<std::string, std::string>; // (application id, port name)

// Number of configured application/port pairs over all limits files.
std::uint32_t parse_number_of_clients(const nlohmann::json& limits);
std::uint32_t cache_size_per_connection(std::uint32_t total, std::uint32_t number_of_clients);

// The daemon's register of client connections: at most one active
// connection per (application id, port name), each served by its own
// request server thread that removes itself when it ends. A database file
// that a connection made and that no connection of its pair was asked to
// write is removed when the last of them has ended: a peer that opens
// storages under ever new names leaves no file behind.
//
// A pair is free again for the next opening before its client hears that
// its connection is done with (a refused opening's reply, a fatal error, a
// Disconnect). An opening that finds the pair held by a connection whose
// client has hung up, or whose end is under way, waits for that end (its
// thread sees the hang-up at once; its database, a cache of which writes
// itself out as it goes, is closed first), at most `holder_end_wait`, and
// is refused as in use only when the holder is still there: a client that
// connects again at once is not refused for a holder that is gone.
class Kvs_backend_repository {
public:
    static constexpr std::chrono::milliseconds default_holder_end_wait{2000};

    explicit Kvs_backend_repository(std::chrono::milliseconds holder_end_wait = default_holder_end_wait);
    virtual ~Kvs_backend_repository();

    Kvs_backend_repository(const Kvs_backend_repository&) = delete;
    Kvs_backend_repository& operator=(const Kvs_backend_repository&) = delete;

    // Admits one connection. On refusal the client gets a failure reply and
    // the error is raised; the connection and accounting are then gone. A
    // refusal is logged once per client of `lease`, and so are the failed
    // requests of the connection.
    void create_entry(std::unique_ptr<configuration_helper::JsonSocket> connection,
                      std::unique_ptr<Accounting> accounting, const std::string& database_directory,
                      const configuration_helper::JsonParser& opening, const nlohmann::json& limits,
                      const bool& primary, const bool& safe_append, const bool& without_rowid,
                      Connection_lease lease = {});

    // Registers an admitted connection's request server and starts its
    // thread (the last steps of create_entry).
    void start_entry(const Client_key& key, std::unique_ptr<Accounting> accounting,
                     std::unique_ptr<Kvs_protocol_parser> server, Connection_lease lease = {});

    // A refusal is logged once per client of `lease`.
    Cache_settings get_cache_settings(const configuration_helper::JsonParser& opening,
                                      std::unique_ptr<configuration_helper::JsonSocket>& connection,
                                      const nlohmann::json& limits, const Connection_lease& lease = {});

    bool is_active_client(const Client_key& key);
    void set_inactive(const Client_key& key, const void* identity);
    void remove_entry(const Client_key& key, const void* identity);
    bool has_clients_left();
    // Ends the openings' waits for a holder's end at once (refused as in
    // use), and those that come later: the daemon stops.
    void end_waits();
    void clear();
    // Openings waiting now for the end of their pair's holder.
    std::size_t openings_awaiting_holders();

    void reset_db_file_path(const std::string& path);
    void display_db_file_path(const std::string& path);

    static configuration_helper::JsonGenerator
    get_nok_message(configuration_helper::daemon_protocol_definitions::daemon_protocol_enum cause,
                    const std::string& text);

private:
    // One connection of a pair counted from its admission until it has
    // ended; the last to go removes a file made and never written.
    class Pair_hold {
    public:
        Pair_hold() = default;
        Pair_hold(Kvs_backend_repository& repository, Client_key key);
        Pair_hold(Pair_hold&& other) noexcept;
        Pair_hold& operator=(Pair_hold&& other) noexcept;
        Pair_hold(const Pair_hold&) = delete;
        Pair_hold& operator=(const Pair_hold&) = delete;
        ~Pair_hold() { release(false); }
        // Not under the repository's lock.
        void release(bool asked_to_store) noexcept;

    private:
        Kvs_backend_repository* repository = nullptr;
        Client_key key;
    };
    // A pair being opened, from the check that no connection holds it until
    // its entry is registered (or the opening fails): a second opening of
    // the pair meanwhile is refused as in use, as it is once the first one
    // is registered. Check and mark are one step under the lock; a holder
    // whose connection has ended is waited for first (see the class).
    class Opening {
    public:
        Opening(Kvs_backend_repository& repository, Client_key key);
        ~Opening();
        Opening(const Opening&) = delete;
        Opening& operator=(const Opening&) = delete;
        // False: the pair is held or being opened by another connection.
        bool held() const noexcept { return repository != nullptr; }
        // Under the repository's lock: the entry takes the pair over.
        void registered() noexcept;

    private:
        Kvs_backend_repository* repository = nullptr;
        Client_key key;
    };
    struct Pair {
        std::size_t connections = 0;
        // A file one of them made that none was asked to write yet.
        std::string unwritten_file;
    };

    // The request server is declared last so that it goes first: its
    // database refers to the accounting object. The pair goes once both
    // have, the lease last of all.
    struct Entry {
        Connection_lease lease;
        Pair_hold pair;
        std::unique_ptr<Accounting> accounting;
        std::unique_ptr<Kvs_protocol_parser> server;
        Entry();
        Entry(Connection_lease l, Pair_hold p, std::unique_ptr<Accounting> a, std::unique_ptr<Kvs_protocol_parser> s);
        Entry(Entry&&) noexcept;
        Entry& operator=(Entry&&) noexcept;
        ~Entry();
    };
    using Closing_key = std::tuple<std::string, std::string, const void*>;

    // The steps of create_entry that hold the pair; a refusal's reply is
    // left in `refusal`, to be sent once all they held has gone.
    void open_entry(std::unique_ptr<configuration_helper::JsonSocket>& connection,
                    std::unique_ptr<Accounting> accounting, const std::string& database_directory,
                    const configuration_helper::JsonParser& opening, const Client_key& key,
                    const nlohmann::json& limits, const bool& primary, const bool& safe_append,
                    const bool& without_rowid, Connection_lease lease,
                    std::optional<configuration_helper::JsonGenerator>& refusal);
    Cache_settings cache_settings(const configuration_helper::JsonParser& opening, const nlohmann::json& limits,
                                  const Connection_lease& lease,
                                  std::optional<configuration_helper::JsonGenerator>& refusal);
    void start_held_entry(const Client_key& key, Pair_hold pair, std::unique_ptr<Accounting> accounting,
                          std::unique_ptr<Kvs_protocol_parser> server, Connection_lease lease,
                          Opening* opening = nullptr);
    void made_file(const Client_key& key, const std::string& path);
    void leave_pair(const Client_key& key, bool asked_to_store) noexcept;

    const std::chrono::milliseconds holder_end_wait;
    std::mutex repository_lock;
    std::map<Client_key, Entry> active_entries;
    std::map<Closing_key, Entry> inactive_entries;
    std::map<Client_key, Pair> pairs;
    std::set<Client_key> opening_pairs;
    // Entries taken out of the maps whose destruction (which may write out a
    // cache) runs outside the lock; clear() waits for them as well.
    std::size_t entries_being_destroyed = 0;
    // Of those, the ones taken out as active, per pair: the pair is not
    // free until they have gone.
    std::map<Client_key, std::size_t> ending_pairs;
    std::size_t openings_waiting = 0;
    bool waits_ended = false;
    // Told each time an entry has gone.
    std::condition_variable entries_gone;
};

} // namespace kvs_backend
