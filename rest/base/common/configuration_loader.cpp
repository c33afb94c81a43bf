// The REST instance file: strict JSON parsing, then one checked read per key.

#include "configuration_loader.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ara/rest/exception.h"
#include "ara/rest/uri.h"

namespace ara::rest::config {
namespace {

using json = nlohmann::json;

// Where a value sits, for the messages: "Configuration 'id'" or
// "Configuration entry 2", with " binding 1" for a binding.
class Place {
public:
    explicit Place(std::string text) : m_text(std::move(text)) {}

    // Does not return, so code after a failed check can rely on the value. A message reads like
    // "Configuration 'a' binding 0: 'host' is missing".
    [[noreturn]] void fail(const std::string& key, const std::string& what) const
    {
        throw ConfigurationException(m_text + ": '" + key + "' " + what);
    }

    // The result points into `object`, which must outlive its use. With `required` set it is never
    // null, so callers dereference it directly. A key whose value is JSON null counts as present
    // and is left to the caller's type check.
    const json* find(const json& object, const std::string& key, bool required) const
    {
        const auto it = object.find(key);
        if (it == object.end()) {
            if (required) {
                fail(key, "is missing");
            }
            return nullptr;
        }
        return &*it;
    }

    // Lets a nested place, such as a binding's certificate, extend the text of the outer one.
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// Here the value as a whole has the wrong type, so the message names only the location, where
// Place::fail would need a key.
const json& require_object(const json& value, const std::string& where)
{
    if (!value.is_object()) {
        throw ConfigurationException(where + " must be an object");
    }
    return value;
}

// Testing the type first reports a mismatch with its place and key; get alone would throw the JSON
// library's own type error.
std::string read_string(const Place& place, const json& value, const std::string& key)
{
    if (!value.is_string()) {
        place.fail(key, "must be a string");
    }
    return value.get<std::string>();
}

bool read_bool(const Place& place, const json& value, const std::string& key)
{
    if (!value.is_boolean()) {
        place.fail(key, "must be true or false");
    }
    return value.get<bool>();
}

// A whole number that fits `max`; a value cut to a narrower field would
// silently name another port, limit or code.
std::uint64_t read_number(const Place& place, const json& value, const std::string& key, std::uint64_t max)
{
    std::uint64_t number = 0;
    // Stays false for strings, booleans, null and containers, so they all end in the common
    // failure below.
    bool whole = false;
    // Has to come before the integer test, which is also true for unsigned values: a number of
    // 2^63 or more would turn negative when read as signed.
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
        whole = true;
    } else if (value.is_number_integer()) {
        whole = value.get<std::int64_t>() >= 0;
        // The 0 for a negative number is only a placeholder, as `whole` is already false and the
        // value is refused.
        number = whole ? static_cast<std::uint64_t>(value.get<std::int64_t>()) : 0;
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        // A float without a fraction counts as whole: 1e3 is read as 1000, while 80.5 is refused.
        whole = std::isfinite(d) && d >= 0 && std::floor(d) == d && d <= static_cast<double>(max);
        number = whole ? static_cast<std::uint64_t>(d) : 0;
    }
    if (!whole || number > max) {
        // Numbers are shown as written by the JSON library, other values by their type. A port
        // given as the text "80" yields "must be a whole number from 0 to 65535, not string".
        std::string shown = value.is_number() ? value.dump() : std::string(value.type_name());
        place.fail(key, "must be a whole number from 0 to " + std::to_string(max) + ", not " + shown);
    }
    return number;
}

// The limit comes from T, so the cast cannot cut anything: 65536 read as a 16-bit port is refused
// and does not become 0. T should therefore match the width of the field it is read for.
template <typename T>
T read_unsigned(const Place& place, const json& value, const std::string& key)
{
    return static_cast<T>(read_number(place, value, key, std::numeric_limits<T>::max()));
}

// Limited to 32 bits, up to 4294967295 seconds, which the signed counter of std::chrono::seconds
// holds without overflow.
std::chrono::seconds read_seconds(const Place& place, const json& value, const std::string& key)
{
    return std::chrono::seconds(read_number(place, value, key, std::numeric_limits<std::uint32_t>::max()));
}

// An absent key leaves the field as it was constructed. The setter runs before this function
// returns, which is why the callers' lambdas can capture their locals by reference.
template <typename Setter>
void optional_key(const Place& place, const json& object, const std::string& key, Setter&& set)
{
    if (const json* value = place.find(object, key, false)) {
        set(*value);
    }
}

CryptoPolicy read_crypto_policy(const Place& place, const json& value)
{
    // Called only for its type check, so that the conversion below is sure to meet a string.
    read_string(place, value, "crypto_policy");
    try {
        return value.get<CryptoPolicy>();
    } catch (const ConfigurationException& e) {
        // from_json sees just the text and cannot know where it stands, so the place is put in
        // front of its message here.
        throw ConfigurationException(place.text() + ": " + e.what());
    }
}

CertificateData read_certificate(const Place& place, const json& value)
{
    if (value.is_null()) {
        throw ConfigurationException("CertificateData cannot be empty");
    }
    // From here on messages name the certificate, as in "Configuration 'a' binding 0 certificate:
    // 'private_key_filename' is missing".
    const Place inner(place.text() + " certificate");
    require_object(value, inner.text());
    CertificateData data;
    data.SetCertificateFilename(read_string(inner, *inner.find(value, "certificate_filename", true),
                                            "certificate_filename"));
    data.SetPrivateKeyFilename(read_string(inner, *inner.find(value, "private_key_filename", true),
                                           "private_key_filename"));
    // Optional, unlike the two file names; without it no passphrase is set.
    optional_key(inner, value, "passphrase",
                 [&](const json& v) { data.SetPrivateKeyPassphrase(read_string(inner, v, "passphrase")); });
    return data;
}

Binding read_binding(const Place& place, const json& value)
{
    if (value.is_null()) {
        throw ConfigurationException("Binding cannot be empty");
    }
    require_object(value, place.text());
    Binding binding(read_string(place, *place.find(value, "host", true), "host"));
    // Port 0 is accepted at this point. Whether it is allowed depends on the dynamic port setting,
    // which Configuration::Validate looks at once the binding is complete.
    optional_key(place, value, "port",
                 [&](const json& v) { binding.SetPort(read_unsigned<std::uint16_t>(place, v, "port")); });
    optional_key(place, value, "use_dynamic_port", [&](const json& v) {
        binding.SetDynamicPort(read_bool(place, v, "use_dynamic_port"));
        // The two range keys are required only when dynamic ports are switched on; with false they
        // are not looked at, whatever they hold. They are read from the binding object `value`,
        // since `v` is just the boolean.
        if (binding.IsDynamicPort()) {
            const auto first = read_unsigned<std::uint16_t>(place, *place.find(value, "dynamic_port_min", true),
                                                            "dynamic_port_min");
            const auto last = read_unsigned<std::uint16_t>(place, *place.find(value, "dynamic_port_max", true),
                                                           "dynamic_port_max");
            binding.SetDynamicPortRange({first, last});
        }
    });
    optional_key(place, value, "crypto_policy",
                 [&](const json& v) { binding.SetCryptoPolicy(read_crypto_policy(place, v)); });
    optional_key(place, value, "ca_certificate_path", [&](const json& v) {
        binding.SetCACertificatePath(read_string(place, v, "ca_certificate_path"));
    });
    optional_key(place, value, "certificate",
                 [&](const json& v) { binding.SetCertificateData(read_certificate(place, v)); });
    return binding;
}

} // namespace

// Names match exactly and with case. Any other text switches on both methods, so "GZIP" gives gzip
// and deflate, and so does "gzip,deflate", the form the stream output prints.
void from_json(const json& value, CompressionMode& mode)
{
    static const std::pair<const char*, CompressionMode> modes[] = {
        {"none", CompressionMode::kNone}, {"gzip", CompressionMode::kGzip}, {"deflate", CompressionMode::kDeflate}};
    // Throws the JSON library's type error for a value that is no string, so ReadConfiguration
    // checks the type beforehand.
    const std::string text = value.get<std::string>();
    for (const auto& [name, entry] : modes) {
        if (text == name) {
            mode = entry;
            return;
        }
    }
    mode = CompressionMode::kGzip | CompressionMode::kDeflate;
}

// The one enum reader here without a fallback; `policy` is left untouched when the text is
// unknown.
void from_json(const json& value, CryptoPolicy& policy)
{
    static const std::pair<const char*, CryptoPolicy> policies[] = {
        {"mandatory", CryptoPolicy::kMandatory}, {"optional", CryptoPolicy::kOptional}, {"off", CryptoPolicy::kOff}};
    const std::string text = value.get<std::string>();
    for (const auto& [name, entry] : policies) {
        if (text == name) {
            policy = entry;
            return;
        }
    }
    // A misspelt "mandatory" must not leave a binding open in plain text.
    throw ConfigurationException("'crypto_policy' must be \"mandatory\", \"optional\" or \"off\", not \"" + text +
                                 "\"");
}

// A misspelt text and an explicit "default" give the same value, so the caller cannot tell them
// apart.
void from_json(const json& value, TcpIpDelay& delay)
{
    static const std::pair<const char*, TcpIpDelay> delays[] = {
        {"default", TcpIpDelay::kDefault}, {"on", TcpIpDelay::kOn}, {"off", TcpIpDelay::kOff}};
    const std::string text = value.get<std::string>();
    for (const auto& [name, entry] : delays) {
        if (text == name) {
            delay = entry;
            return;
        }
    }
    delay = TcpIpDelay::kDefault;
}

// The id must already be set, as the messages are built from it. The bindings are gathered in a
// list and set in one step, so an error in a later one leaves `configuration` unchanged.
void ConfigurationLoader::ReadBindings(Configuration& configuration, const json& element)
{
    const Place place("Configuration '" + configuration.GetId() + "'");
    const json& bindings = *place.find(element, "bindings", true);
    if (!bindings.is_array()) {
        place.fail("bindings", "must be an array");
    }
    std::vector<Binding> list;
    // Messages count from 0: the first entry of the array is "binding 0".
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        list.push_back(read_binding(Place(place.text() + " binding " + std::to_string(i)), bindings[i]));
    }
    configuration.SetBindings(list);
}

