/*
 * Turns storage calls into JSON requests to the persistency daemon, and its replies into results,
 * error codes or exceptions. The constructor connects, sends the opening message, asks for the
 * read-only state and then offers the initial data; each step relies on the one before. Reads go
 * through sendAndGet, while changes and session messages go through sendAndEvaluate. Both pass the
 * reply through receive_reply and then updateErrorCode, which maintains m_error_code and
 * m_read_only. No lock is held here between a send and its reply, so requests on one object must
 * not overlap.
 */
#include "keyvaluestorage_daemon.h"

#include <algorithm>
#include <system_error>

#include "ara/per/exceptions.h"
#include "ara/per/kvs_type_impl.h"
#include "configuration_helper/client_configuration_manager.h"
#include "configuration_helper/file_system.h"
#include "configuration_helper/hex_converter.h"
#include "configuration_helper/json_generator.h"
#include "configuration_helper/json_parser.h"
#include "configuration_helper/json_socket.h"
#include "keyvaluestorage_json.h"
#include "kvs_log.h"
#include "kvs_record.h"

namespace ara::per {

namespace {

using configuration_helper::JsonGenerator;
using configuration_helper::JsonParser;
using configuration_helper::JsonSocket;
using word = KeyValueStorageDaemon::word;

// Keys and records may hold bytes that JSON text cannot carry, so they travel as two hex digits
// per byte: "a" goes out as 61.
std::string hex(const std::string& bytes)
{
    return configuration_helper::hex_converter::to_hex_string(bytes.data(), bytes.size());
}

JsonGenerator command(word name) { return JsonGenerator(word::command, name); }

JsonGenerator keyed_command(word name, const std::string& key)
{
    JsonGenerator request = command(name);
    request.append_pair(word::key, hex(key));
    return request;
}

// Serializes a copy because value is const and write_kvs_record is handed a modifiable object.
// Whatever it throws leaves before a request is sent, as the callers build the record first.
std::string record_of(const KvsType& value)
{
    std::string record;
    KvsType copy = value;
    write_kvs_record(record, copy);
    return record;
}

// Limits the timeout to what the 16-bit socket parameter can hold. Zero or a negative duration
// becomes 1, 30000 stays as it is, and 70000 becomes 65535; a bare cast would turn 65536 into 0.
unsigned short to_timeout_ms(std::chrono::milliseconds timeout)
{
    return static_cast<unsigned short>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, 65535));
}

const char* const invalid_reply_text = "Invalid response / timeout from daemon.";

namespace protocol = configuration_helper::daemon_protocol_definitions;

} // namespace

// Opens the session completely or throws. Only std::system_error is translated here; the storage
// exceptions raised by the request helpers pass through with their own text. When the body throws,
// the destructor does not run, so no disconnect request is sent and the socket is merely destroyed
// with its unique_ptr.
KeyValueStorageDaemon::KeyValueStorageDaemon(std::string port_name, std::string initial_data_path,
                                             std::chrono::milliseconds reply_timeout)
    : m_port_name(std::move(port_name)), m_initial_data_path(std::move(initial_data_path)),
      m_reply_timeout_ms(to_timeout_ms(reply_timeout))
{
    m_socket = connectToDaemon();
    try {
        m_error_code = 0;
        const auto& configuration = configuration_helper::ClientConfigurationManager::get_instance();
        JsonGenerator opening(word::type, word::kvs);
        opening.append_pair(word::app_id, configuration.application_id);
        opening.append_pair(word::port_name, m_port_name);
        const auto port = configuration.port_mappings.find(m_port_name);
        if (port == configuration.port_mappings.end()) {
            detail::log_info("No port configuration for \"" + m_port_name + "\".");
        } else {
            // Optional settings are sent only when configured, so an absent member tells the
            // daemon that nothing was set, which differs from false. The flush limit goes along
            // only with an enabled cache.
            if (port->second.flash_settings_configured) {
                opening.append_pair(word::flash_protection, port->second.flash_protected);
            }
            if (port->second.cache_settings_configured) {
                opening.append_pair(word::cache_enabled, port->second.cache_enabled);
                if (port->second.cache_enabled) {
                    opening.append_pair(word::flush_limit, port->second.cache_flush_limit);
                }
            }
        }
        sendAndEvaluate(opening);
        // Must precede sendInitialData(), which reads m_read_only to decide whether it may write.
        m_read_only = getReadOnlyStatus();
        sendInitialData();
    } catch (const std::system_error& e) {
        detail::log_error(std::string("KeyValueStorageDaemon::KeyValueStorageDaemon failed with message: \"") +
                          e.what() + "\"");
        throw ExceptionPhysicalStorageError(std::string("KeyValueStorageDaemon::KeyValueStorageDaemon() failed: ") +
                                            e.what());
    }
}

