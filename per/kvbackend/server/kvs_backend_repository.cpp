#include "kvs_backend/kvs_backend_repository.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "ara/log/logger.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/json_elements.h"
#include "configuration_helper/json_parser.h"
#include "configuration_helper/json_socket.h"
#include "configuration_helper/logger.h"
#include "configuration_helper/server_configuration_manager.h"
#include "kvs_backend/client_names.h"
#include "kvs_backend/exceptions.h"
#include "kvs_backend/kvs_backend_cache.h"
#include "kvs_backend/kvs_backend_sqlite.h"
#include "kvs_backend/kvs_protocol_parser.h"
#include "oz/plk/core/overflow_message.h"

namespace kvs_backend {

namespace {

using configuration_helper::for_each_element;
using configuration_helper::JsonGenerator;
using configuration_helper::JsonParser;
using configuration_helper::JsonSocket;
using word = configuration_helper::daemon_protocol_definitions::daemon_protocol_enum;

std::string location_prefix(int line) { return std::string(__FILE__) + " : " + std::to_string(line) + " : "; }

// Counts like the limits walk: array elements, object members, one for a
// scalar, none for null.
std::uint32_t count_elements(const nlohmann::json& value)
{
    if (value.is_null()) {
        return 0;
    }
    if (value.is_array() || value.is_object()) {
        return static_cast<std::uint32_t>(value.size());
    }
    return 1;
}

void send_quietly(JsonSocket& connection, const JsonGenerator& message)
{
    try {
        connection.send(message);
    } catch (const std::exception& error) {
        configuration_helper::get_logger().LogWarn()
            << "Kvs_backend_repository: failure reply not delivered: " << error.what();
    }
}

} // namespace

std::uint32_t parse_number_of_clients(const nlohmann::json& limits)
{
    std::uint32_t count = 0;
    for_each_element(limits, [&count](const nlohmann::json& element) {
        if (element.is_object() && element.contains("ports")) {
            count += count_elements(element.at("ports"));
        } else {
            count += 1;
        }
    });
    return count;
}

std::uint32_t cache_size_per_connection(std::uint32_t total, std::uint32_t number_of_clients)
{
    if (number_of_clients == 0) {
        configuration_helper::get_logger().LogError() << "Found number of clients 0, cannot use caching settings";
        return 0;
    }
    return total / number_of_clients;
}

Kvs_backend_repository::Pair_hold::Pair_hold(Kvs_backend_repository& repository_, Client_key key_)
    : repository(&repository_), key(std::move(key_))
{
    const std::lock_guard<std::mutex> lock(repository->repository_lock);
    ++repository->pairs[key].connections;
}

Kvs_backend_repository::Pair_hold::Pair_hold(Pair_hold&& other) noexcept
    : repository(std::exchange(other.repository, nullptr)), key(std::move(other.key))
{}

Kvs_backend_repository::Pair_hold& Kvs_backend_repository::Pair_hold::operator=(Pair_hold&& other) noexcept
{
    if (this != &other) {
        release(false);
        repository = std::exchange(other.repository, nullptr);
        key = std::move(other.key);
    }
    return *this;
}

void Kvs_backend_repository::Pair_hold::release(bool asked_to_store) noexcept
{
    if (repository != nullptr) {
        std::exchange(repository, nullptr)->leave_pair(key, asked_to_store);
    }
}

Kvs_backend_repository::Opening::Opening(Kvs_backend_repository& repository_, Client_key key_) : key(std::move(key_))
{
    auto& owner = repository_;
    std::unique_lock<std::mutex> lock(owner.repository_lock);
    const auto deadline = std::chrono::steady_clock::now() + owner.holder_end_wait;
    bool in_time = true;
    while (owner.opening_pairs.count(key) == 0) {
        const auto holder = owner.active_entries.find(key);
        const bool ending = owner.ending_pairs.count(key) != 0;
        if (holder == owner.active_entries.end() && !ending) {
            owner.opening_pairs.insert(key);
            repository = &owner;
            return;
        }
        // Held by a live connection, or its end took longer than the wait.
        const bool holder_ended =
            holder == owner.active_entries.end() || !holder->second.server || holder->second.server->connection_ended();
        if (!holder_ended || !in_time || owner.waits_ended) {
            return;
        }
        // Ends once the holder's thread has seen the hang-up and its entry
        // has gone (told by remove_entry), at end_waits(), or at the
        // deadline; the lock is not held meanwhile. A last look follows.
        ++owner.openings_waiting;
        in_time = owner.entries_gone.wait_until(lock, deadline) == std::cv_status::no_timeout;
        --owner.openings_waiting;
    }
}

Kvs_backend_repository::Opening::~Opening()
{
    if (repository != nullptr) {
        const std::lock_guard<std::mutex> lock(repository->repository_lock);
        repository->opening_pairs.erase(key);
    }
}

void Kvs_backend_repository::Opening::registered() noexcept
{
    std::exchange(repository, nullptr)->opening_pairs.erase(key);
}

Kvs_backend_repository::Entry::Entry() = default;
Kvs_backend_repository::Entry::Entry(Connection_lease l, Pair_hold p, std::unique_ptr<Accounting> a,
                                     std::unique_ptr<Kvs_protocol_parser> s)
    : lease(std::move(l)), pair(std::move(p)), accounting(std::move(a)), server(std::move(s))
{}
Kvs_backend_repository::Entry::Entry(Entry&&) noexcept = default;
Kvs_backend_repository::Entry& Kvs_backend_repository::Entry::operator=(Entry&&) noexcept = default;
Kvs_backend_repository::Entry::~Entry()
{
    const bool asked_to_store = server && server->asked_to_store();
    server.reset();
    accounting.reset();
    pair.release(asked_to_store);
    lease.reset();
}

Kvs_backend_repository::Kvs_backend_repository(std::chrono::milliseconds holder_end_wait_)
    : holder_end_wait(holder_end_wait_)
{}

Kvs_backend_repository::~Kvs_backend_repository() { clear(); }

JsonGenerator Kvs_backend_repository::get_nok_message(word cause, const std::string& text)
{
    JsonGenerator message(word::response, word::nok);
    message.append_pair(word::data, configuration_helper::daemon_protocol_definitions::daemon_protocol_text(cause));
    if (!text.empty()) {
        message.append_pair(word::cause, text);
    }
    return message;
}

Cache_settings Kvs_backend_repository::get_cache_settings(const JsonParser& opening,
                                                          std::unique_ptr<JsonSocket>& connection,
                                                          const nlohmann::json& limits, const Connection_lease& lease)
{
    std::optional<JsonGenerator> refusal;
    try {
        return cache_settings(opening, limits, lease, refusal);
    } catch (...) {
        if (refusal) {
            send_quietly(*connection, *refusal);
        }
        throw;
    }
}

Cache_settings Kvs_backend_repository::cache_settings(const JsonParser& opening, const nlohmann::json& limits,
                                                      const Connection_lease& lease,
                                                      std::optional<JsonGenerator>& refusal)
{
    const auto& configuration = configuration_helper::ServerConfigurationManager::get_instance();
    const std::uint32_t size = cache_size_per_connection(configuration.cache_size, parse_number_of_clients(limits));
    if (!opening.has_value(word::cache_enabled)) {
        return {configuration.default_cache_usage, size, 50};
    }
    if (!opening.get_bool(word::cache_enabled)) {
        return {false, size, 50};
    }
    if (opening.has_value(word::flush_limit)) {
        const double value = opening.get_double(word::flush_limit) * 100.0;
        if (std::isnan(value)) {
            throw std::invalid_argument("Cannot cast NaN");
        }
        if (std::fabs(value) > std::numeric_limits<double>::max()) {
            throw std::invalid_argument("Cannot cast infinity");
        }
        if (value > 4294967295.0 || value < 0.0) {
            throw std::overflow_error(oz::plk::core::detail::get_overflow_message(value));
        }
        return {true, size, static_cast<std::uint32_t>(std::round(value))};
    }
    if (first_failure(lease, Client_failure::unusable_cache_settings)) {
        configuration_helper::get_logger().LogError()
            << opening.get_string(word::app_id) << "[" << opening.get_string(word::port_name)
            << "] Cache enabled but no limit provided.";
    }
    refusal.emplace(get_nok_message(word::physical_storage_error, std::string()));
    throw ExceptionPhysicalStorageError("Cache enabled but no limit given.");
}

void Kvs_backend_repository::create_entry(std::unique_ptr<JsonSocket> connection,
                                          std::unique_ptr<Accounting> accounting, const std::string& database_directory,
                                          const JsonParser& opening, const nlohmann::json& limits, const bool& primary,
                                          const bool& safe_append, const bool& without_rowid, Connection_lease lease)
{
    auto& logger = configuration_helper::get_logger();
    Client_key key{opening.get_string(word::app_id), opening.get_string(word::port_name)};
    const auto& [application_id, port_name] = key;

    // The pair becomes a file name below; refuse anything that could leave
    // the directory.
    if (!is_valid_client_name_pair(application_id, port_name)) {
        const std::string text = "invalid application id or port name";
        if (first_failure(lease, Client_failure::unusable_names)) {
            logger.LogError() << "Kvs_backend_repository::create_entry: " << text;
        }
        send_quietly(*connection, get_nok_message(word::physical_storage_error, text));
        throw ExceptionInvalidClientName(text);
    }
    std::optional<JsonGenerator> refusal;
    try {
        open_entry(connection, std::move(accounting), database_directory, opening, key, limits, primary, safe_append,
                   without_rowid, std::move(lease), refusal);
    } catch (...) {
        // Sent only now that the attempt's mark on the pair, its count and
        // its database have gone: a client that tries again as soon as it
        // reads this finds the pair free.
        if (refusal && connection) {
            send_quietly(*connection, *refusal);
        }
        throw;
    }
}

void Kvs_backend_repository::open_entry(std::unique_ptr<JsonSocket>& connection, std::unique_ptr<Accounting> accounting,
                                        const std::string& database_directory, const JsonParser& opening,
                                        const Client_key& key, const nlohmann::json& limits, const bool& primary,
                                        const bool& safe_append, const bool& without_rowid, Connection_lease lease,
                                        std::optional<JsonGenerator>& refusal)
{
    auto& logger = configuration_helper::get_logger();
    const auto& [application_id, port_name] = key;
    Opening opening_pair(*this, key);
    if (!opening_pair.held()) {
        refusal.emplace(get_nok_message(word::database_already_in_use, std::string()));
        const std::string text =
            location_prefix(__LINE__) + "create_entry" + "() Datatabase requested is already in use: " + port_name;
        if (first_failure(lease, Client_failure::pair_in_use)) {
            logger.LogError() << text;
        }
        throw ExceptionDatabaseAlreadyInUse(text);
    }
    // Counted before the file is looked at, so that no connection of the
    // pair that ends meanwhile removes a file this one opens.
    Pair_hold pair(*this, key);

    const Cache_settings cache = cache_settings(opening, limits, lease, refusal);
    configuration_helper::make_dirs(database_directory, 0755);
    std::string path = database_directory + "/" + database_file_name(application_id, port_name);

    const bool existed = configuration_helper::file_exists(path);
    std::unique_ptr<Kvs_backend_sqlite> sqlite;
    try {
        sqlite = std::make_unique<Kvs_backend_sqlite>(*accounting, path, primary, safe_append, without_rowid);
        if (!existed) {
            made_file(key, path);
        }
    } catch (const ExceptionDatabaseInvalid& error) {
        display_db_file_path(path);
        reset_db_file_path(path);
        refusal.emplace(get_nok_message(word::fatal_storage_error, error.what()));
        throw;
    } catch (const ExceptionStorageLocationNotFound& error) {
        if (first_failure(lease, Client_failure::database_refused)) {
            logger.LogWarn() << "caught exception ExceptionStorageLocationNotFound: " << error.what();
        }
        refusal.emplace(get_nok_message(word::file_does_not_exist, std::string()));
        throw;
    } catch (const ExceptionCannotCreateDatabase& error) {
        if (first_failure(lease, Client_failure::database_refused)) {
            logger.LogWarn() << "caught exception ExceptionCannotCreateDatabase: " << error.what();
        }
        refusal.emplace(get_nok_message(word::file_is_not_writeable, std::string()));
        throw;
    }
    const bool read_only = sqlite->opened_read_only;

    std::unique_ptr<Kvs_database> database = std::move(sqlite);
    if (cache.enabled) {
        logger.LogInfo() << "Cache used for client " << application_id << " port " << port_name
                         << ", cache_size: " << cache.size << " flush_limit: " << cache.flush_limit_percentage;
        try {
            // The cache takes signed sizes; a larger share than it can hold
            // is clamped rather than wrapped to a negative size.
            constexpr std::uint32_t largest = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
            database = std::make_unique<Kvs_backend_cache>(
                std::move(database), static_cast<std::int32_t>(std::min(cache.size, largest)),
                static_cast<std::int32_t>(std::min(cache.flush_limit_percentage, largest)));
        } catch (const ExceptionLogicError& error) {
            logger.LogWarn() << "caught exception ExceptionLogicError: " << error.what();
            refusal.emplace(get_nok_message(word::file_is_not_writeable, error.what()));
            throw;
        }
    }

    auto server = std::make_unique<Kvs_protocol_parser>(std::move(connection), std::move(database), read_only, key,
                                                        *this, path, lease);
    start_held_entry(key, std::move(pair), std::move(accounting), std::move(server), std::move(lease), &opening_pair);
}

void Kvs_backend_repository::start_entry(const Client_key& key, std::unique_ptr<Accounting> accounting,
                                         std::unique_ptr<Kvs_protocol_parser> server, Connection_lease lease)
{
    start_held_entry(key, Pair_hold(*this, key), std::move(accounting), std::move(server), std::move(lease));
}

void Kvs_backend_repository::start_held_entry(const Client_key& key, Pair_hold pair,
                                              std::unique_ptr<Accounting> accounting,
                                              std::unique_ptr<Kvs_protocol_parser> server, Connection_lease lease,
                                              Opening* opening)
{
    Kvs_protocol_parser* started = server.get();
    std::unique_lock<std::mutex> lock(repository_lock);
    // Never for a pair this connection opened: no other could take it.
    if (active_entries.count(key) != 0 || (opening == nullptr && opening_pairs.count(key) != 0)) {
        lock.unlock();
        throw ExceptionDatabaseAlreadyInUse("start_entry() connection already active: " + std::get<1>(key));
    }
    active_entries.emplace(key, Entry(std::move(lease), std::move(pair), std::move(accounting), std::move(server)));
    if (opening != nullptr) {
        opening->registered();
    }
    // Started under the lock: the thread needs it only to remove itself.
    try {
        started->allow_client_serving();
    } catch (const std::system_error& error) {
        auto& logger = configuration_helper::get_logger();
        logger.LogWarn() << "Cannot create a new thread exception: " << error.what();
        // The pair is free before the client hears of it, for its next try.
        const auto entry = active_entries.find(key);
        inactive_entries.emplace(Closing_key{std::get<0>(key), std::get<1>(key), started}, std::move(entry->second));
        active_entries.erase(entry);
        lock.unlock();
        try {
            started->send_nok_response(word::cannot_create_new_thread, error.what());
        } catch (const std::exception& send_error) {
            logger.LogWarn() << "Kvs_backend_repository::start_entry: " << send_error.what();
        }
        remove_entry(key, started);
    }
}

bool Kvs_backend_repository::is_active_client(const Client_key& key)
{
    std::lock_guard<std::mutex> lock(repository_lock);
    return active_entries.count(key) != 0;
}

void Kvs_backend_repository::set_inactive(const Client_key& key, const void* identity)
{
    std::lock_guard<std::mutex> lock(repository_lock);
    const auto found = active_entries.find(key);
    if (found == active_entries.end()) {
        configuration_helper::get_logger().LogError()
            << "There is no active handler for: " << std::get<0>(key) << ", " << std::get<1>(key);
        return;
    }
    inactive_entries.emplace(Closing_key{std::get<0>(key), std::get<1>(key), identity}, std::move(found->second));
    active_entries.erase(found);
}

void Kvs_backend_repository::made_file(const Client_key& key, const std::string& path)
{
    const std::lock_guard<std::mutex> lock(repository_lock);
    const auto found = pairs.find(key);
    if (found != pairs.end()) {
        found->second.unwritten_file = path;
    }
}

void Kvs_backend_repository::leave_pair(const Client_key& key, bool asked_to_store) noexcept
{
    const std::lock_guard<std::mutex> lock(repository_lock);
    const auto found = pairs.find(key);
    if (found == pairs.end()) {
        return;
    }
    Pair& pair = found->second;
    if (asked_to_store) {
        pair.unwritten_file.clear();
    }
    if (--pair.connections != 0) {
        return;
    }
    const std::string file = std::move(pair.unwritten_file);
    pairs.erase(found);
    // Under the lock: no admission of the pair can open the file meanwhile.
    if (!file.empty() && std::remove(file.c_str()) != 0) {
        const int error = errno;
        try {
            configuration_helper::get_logger().LogWarn()
                << "Kvs_backend_repository: unused database file " << file << " not removed: " << std::strerror(error);
        } catch (...) {}
    }
}

void Kvs_backend_repository::remove_entry(const Client_key& key, const void* identity)
{
    std::optional<Entry> victim;
    // A copy: `key` may belong to the request server that goes below.
    std::optional<Client_key> ending_key;
    {
        std::lock_guard<std::mutex> lock(repository_lock);
        const auto closing = inactive_entries.find(Closing_key{std::get<0>(key), std::get<1>(key), identity});
        if (closing != inactive_entries.end()) {
            victim.emplace(std::move(closing->second));
            inactive_entries.erase(closing);
        } else {
            const auto active = active_entries.find(key);
            if (active == active_entries.end()) {
                configuration_helper::get_logger().LogFatal()
                    << "Client self removal failed! Server shutdown behavior compromised.";
                return;
            }
            victim.emplace(std::move(active->second));
            active_entries.erase(active);
            // Still the pair's until it has gone (see Opening).
            ++ending_pairs[key];
            ending_key = key;
        }
        ++entries_being_destroyed;
    }
    // Destroying the request server may write out a cache: done without the
    // lock so that admissions and other connections are not held up. All of
    // the entry goes before clear() may count it gone.
    victim.reset();
    std::lock_guard<std::mutex> lock(repository_lock);
    --entries_being_destroyed;
    if (ending_key) {
        const auto ending = ending_pairs.find(*ending_key);
        if (ending != ending_pairs.end() && --ending->second == 0) {
            ending_pairs.erase(ending);
        }
    }
    entries_gone.notify_all();
}

void Kvs_backend_repository::end_waits()
{
    {
        const std::lock_guard<std::mutex> lock(repository_lock);
        waits_ended = true;
    }
    entries_gone.notify_all();
}

std::size_t Kvs_backend_repository::openings_awaiting_holders()
{
    const std::lock_guard<std::mutex> lock(repository_lock);
    return openings_waiting;
}

bool Kvs_backend_repository::has_clients_left()
{
    std::lock_guard<std::mutex> lock(repository_lock);
    return !active_entries.empty() || !inactive_entries.empty() || entries_being_destroyed != 0;
}

void Kvs_backend_repository::clear()
{
    std::unique_lock<std::mutex> lock(repository_lock);
    for (auto& [key, entry] : active_entries) {
        if (entry.server) {
            entry.server->shutdown();
        }
    }
    // Ends once every connection has: each was shut down (a closing one
    // ends on its own), so its thread leaves its wait for a request, for
    // room for one or for its reply to be taken at once, and ends after the
    // request it serves, if any, is answered; the lock is not held
    // meanwhile, so their ends do not wait for this.
    entries_gone.wait(
        lock, [this] { return active_entries.empty() && inactive_entries.empty() && entries_being_destroyed == 0; });
}

void Kvs_backend_repository::reset_db_file_path(const std::string& path)
{
    auto& logger = configuration_helper::get_logger();
    logger.LogWarn() << "Resetting database file.";
    if (std::remove(path.c_str()) != 0) {
        const int error = errno;
        logger.LogError() << "deletion of file " << path << " failed with error: " << std::strerror(error);
    }
}

void Kvs_backend_repository::display_db_file_path(const std::string& path)
{
    configuration_helper::get_logger().LogInfo() << "Existing db file path:" << path;
}

} // namespace kvs_backend