// Checks the type and width of each value it reads and ignores keys it does not know. The rules of
// Configuration::Validate, such as a non-empty id or the minimum sizes, are not applied here.
Configuration ConfigurationLoader::ReadConfiguration(const json& element)
{
    if (element.is_null()) {
        throw ConfigurationException("Configuration cannot be empty");
    }
    require_object(element, "Configuration entry");
    // Used until the id is known; after that, messages name the configuration by its id.
    const Place anonymous("Configuration entry");
    Configuration c(read_string(anonymous, *anonymous.find(element, "id", true), "id"));
    const Place place("Configuration '" + c.GetId() + "'");
    ReadBindings(c, element);

    const json& e = element;
    optional_key(place, e, "default_headers", [&](const json& v) {
        if (!v.is_object()) {
            place.fail("default_headers", "must be an object of strings");
        }
        // The JSON object keeps its members in ascending byte order of the names.
        std::vector<Configuration::HeaderField> headers;
        // An object holds each name once, so a header cannot be given two values this way. A value
        // of the wrong type is reported under a joined key such as 'default_headers.X-Name'.
        for (const auto& [name, field] : v.items()) {
            headers.emplace_back(name, read_string(place, field, "default_headers." + name));
        }
        c.SetDefaultHeaders(headers);
    });
    optional_key(place, e, "compression", [&](const json& v) {
        // The result is dropped: the call is there to report a wrong type with its place before
        // from_json runs.
        read_string(place, v, "compression");
        c.SetCompressionMode(v.get<CompressionMode>());
    });
    optional_key(place, e, "compression_min_length", [&](const json& v) {
        c.SetCompressionLimit(read_unsigned<std::uint64_t>(place, v, "compression_min_length"));
    });
    optional_key(place, e, "caching", [&](const json& v) { c.SetCaching(read_bool(place, v, "caching")); });
    optional_key(place, e, "min_event_interval", [&](const json& v) {
        c.SetMinEventInterval(read_unsigned<std::uint32_t>(place, v, "min_event_interval"));
    });
    optional_key(place, e, "min_event_update_limit", [&](const json& v) {
        c.SetMinEventUpdateLimit(read_unsigned<std::uint32_t>(place, v, "min_event_update_limit"));
    });
    optional_key(place, e, "max_client_subscriptions", [&](const json& v) {
        c.SetMaxClientSubscriptions(read_unsigned<std::uint64_t>(place, v, "max_client_subscriptions"));
    });
    optional_key(place, e, "max_total_subscriptions", [&](const json& v) {
        c.SetMaxTotalSubscriptions(read_unsigned<std::uint64_t>(place, v, "max_total_subscriptions"));
    });
    optional_key(place, e, "ws_connection_limit", [&](const json& v) {
        c.SetWebsocketConnectionLimit(read_unsigned<std::uint64_t>(place, v, "ws_connection_limit"));
    });
    // Only the 16-bit width is checked, so any code from 0 to 65535 is taken.
    optional_key(place, e, "ws_connection_limit_error_code", [&](const json& v) {
        c.SetWebsocketConnectionLimitErrorCode(
            read_unsigned<std::uint16_t>(place, v, "ws_connection_limit_error_code"));
    });
    optional_key(place, e, "ws_connection_limit_error_message", [&](const json& v) {
        c.SetWebsocketConnectionLimitErrorMessage(read_string(place, v, "ws_connection_limit_error_message"));
    });
    optional_key(place, e, "connection_timeout",
                 [&](const json& v) { c.SetTimeout(read_seconds(place, v, "connection_timeout")); });
    optional_key(place, e, "ping_pong_timeout",
                 [&](const json& v) { c.SetPingPongTimeout(read_seconds(place, v, "ping_pong_timeout")); });
    optional_key(place, e, "tcp_ip_delay", [&](const json& v) {
        read_string(place, v, "tcp_ip_delay");
        c.SetTcpIpDelay(v.get<TcpIpDelay>());
    });
    // A size of 0 is still accepted here. The minimum and the comparison with tcp_chunk_size wait
    // for Configuration::Validate, when both fields have their final values.
    optional_key(place, e, "max_buffer_size", [&](const json& v) {
        c.SetMaxBufferSize(read_unsigned<std::uint64_t>(place, v, "max_buffer_size"));
    });
    optional_key(place, e, "tcp_chunk_size", [&](const json& v) {
        c.SetTcpChunkSize(read_unsigned<std::uint64_t>(place, v, "tcp_chunk_size"));
    });
    optional_key(place, e, "max_websocket_buffer_size", [&](const json& v) {
        c.SetMaxWebsocketBufferSize(read_unsigned<std::uint64_t>(place, v, "max_websocket_buffer_size"));
    });
    // Sets a field of its own, separate from the incoming and outgoing frame limits read further
    // down.
    optional_key(place, e, "websocket_frame_size", [&](const json& v) {
        c.SetMaxFrameSize(read_unsigned<std::uint64_t>(place, v, "websocket_frame_size"));
    });
    optional_key(place, e, "proxy_address", [&](const json& v) {
        // Read outside the try block, so that a wrong JSON type keeps its own message and is not
        // reported as a bad URI.
        const std::string text = read_string(place, v, "proxy_address");
        try {
            c.SetProxyAddress(Uri::Builder(text, GetDefaultAllocator()).ToUri());
        } catch (const std::exception& error) {
            place.fail("proxy_address", std::string("is no URI: ") + error.what());
        }
    });
    optional_key(place, e, "max_incoming_websocket_frame_size", [&](const json& v) {
        c.SetMaxWsIncomingFrameSize(read_unsigned<std::uint64_t>(place, v, "max_incoming_websocket_frame_size"));
    });
    optional_key(place, e, "max_outgoing_websocket_frame_size", [&](const json& v) {
        c.SetMaxWsOutgoingFrameSize(read_unsigned<std::uint64_t>(place, v, "max_outgoing_websocket_frame_size"));
    });
    optional_key(place, e, "max_chunk_size", [&](const json& v) {
        c.SetMaxChunkSize(read_unsigned<std::uint64_t>(place, v, "max_chunk_size"));
    });
    optional_key(place, e, "keepalive", [&](const json& v) { c.SetKeepAlive(read_bool(place, v, "keepalive")); });
    optional_key(place, e, "keepalive_timeout",
                 [&](const json& v) { c.SetKeepAliveTimeout(read_seconds(place, v, "keepalive_timeout")); });
    optional_key(place, e, "keepalive_max", [&](const json& v) {
        c.SetKeepAliveMax(read_unsigned<std::uint64_t>(place, v, "keepalive_max"));
    });
    optional_key(place, e, "max_connections", [&](const json& v) {
        c.SetMaxConnections(read_unsigned<std::uint64_t>(place, v, "max_connections"));
    });
    // Passed on as a bare number, unlike the timeouts, which become std::chrono::seconds.
    optional_key(place, e, "event_loop_interval", [&](const json& v) {
        c.SetEventLoopInterval(read_unsigned<std::uint64_t>(place, v, "event_loop_interval"));
    });
    optional_key(place, e, "property_filters_enabled", [&](const json& v) {
        c.SetPropertyFiltersEnabled(read_bool(place, v, "property_filters_enabled"));
    });
    return c;
}