// The disconnect request waits for its reply like any other, so destruction can take up to the
// reply timeout. If the connection was already given up, the send throws and is logged. The inner
// try is there because building or logging that message may throw as well, and an exception
// leaving a destructor would end the process.
KeyValueStorageDaemon::~KeyValueStorageDaemon()
{
    try {
        sendAndEvaluate(command(word::disconnect));
        m_socket->shutdown();
    } catch (const std::exception& e) {
        try {
            detail::log_error(std::string("~KeyValueStorageDaemonexc throws ") + e.what());
        } catch (...) {}
    } catch (...) {}
}

// Catches std::runtime_error, the base of std::system_error, so other runtime failures while
// connecting are also reported as a storage error.
std::unique_ptr<JsonSocket> KeyValueStorageDaemon::connectToDaemon()
{
    try {
        auto socket = std::make_unique<JsonSocket>();
        socket->connect(configuration_helper::ClientConfigurationManager::get_instance().socket_path);
        return socket;
    } catch (const std::runtime_error& e) {
        detail::log_error(std::string("KeyValueStorageDaemon::connectToDaemon failed with message: \"") + e.what() +
                          "\"");
        throw ExceptionPhysicalStorageError(std::string("KeyValueStorageDaemon::connectToDaemon() failed: ") +
                                            e.what());
    }
}

// Returns an invalid reply instead of throwing, so that updateErrorCode() can record code 2 before
// the callers raise the error. Both a timeout and unreadable text count as invalid, and both end
// the connection.
JsonParser KeyValueStorageDaemon::receive_reply() const
{
    JsonParser reply = m_socket->recv_message_with_timeout(m_reply_timeout_ms);
    if (!reply.is_valid() && m_socket->connected()) {
        // Replies are matched to requests by order alone: a reply that comes
        // late would be taken for the answer to the next request. The
        // connection is given up instead.
        try {
            m_socket->shutdown();
        } catch (const std::exception& e) {
            detail::log_error(std::string("KeyValueStorageDaemon: shutting down the connection failed: ") + e.what());
        }
    }
    return reply;
}

// Records the outcome of a reply and throws for each refusal cause it knows. It returns normally
// in three cases: an invalid reply (code 2, false), any response other than nok (code 0, true),
// and a nok with no known cause (code 1, true). A fatal_storage_error response is not a nok, so it
// passes with code 0 and the senders raise it themselves. State is set before the throw, so it
// holds even where a caller swallows the exception.
bool KeyValueStorageDaemon::updateErrorCode(const JsonParser& reply) const
{
    if (!reply.is_valid()) {
        m_error_code = 2;
        detail::log_error(invalid_reply_text);
        return false;
    }
    if (reply.get_enum(word::response) != word::nok) {
        m_error_code = 0;
        return true;
    }
    const std::string prefix = KVS_LOCATION("updateErrorCode") + "() : ";
    const std::string failed = prefix + "writing kvs object to the storage failed: ";
    switch (reply.get_enum(word::data)) {
    case word::file_does_not_exist: {
        m_error_code = 1;
        const std::string text = failed + "database file not found";
        detail::log_error(text);
        throw ExceptionStorageLocationNotFound(text);
    }
    case word::physical_storage_error:
    case word::fatal_storage_error:
    case word::file_is_not_writeable: {
        m_read_only = true;
        m_error_code = 1;
        const std::string cause = reply.get_string(word::cause);
        const std::string text =
            cause.empty() ? failed + "cannot create SQLite database" : "Daemon reported error: " + cause;
        detail::log_error(text);
        throw ExceptionPhysicalStorageError(text);
    }
    case word::write_limit_exceeded: {
        // Code 3 lets the application tell an exhausted write limit from the other refusals, which
        // use 1.
        m_read_only = true;
        m_error_code = 3;
        const std::string text = failed + "write limit exceeded";
        detail::log_warn(text);
        throw ExceptionPhysicalStorageError(text);
    }
    case word::database_already_in_use: {
        m_error_code = 1;
        const std::string text = prefix + "Requested database is already in use: " + m_port_name;
        detail::log_error(text);
        throw ExceptionPhysicalStorageError(text);
    }
    case word::cannot_create_new_thread: {
        m_error_code = 1;
        const std::string text = "Cannot create a new thread: " + reply.get_string(word::cause);
        detail::log_error(text);
        throw ExceptionPhysicalStorageError(text);
    }
    // Not an exception, because an ordinary negative answer such as a missing key arrives this
    // way. Callers that need success must check for code 1.
    default:
        m_error_code = 1;
        return true;
    }
}

