/*
 * Serves one client of the key-value storage over its JSON socket, on a thread of its own.
 * allow_client_serving starts the thread; its loop receives a request, marks the lease as busy,
 * and process_message finds the handler, which works on the database and sends the reply. Before a
 * client hears that it is disconnected or that its file was reset, its pair is set inactive in the
 * repository. The loop's last step, remove_entry, destroys the parser from its own thread, so
 * nothing may use the object afterwards.
 */
#include "kvs_backend/kvs_protocol_parser.h"

#include <exception>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "ara/log/logger.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/hex_converter.h"
#include "configuration_helper/json_generator.h"
#include "configuration_helper/json_parser.h"
#include "configuration_helper/json_socket.h"
#include "configuration_helper/logger.h"
#include "kvs_backend/exceptions.h"
#include "kvs_backend/kvs_backend_repository.h"
#include "sqlite_wrapper/exceptions.h"

namespace kvs_backend {

namespace {

using configuration_helper::JsonGenerator;
using configuration_helper::JsonParser;
using word = Kvs_protocol_parser::word;
namespace protocol = configuration_helper::daemon_protocol_definitions;
namespace hex = configuration_helper::hex_converter;

// Disconnect is absent although it syncs too: a client of a read-only database must still be able
// to leave in order.
const std::set<word>& modifying_commands()
{
    // Never destroyed, as no table or singleton of these libraries is: the
    // application's threads may still use it while exit() destroys the statics.
    static const std::set<word>& commands = *new const std::set<word>{
        word::set_value,         word::remove_all_keys,      word::remove_key, word::set_initial_data_hash,
        word::set_initial_value, word::sync_to_local_storage};
    return commands;
}

const std::string& app_of(const std::tuple<std::string, std::string>& client) { return std::get<0>(client); }

const std::string& port_of(const std::tuple<std::string, std::string>& client) { return std::get<1>(client); }

// Tells the lease that a request is being served, for as long as it lives.
class Serving {
public:
    explicit Serving(const Connection_lease& lease_) : lease(lease_.get())
    {
        // Without a lease the connection counts as held. A lease answers false once the connection
        // was given to another client.
        held = lease == nullptr || lease->serving(true);
    }
    // Whether the connection is still this client's to serve.
    bool still_held() const { return held; }
    ~Serving()
    {
        // Runs also when the lease refused the request or a handler threw, so that the lease does
        // not stay marked as busy.
        if (lease != nullptr) {
            lease->serving(false);
        }
    }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

private:
    Client_lease* lease;
    bool held = true;
};

} // namespace

// db_file_path_ is a reference that is moved from, so the caller must not count on its text
// afterwards.
Kvs_protocol_parser::Kvs_protocol_parser(std::unique_ptr<configuration_helper::JsonSocket> socket_,
                                         std::unique_ptr<Kvs_database> database_, bool read_only_,
                                         std::tuple<std::string, std::string> client_,
                                         Kvs_backend_repository& repository_, std::string& db_file_path_,
                                         Connection_lease lease_)
    : socket(std::move(socket_)), database(std::move(database_)), read_only(read_only_), client(std::move(client_)),
      repository(repository_), db_file_path(std::move(db_file_path_)), lease(std::move(lease_))
{
    // An invalid request is logged below, once per client, without its text.
    if (socket) {
        socket->set_invalid_text_logged(false);
    }
    if (socket && lease) {
        // The socket holds this hook and the lease holds the two callbacks below, each with a weak
        // pointer to the other. Strong ones would keep both alive after the parser is gone.
        socket->set_send_wait_hook([told = std::weak_ptr<Client_lease>(lease)] {
            if (const auto held = told.lock()) {
                held->reply_waits();
            }
        });
        // The lease may outlive this parser, so the callback does not use its members. A socket
        // that is gone counts as ended.
        lease->on_end_check([held = std::weak_ptr<configuration_helper::JsonSocket>(socket)] {
            const auto connection = held.lock();
            return !connection || !connection->connected() || connection->peer_hung_up();
        });
        lease->on_close([held = std::weak_ptr<configuration_helper::JsonSocket>(socket)] {
            if (const auto connection = held.lock()) {
                try {
                    connection->shutdown();
                } catch (const std::exception&) {
                    // The peer went already: the connection ends either way.
                }
            }
        });
    }
    // The handlers capture this, so the object must stay at its address. Each handler sends its
    // own reply; its result tells process_message whether to log a failure. A command without an
    // entry here is answered with Nok.
    command_handlers = {
        {word::is_read_only, [this](const JsonParser& r) { return is_read_only(r); }},
        {word::has_key, [this](const JsonParser& r) { return has_key(r); }},
        {word::get_value, [this](const JsonParser& r) { return get_value(r); }},
        {word::set_value, [this](const JsonParser& r) { return set_value(r); }},
        {word::remove_key, [this](const JsonParser& r) { return remove_key(r); }},
        {word::remove_all_keys, [this](const JsonParser&) { return remove_all_keys(); }},
        {word::get_all_keys, [this](const JsonParser&) { return get_all_keys(); }},
        {word::sync_to_local_storage, [this](const JsonParser&) { return sync_to_local_storage(); }},
        {word::set_initial_value, [this](const JsonParser& r) { return set_initial_value(r); }},
        {word::get_initial_data_hash, [this](const JsonParser&) { return send_initial_data_hash(); }},
        {word::set_initial_data_hash, [this](const JsonParser& r) { return receive_initial_data_hash(r); }},
        {word::disconnect, [this](const JsonParser&) { return disconnect(); }},
    };
}

Kvs_protocol_parser::~Kvs_protocol_parser()
{
    // Destruction normally comes from remove_entry, on the serving thread itself. A thread cannot
    // join itself, and destroying a joinable std::thread ends the process, so it is detached.
    if (serving_thread.joinable()) {
        if (serving_thread.get_id() != std::this_thread::get_id()) {
            configuration_helper::get_logger().LogError()
                << "Logical error! Wrong thread doing the destruction of Kvs_protocol_parser instance!";
        }
        serving_thread.detach();
    }
}

void Kvs_protocol_parser::allow_client_serving()
{
    // std::thread throws std::system_error when no thread can be started; the caller then has to
    // refuse the client.
    serving_thread = std::thread([this] { process_messages_loop(); });
}

// Ends the connection but not the object: the loop finds the socket closed, leaves, and removes
// the entry on its own thread.
void Kvs_protocol_parser::shutdown()
{
    try {
        socket->shutdown();
    } catch (const std::exception& error) {
        // The peer may have gone already; the connection is finished anyway.
        configuration_helper::get_logger().LogDebug() << "Kvs_protocol_parser::shutdown: " << error.what();
    }
}

// Lets others learn that the client has left even while the serving thread is still busy with a
// request.
bool Kvs_protocol_parser::connection_ended() const noexcept
{
    return !socket || !socket->connected() || socket->peer_hung_up();
}

void Kvs_protocol_parser::process_messages_loop()
{
    auto& logger = configuration_helper::get_logger();
    logger.LogInfo() << "Connection created. Application:" << app_of(client) << "port:" << port_of(client);
    try {
        // This first reply tells the client that it was admitted; it goes out before a request is
        // read.
        send_ok_response();
        while (socket->connected()) {
            const JsonParser request = socket->recv();
            // recv gives an invalid request both for a frame without JSON and for an ended
            // connection; connected() tells them apart. The first still gets its Nok from
            // process_message, the second has nobody to answer.
            if (!request.is_valid() && !socket->connected()) {
                // A debug line: a process whose connections end one after
                // another, as it likes, would fill the log at its own pace.
                logger.LogDebug() << "Unexpected connection end. Application:" << app_of(client)
                                  << "port:" << port_of(client);
                break;
            }
            // In use until answered, so that it is not taken over meanwhile.
            const Serving serving(lease);
            // The connection now belongs to another client. The request is dropped unanswered, so
            // its sender sees the connection end and no change is made that it was not told of.
            if (!serving.still_held()) {
                break;
            }
            process_message(request);
        }
    } catch (const std::system_error& error) {
        // A client that leaves its replies unread is told of once.
        if (error.code() != std::errc::timed_out || first_failure(lease, Client_failure::unread_replies)) {
            logger.LogWarn() << "Kvs_protocol_parser::Caught exception: " << error.what();
        }
    } catch (const std::exception& error) {
        // Exceptions that process_message lets through end here too, such as the one for an
        // unknown update method. The connection then ends without a reply; leaving the thread, the
        // exception would end the whole process.
        logger.LogWarn() << "Kvs_protocol_parser::Caught exception: " << error.what();
    }
    logger.LogInfo() << "Connection closed. Application: " << app_of(client) << "port:" << port_of(client);
    // Destroys this object; nothing of it may be touched afterwards.
    repository.remove_entry(client, this);
}

void Kvs_protocol_parser::process_message(const JsonParser& request)
{
    auto& logger = configuration_helper::get_logger();
    if (!request.is_valid()) {
        // A frame that holds no JSON value still gets its one reply, so the
        // client does not wait for an answer that never comes.
        if (first_failure(lease, Client_failure::invalid_request)) {
            logger.LogWarn() << "Kvs_protocol_parser::process_message: message is not valid JSON";
        }
        send_nok_response();
        return;
    }
    const word command = request.get_enum(word::command);
    // Checked before the handler is looked up, so that no handler has to test read_only before it
    // writes.
    if (read_only && modifying_commands().count(command) != 0) {
        if (first_failure(lease, Client_failure::read_only_refusal)) {
            logger.LogWarn() << "denying modifying action: database is read only";
        }
        send_physical_error_response();
        return;
    }
    const auto handler = command_handlers.find(command);
    if (handler == command_handlers.end()) {
        if (first_failure(lease, Client_failure::unsupported_command)) {
            logger.LogWarn() << "command used in Kvs_protocol_parser::process_message is not supported: "
                             << static_cast<unsigned>(command);
        }
        send_nok_response();
        return;
    }
    try {
        // The reply has gone out already; the result serves the log alone. first_failure stands
        // second so that a success does not use up its one report.
        if (!handler->second(request) && first_failure(lease, Client_failure::failed_request)) {
            logger.LogWarn() << "Application:" << app_of(client) << ", port:" << port_of(client)
                             << ", Command: " << ("\"" + request.get_string(word::command) + "\"") << " failed";
        }
    } catch (const sqlite_wrapper::ExceptionDatabaseInvalid& error) {
        logger.LogWarn() << "Database invalid error reported with code: " << error.what();
        repository.display_db_file_path(db_file_path);
        repository.reset_db_file_path(db_file_path);
        // The pair is free before the client hears of it: its next
        // connection, made at once, finds it so and opens a fresh file.
        repository.set_inactive(client, this);
        send_fatal_error_response(
            std::string("Halvitra Persistency Database Error / File corruption encountered! Database file WILL BE "
                        "DELETED and the database contents RESET! SQLite error code: ") +
            error.what());
        // The open database now refers to a deleted file: anything written
        // through it would be acknowledged and then lost. The connection ends
        // here so that the client's next connection opens a fresh file.
        shutdown();
    } catch (const ExceptionPhysicalStorageError& error) {
        // Answers for handlers that do not catch this error themselves, such as get_value. The
        // error has to come before the handler's own reply, or the client would get two replies to
        // one request.
        logger.LogWarn() << "Physical storage error reported with code: " << error.what();
        send_physical_error_response();
    }
}

// Turns the hex text into the key's raw bytes: 61 becomes a. An empty result stands for a missing
// field as well as for unreadable hex; which of them it was is told in the log alone.
std::string Kvs_protocol_parser::read_key(const JsonParser& request) const
{
    auto& logger = configuration_helper::get_logger();
    const std::string text = request.get_string(word::key);
    if (text.empty()) {
        if (first_failure(lease, Client_failure::missing_key)) {
            logger.LogError() << "Key field empty or missing.";
        }
        return {};
    }
    try {
        const auto bytes = hex::from_hex_string(text);
        return std::string(bytes.begin(), bytes.end());
    } catch (const hex::InvalidHexData& error) {
        if (first_failure(lease, Client_failure::unreadable_key)) {
            logger.LogError() << "Invalid key field:" << error.what();
        }
        return {};
    }
}

// Lets storage errors through: has_key answers them itself, set_initial_value leaves them to
// process_message.
bool Kvs_protocol_parser::has_key_impl(const std::string& key) const { return database->has_key(key); }

bool Kvs_protocol_parser::is_read_only(const JsonParser&)
{
    send_ok_response(read_only ? word::true_text : word::false_text);
    return true;
}

bool Kvs_protocol_parser::has_key(const JsonParser& request)
{
    const std::string key = read_key(request);
    if (key.empty()) {
        send_nok_response();
        return false;
    }
    try {
        send_ok_response(has_key_impl(key) ? word::has : word::not_has);
        return true;
    } catch (const ExceptionPhysicalStorageError&) {
        send_physical_error_response();
        return false;
    }
}

// Returns true for an absent key as well: the Nok is then an ordinary answer, not a failed command
// to be logged. The value goes out as hex, so the bytes 1 and 2 are sent as 0102.
bool Kvs_protocol_parser::get_value(const JsonParser& request)
{
    const std::string key = read_key(request);
    std::vector<std::uint8_t> value;
    if (database->get_value(key, value) == Kvs_database::status::Success) {
        send_ok_response(hex::to_hex_string(value.data(), value.size()));
    } else {
        send_nok_response();
    }
    return true;
}

bool Kvs_protocol_parser::store(const std::string& key, const JsonParser& request)
{
    // get_all_keys ends each key with a line feed, so a key made of x, a line feed and y would
    // read back as two keys, x and y.
    if (!protocol::key_fits_key_list(key)) {
        if (first_failure(lease, Client_failure::unstorable_key)) {
            configuration_helper::get_logger().LogError()
                << "Refused to store a key: " << protocol::key_with_line_feed_text;
        }
        send_nok_response();
        return false;
    }
    const auto value = hex::from_hex_string(request.get_string(word::data));
    // Set before the write, so that an attempt that fails counts too. Removals and syncs leave it
    // alone: a new file that was not asked to hold anything goes with its last connection.
    store_asked = true;
    const auto result = database->set_value(key, value);
    switch (result) {
    case Kvs_database::status::Success:
        send_ok_response();
        return true;
    case Kvs_database::status::WriteLimitExceeded:
        send_write_limit_exceeded();
        return false;
    default:
        // Only a refused budget is a write limit; anything else is a storage
        // failure the client must not mistake for one.
        send_physical_error_response();
        return false;
    }
}

bool Kvs_protocol_parser::set_value(const JsonParser& request)
{
    const std::string key = read_key(request);
    if (key.empty()) {
        send_nok_response();
        return false;
    }
    return store(key, request);
}

bool Kvs_protocol_parser::remove(const std::string& key)
{
    try {
        database->remove_key(key);
    } catch (const ExceptionPhysicalStorageError&) {
        send_physical_error_response();
        return false;
    }
    send_ok_response();
    return true;
}

bool Kvs_protocol_parser::remove_key(const JsonParser& request)
{
    const std::string key = read_key(request);
    if (key.empty()) {
        send_nok_response();
        return false;
    }
    return remove(key);
}

bool Kvs_protocol_parser::remove_all_keys()
{
    try {
        database->remove_all_keys();
    } catch (const ExceptionPhysicalStorageError& error) {
        configuration_helper::get_logger().LogWarn() << "Kvs_protocol_parser::remove_all_keys: " << error.what();
        // The cause differs from the physical storage error that remove reports for a single key.
        send_nok_data(word::file_is_not_writeable);
        return false;
    }
    send_ok_response();
    return true;
}

bool Kvs_protocol_parser::get_all_keys()
{
    std::string text;
    try {
        // Keys are sent as plain text, not hex. The keys a and b give a, line feed, b, line feed;
        // an empty database gives an empty text.
        for (const auto& key : database->get_all_keys()) {
            text += key;
            text += '\n';
        }
    } catch (const ExceptionPhysicalStorageError&) {
        send_physical_error_response();
        return false;
    }
    send_ok_response(text);
    return true;
}

bool Kvs_protocol_parser::sync_to_local_storage()
{
    try {
        database->sync_to_storage();
    } catch (const ExceptionStorageLocationNotFound&) {
        send_nok_data(word::file_does_not_exist);
        return false;
    } catch (const ExceptionPhysicalStorageError&) {
        send_nok_data(word::file_is_not_writeable);
        return false;
    }
    send_ok_response();
    return true;
}

bool Kvs_protocol_parser::set_initial_value(const JsonParser& request)
{
    const std::string key = read_key(request);
    const std::string method = request.get_string(word::update_method);
    // An empty method is refused with a reply here, while an unknown one throws in the conversion
    // below.
    if (key.empty() || method.empty()) {
        send_nok_response();
        return false;
    }
    switch (protocol::update_method_str_to_enum(method)) {
    case protocol::UpdateMethod::overwrite:
        return store(key, request);
    case protocol::UpdateMethod::keep_existing:
        // With 01 stored, a request to keep it that brings 02 is answered with Ok and leaves 01;
        // the data sent is not even decoded. An absent key is stored as with overwrite.
        if (has_key_impl(key)) {
            send_ok_response();
            return true;
        }
        return store(key, request);
    case protocol::UpdateMethod::delete_key:
        return remove(key);
    }
    return false;
}

bool Kvs_protocol_parser::send_initial_data_hash()
{
    std::string hash;
    // The hash travels as plain text in a field of its own, not as hex in Data. Having none yet is
    // an ordinary answer, so the result is true after the Nok as well.
    if (database->meta_get_value(configuration_helper::initial_data_hash_key(), hash) ==
        Kvs_database::status::Success) {
        JsonGenerator reply(word::response, word::ok);
        reply.append_pair(word::initial_data_hash, hash);
        socket->send(reply);
    } else {
        send_nok_response();
    }
    return true;
}

bool Kvs_protocol_parser::receive_initial_data_hash(const JsonParser& request)
{
    const std::string hash = request.get_string(word::initial_data_hash);
    if (hash.empty()) {
        send_nok_response();
        return false;
    }
    // A file that holds nothing but this hash must also be kept when the connection ends.
    store_asked = true;
    database->meta_set_value(configuration_helper::initial_data_hash_key(), hash);
    send_ok_response();
    return true;
}

// Returns true on both paths, as a failed sync is logged here with its reason. In both, the pair
// is freed before the reply, so that the client can connect again as soon as it reads it.
bool Kvs_protocol_parser::disconnect()
{
    try {
        database->sync_to_storage();
    } catch (const std::exception& error) {
        configuration_helper::get_logger().LogError() << "Exception while storing database: " << error.what();
        repository.set_inactive(client, this);
        send_nok_response();
        shutdown();
        return true;
    }
    // Released before the pair is freed, so that the next connection does not open the file while
    // this one still holds it. The pointer is null from here on: the shutdown below must end the
    // loop before another request is served.
    database.reset();
    repository.set_inactive(client, this);
    send_ok_response();
    shutdown();
    return true;
}

void Kvs_protocol_parser::send_ok_response() { socket->send(JsonGenerator(word::response, word::ok)); }

void Kvs_protocol_parser::send_ok_response(const std::string& text)
{
    JsonGenerator reply(word::response, word::ok);
    reply.append_pair(word::data, text);
    socket->send(reply);
}

void Kvs_protocol_parser::send_ok_response(word value)
{
    JsonGenerator reply(word::response, word::ok);
    reply.append_pair(word::data, configuration_helper::daemon_protocol_definitions::daemon_protocol_text(value));
    socket->send(reply);
}

void Kvs_protocol_parser::send_nok_response() { socket->send(JsonGenerator(word::response, word::nok)); }

// Cause is sent even when the text is empty.
void Kvs_protocol_parser::send_nok_response(word cause, const std::string& text)
{
    JsonGenerator reply(word::response, word::nok);
    reply.append_pair(word::data, configuration_helper::daemon_protocol_definitions::daemon_protocol_text(cause));
    reply.append_pair(word::cause, text);
    socket->send(reply);
}

void Kvs_protocol_parser::send_nok_data(word cause)
{
    JsonGenerator reply(word::response, word::nok);
    reply.append_pair(word::data, configuration_helper::daemon_protocol_definitions::daemon_protocol_text(cause));
    socket->send(reply);
}

void Kvs_protocol_parser::send_physical_error_response() { send_nok_data(word::physical_storage_error); }

void Kvs_protocol_parser::send_write_limit_exceeded() { send_nok_data(word::write_limit_exceeded); }

void Kvs_protocol_parser::send_fatal_error_response(const std::string& text)
{
    // Response itself carries FatalStorageError instead of Nok, so that a client can tell a reset
    // file from a refused request.
    JsonGenerator reply(word::response, word::fatal_storage_error);
    reply.append_pair(
        word::data, configuration_helper::daemon_protocol_definitions::daemon_protocol_text(word::fatal_storage_error));
    reply.append_pair(word::cause, text);
    socket->send(reply);
}

} // namespace kvs_backend