// `add` receives a reference to a temporary that is gone after the call, so it must copy what it
// wants to keep. Entries are read and handed over one at a time, and an exception thrown by `add`
// passes through unchanged.
void ConfigurationLoader::ReadText(const std::string& text, const std::function<void(const Configuration&)>& add)
{
    json root;
    try {
        // The text must be exactly one JSON value; empty text or anything after the value is a
        // parse error. It is rethrown as ConfigurationException, so callers need to handle one
        // type for a bad file.
        root = json::parse(text);
    } catch (const std::exception& e) {
        throw ConfigurationException(std::string("Configuration file parsing failed, details: ") + e.what());
    }
    // Even a single configuration has to be wrapped in an array.
    if (!root.is_array()) {
        throw ConfigurationException("Configuration file is invalid, root element must be an array");
    }
    if (root.empty()) {
        throw ConfigurationException("Configuration file does not contain any configurations");
    }
    for (const json& element : root) {
        add(ReadConfiguration(element));
    }
}

// Separates a file that cannot be opened, which gives false, from one with bad content, which
// throws. An empty file belongs to the second kind: it opens, and then its text fails to parse.
bool ConfigurationLoader::ReadFile(const std::string& path, const std::function<void(const Configuration&)>& add)
{
    if (path.empty()) {
        return false;
    }
    // A folder is no file that can be read, whatever the stream makes of it.
    std::error_code error;
    // The overload with an error code does not throw when the look-up fails. A missing path gives
    // false here and is then caught by the open test below.
    if (std::filesystem::is_directory(path, error)) {
        return false;
    }
    // Binary mode hands the bytes to the parser without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        return false;
    }
    // The braces matter: with parentheses this line would declare a function instead of a string.
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        throw ConfigurationException("Configuration file '" + path + "' could not be read");
    }
    ReadText(text, add);
    // Reached only after every entry has been handed to `add`.
    return true;
}

} // namespace ara::rest::config