// Returns true and fills output only for an ok response. False means a nok without a known cause,
// and output is then left untouched; known causes have already thrown inside updateErrorCode(),
// which is why it runs first.
bool KeyValueStorageDaemon::sendAndGet(const JsonGenerator& request, word name, std::string& output) const
{
    m_socket->send(request);
    const JsonParser reply = receive_reply();
    updateErrorCode(reply);
    if (!reply.is_valid()) {
        // A lost connection or a silent daemon is a failure, not an absent key.
        throw ExceptionPhysicalStorageError(invalid_reply_text);
    }
    const word response = reply.get_enum(word::response);
    if (response == word::ok) {
        output = reply.get_string(name);
        return true;
    }
    if (response == word::fatal_storage_error) {
        throw ExceptionPhysicalStorageError(reply.get_string(word::cause));
    }
    return false;
}

bool KeyValueStorageDaemon::sendAndGet(const JsonGenerator& request, std::string& output) const
{
    return sendAndGet(request, word::data, output);
}

// Returning normally does not prove success: m_error_code is then 0, or 1 for a nok without a
// known cause. A failed send sets code 2 here, since no reply reaches updateErrorCode(), and the
// original exception travels on.
void KeyValueStorageDaemon::sendAndEvaluate(const JsonGenerator& request)
{
    try {
        m_socket->send(request);
    } catch (const std::exception&) {
        m_error_code = 2;
        detail::log_error("Daemon did not respond in time.");
        throw;
    }
    const JsonParser reply = receive_reply();
    updateErrorCode(reply);
    if (!reply.is_valid()) {
        // The change may or may not have reached the storage: the caller
        // must hear of it rather than take it for done.
        throw ExceptionPhysicalStorageError(invalid_reply_text);
    }
    if (reply.get_enum(word::response) == word::fatal_storage_error) {
        throw ExceptionPhysicalStorageError(reply.get_string(word::cause));
    }
}

bool KeyValueStorageDaemon::getReadOnlyStatus()
{
    std::string data;
    const bool answered = sendAndGet(command(word::is_read_only), word::data, data);
    return answered && data == "true";
}

// Compares the file's SHA-1 with the one the daemon holds and, if they differ, sends each value
// and finally the new digest. The digest goes last so that a transfer cut short is repeated at the
// next opening.
void KeyValueStorageDaemon::sendInitialData()
{
    if (m_initial_data_path.empty()) {
        return;
    }
    if (!configuration_helper::file_exists(m_initial_data_path)) {
        detail::log_warn("KeyValueStorageDaemon: initial data file " + m_initial_data_path + " does not exist");
        return;
    }
    const std::string digest =
        configuration_helper::get_sha1(configuration_helper::get_file_content(m_initial_data_path));
    std::string daemon_digest;
    (void)sendAndGet(command(word::get_initial_data_hash), word::initial_data_hash, daemon_digest);
    // If the daemon gave no digest, daemon_digest is still empty and differs from the computed
    // one, so the values are sent.
    if (daemon_digest == digest) {
        return;
    }
    // Checked after the digest, so a read-only database whose data is up to date causes no error
    // message.
    if (m_read_only) {
        detail::log_error("Cannot update initial data because database is read-only!");
        return;
    }
    KeyValueStorageJson initial_data(m_initial_data_path);
    bool all_applied = true;
    for (const auto& key : initial_data.getAllKeys()) {
        KvsType value = initial_data.getValue(key);
        // Aborts the opening; values sent in earlier rounds stay with the daemon, and the digest
        // is not sent.
        if (key.empty()) {
            const std::string text = "Cannot execute SetInitialValue(): key is empty.";
            detail::log_error(text);
            throw ExceptionLogicError(text);
        }
        const auto method = value.impl().GetUpdateMethod();
        // A deletion adds nothing to the daemon's key list, so it may name a key with a line feed.
        if (method != protocol::UpdateMethod::delete_key && !protocol::key_fits_key_list(key)) {
            detail::log_error("KeyValueStorageDaemon: initial value not stored: " +
                              std::string(protocol::key_with_line_feed_text));
            all_applied = false;
            continue;
        }
        JsonGenerator request = keyed_command(word::set_initial_value, key);
        request.append_pair(word::update_method, protocol::update_method_map().at(method));
        request.append_pair(word::data, hex(record_of(value)));
        sendAndEvaluate(request);
        // Once false it stays false, yet the remaining values are still sent. Code 1 marks a
        // refusal that raised no exception.
        all_applied = all_applied && m_error_code == 0;
    }
    if (!all_applied) {
        // Recording the digest would mark the refused values as applied for
        // good; without it the next opening sends the initial data again.
        detail::log_error("KeyValueStorageDaemon: the daemon refused initial data of " + m_initial_data_path +
                          "; it will be sent again at the next opening");
        return;
    }
    JsonGenerator request = command(word::set_initial_data_hash);
    request.append_pair(word::initial_data_hash, digest);
    sendAndEvaluate(request);
}

bool KeyValueStorageDaemon::isReadOnly() const { return m_read_only; }

// Splits the plain-text key list, in which each key ends with a line feed. "a\nb\n" gives a and b;
// for "a\nb" the unterminated b is dropped. A refusal without a known cause gives an empty list,
// while a lost connection throws.
std::vector<std::string> KeyValueStorageDaemon::getAllKeys() const
{
    std::vector<std::string> keys;
    std::string data;
    if (!sendAndGet(command(word::get_all_keys), data)) {
        return keys;
    }
    std::size_t start = 0;
    for (std::size_t end = data.find('\n'); end != std::string::npos; end = data.find('\n', start)) {
        keys.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return keys;
}

bool KeyValueStorageDaemon::hasKey(const std::string& key) const
{
    std::string data;
    return sendAndGet(keyed_command(word::has_key, key), data) && data == "Has";
}

// Reports failures through the status instead of throwing: kNotFound when the daemon refuses
// without a known cause, kGeneralError for a lost connection, bad hex or a damaged record. The
// result is reset in the handler so no half-read value escapes.
KvsType KeyValueStorageDaemon::getValue(const std::string& key) const
{
    KvsType result;
    try {
        std::string data;
        if (!sendAndGet(keyed_command(word::get_value, key), data)) {
            result.SetStatus(KvsType::Status::kNotFound);
            return result;
        }
        const auto bytes = configuration_helper::hex_converter::from_hex_string(data);
        result = read_kvs_record(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        detail::log_error(std::string("Ex: GetValue(") + e.what() +
                          ") failed (message also printed if key is not stored)");
        result = KvsType();
        result.SetStatus(KvsType::Status::kGeneralError);
    }
    return result;
}

// Rejects a key with a line feed before anything is sent, because getAllKeys() would read it back
// as two keys.
void KeyValueStorageDaemon::setValue(const std::string& key, const KvsType& value)
{
    if (!protocol::key_fits_key_list(key)) {
        const std::string text = "Cannot execute SetValue(): " + std::string(protocol::key_with_line_feed_text);
        detail::log_error(text);
        throw ExceptionPhysicalStorageError(text);
    }
    JsonGenerator request = keyed_command(word::set_value, key);
    request.append_pair(word::data, hex(record_of(value)));
    sendAndEvaluate(request);
    if (m_error_code == 1) {
        // Every cause this client knows has raised already. A refusal with no
        // cause, or one it has no word for (an unreadable key, a command the
        // daemon does not take), still left the value unstored: the caller
        // must not take it for done.
        const std::string text = KVS_LOCATION("setValue") +
                                 "() : writing kvs object to the storage failed: the daemon refused the value";
        detail::log_error(text);
        throw ExceptionPhysicalStorageError(text);
    }
}

void KeyValueStorageDaemon::removeKey(const std::string& key) { sendAndEvaluate(keyed_command(word::remove_key, key)); }

void KeyValueStorageDaemon::removeAllKeys() { sendAndEvaluate(command(word::remove_all_keys)); }

void KeyValueStorageDaemon::syncToLocalStorage() { sendAndEvaluate(command(word::sync_to_local_storage)); }

bool KeyValueStorageDaemon::ExtIsReadOnly() const { return isReadOnly(); }

std::uint8_t KeyValueStorageDaemon::ExtGetErrorCode() const { return m_error_code; }

} // namespace ara::per
