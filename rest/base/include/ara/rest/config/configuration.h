/*
 * Settings are built from the inside out: a CertificateData goes into a Binding, the Bindings go
 * into a Configuration, and each level holds the next by value. A caller creates a Configuration
 * with an identifier, starts from the defaults written at the field declarations, and calls the
 * setters in whatever order suits it, because consistency is judged only when Validate runs.
 * Getters for strings and lists mostly return references into the object, so these last no longer
 * than the object and show later changes. Nothing here takes a lock, so an object being changed
 * must not be used by another thread at the same time.
 */
#pragma once

// The in-memory settings record of one REST server or client instance: its
// identifier, the bindings it listens on or connects from, and the tuning
// values of compression, caching, time-outs, buffers, websockets,
// keep-alive and events. A plain value: setters store what they are given;
// Validate is the one consistency check, run by the owner before use.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/uri.h"

namespace ara::rest::config {

// The values are single bits, so that modes can be combined with the operators below. A new mode
// needs the next free bit, 4, and not 3, which already means gzip together with deflate.
enum class CompressionMode : std::uint32_t {
    kNone = 0,
    kGzip = 1,
    kDeflate = 2,
};

constexpr CompressionMode operator|(CompressionMode a, CompressionMode b) noexcept
{
    // A scoped enum has no built-in bit operators, hence the casts to the underlying type and
    // back. The fixed underlying type makes a combined value valid even without an enumerator of
    // its own: 1 | 2 gives 3, which a switch over the named enumerators alone would miss.
    return static_cast<CompressionMode>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

constexpr CompressionMode operator&(CompressionMode a, CompressionMode b) noexcept
{
    // This is the way to test for one mode. With gzip and deflate set, 3 & 1 gives 1, which is
    // kGzip; with gzip only, 1 & 2 gives 0. The result does not convert to bool, so compare it
    // with CompressionMode::kNone.
    return static_cast<CompressionMode>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}

constexpr CompressionMode& operator|=(CompressionMode& a, CompressionMode b) noexcept
{
    // The right side uses the overload above, and the result is the caller's own variable, so
    // calls can be chained.
    return a = a | b;
}

constexpr CompressionMode& operator&=(CompressionMode& a, CompressionMode b) noexcept
{
    // Keeps only the modes named in b. There is no complement operator here, so a mode is dropped
    // by naming those to keep: 3 &= kGzip leaves 1, without deflate.
    return a = a & b;
}

// "none", "gzip", "deflate" or "gzip,deflate".
std::ostream& operator<<(std::ostream& out, CompressionMode mode);

// kOn lets the transport delay small segments (no TCP_NODELAY), kOff sends
// at once (TCP_NODELAY), kDefault leaves the socket as the system sets it.
enum class TcpIpDelay : std::uint8_t {
    // The starting value in a Configuration, so the socket option stays untouched until a caller
    // picks one of the other two.
    kDefault = 0,
    kOn = 1,
    kOff = 2,
};

// Scoped enums do not convert to a number by themselves, so streaming one needs an operator of its
// own. Only <iosfwd> is included here; code that really streams a value must include <ostream>.
std::ostream& operator<<(std::ostream& out, TcpIpDelay delay);

// The numbers do not rise with strictness: kOptional is 2 and kMandatory is 1. Compare for
// equality, never with less or greater.
enum class CryptoPolicy : std::uint8_t {
    kOff = 0,
    kMandatory = 1,
    kOptional = 2,
};

std::ostream& operator<<(std::ostream& out, CryptoPolicy policy);

// Holds two file names and a passphrase as plain strings and opens no file itself. Binding stores
// it by value, so a copied Binding carries all three, the passphrase included.
class CertificateData {
public:
    const std::string& GetCertificateFilename() const { return m_certificate_filename; }
    void SetCertificateFilename(const std::string& name) { m_certificate_filename = name; }
    const std::string& GetPrivateKeyFilename() const { return m_private_key_filename; }
    void SetPrivateKeyFilename(const std::string& name) { m_private_key_filename = name; }
    const std::string& GetPrivateKeyPassphrase() const { return m_private_key_passphrase; }
    void SetPrivateKeyPassphrase(const std::string& passphrase) { m_private_key_passphrase = passphrase; }

private:
    std::string m_certificate_filename;
    std::string m_private_key_filename;
    std::string m_private_key_passphrase;
};

// One network endpoint.
class Binding {
public:
    using PortRange = std::pair<unsigned short, unsigned short>;
    // Together with the next constant this is the range 49152 to 65535 that IANA sets aside for
    // dynamic ports; the upper end is also the largest value a 16-bit port can hold.
    static constexpr unsigned short kStartDynamicPortRange = 49152;
    static constexpr unsigned short kEndDynamicPortRange = 65535;
    static constexpr CryptoPolicy kDefaultCryptoPolicy = CryptoPolicy::kOff;

    // Leaves the port at 0 with the dynamic port off, a state Validate refuses. Call SetPort,
    // SetDynamicPort(true) or SetDynamicPortRange before the binding is used.
    explicit Binding(std::string host) : m_host(std::move(host)) {}
    Binding(std::string host, std::uint16_t port) : m_host(std::move(host)), m_port(port) {}

    const std::string& GetHost() const { return m_host; }
    void SetHost(const std::string& host) { m_host = host; }
    std::uint16_t GetPort() const { return m_port; }
    // Does not touch the dynamic flag: a binding that was dynamic stays so until
    // SetDynamicPort(false).
    void SetPort(std::uint16_t port) { m_port = port; }
    bool IsDynamicPort() const { return m_dynamic_port; }
    void SetDynamicPort(bool dynamic) { m_dynamic_port = dynamic; }
    const PortRange& GetDynamicPortRange() const { return m_dynamic_port_range; }
    // Also turns the dynamic port on.
    void SetDynamicPortRange(const PortRange& range)
    {
        m_dynamic_port_range = range;
        // The fixed port is left as it was. After a range of 50000 to 50010, SetDynamicPort(false)
        // goes back to m_port, and the range is kept for the next time the flag is turned on.
        m_dynamic_port = true;
    }
    CryptoPolicy GetCryptoPolicy() const { return m_crypto_policy; }
    void SetCryptoPolicy(CryptoPolicy policy) { m_crypto_policy = policy; }
    const std::string& GetCACertificatePath() const { return m_ca_certificate_path; }
    void SetCACertificatePath(const std::string& path) { m_ca_certificate_path = path; }
    const CertificateData& GetCertificateData() const { return m_certificate_data; }
    // Unlike the port range setter, this switches nothing on: the policy stays kOff until
    // SetCryptoPolicy is called.
    void SetCertificateData(const CertificateData& data) { m_certificate_data = data; }
    // The host (without a "%zone" suffix) is a textual IPv6 address.
    bool IsIpv6() const;

private:
    std::string m_host;
    std::uint16_t m_port = 0;
    bool m_dynamic_port = false;
    PortRange m_dynamic_port_range{kStartDynamicPortRange, kEndDynamicPortRange};
    CryptoPolicy m_crypto_policy = kDefaultCryptoPolicy;
    std::string m_ca_certificate_path;
    CertificateData m_certificate_data;
};

class Configuration {
public:
    using Bindings = std::vector<Binding, StdAllocator<Binding>>;
    using HeaderField = std::pair<std::string, std::string>;
    using DefaultHeaders = std::vector<HeaderField, StdAllocator<HeaderField>>;

    // Evaluates to 3. It can be a constant only because operator| above is constexpr and already
    // defined at this point.
    static constexpr CompressionMode kCompressionMode = CompressionMode::kGzip | CompressionMode::kDeflate;
    static constexpr std::uint64_t kCompressionLimit = 1400;
    static constexpr bool kCaching = true;
    static constexpr std::uint64_t kCacheSize = 1024;
    static constexpr std::uint64_t kMaxClientSubscriptions = 0;
    static constexpr std::uint64_t kMaxTotalSubscriptions = 0;
    static constexpr std::uint64_t kWebsocketConnectionLimit = 0;
    // Time-outs are whole seconds. Minutes convert by themselves, but milliseconds do not compile
    // without a duration_cast, which would turn 500 ms into 0 s.
    static constexpr std::chrono::seconds kTimeout{10};
    static constexpr std::chrono::seconds kPingPongTimeout{5};
    static constexpr std::uint64_t kMaxBufferSize = 2097152;
    // Must not exceed the maximum buffer size. The defaults fit, 65536 against 2097152, but
    // lowering only the buffer to 32768 makes Validate throw, so lower this value along with it.
    // The order of the two setter calls does not matter.
    static constexpr std::uint64_t kTcpChunkSize = 65536;
    static constexpr std::uint64_t kMaxFrameSize = 1024;
    static constexpr std::uint64_t kMaxWebsocketBufferSize = 2097152;
    static constexpr std::uint64_t kMaxWsFrameSize = 1024;
    static constexpr std::uint64_t kMaxChunkSize = 8192;
    static constexpr bool kKeepAlive = false;
    static constexpr std::chrono::seconds kKeepAliveTimeout{60};
    static constexpr std::uint64_t kKeepAliveMax = 0;
    // The least "max_buffer_size" and "max_websocket_buffer_size" that work.
    static constexpr std::uint64_t kMinBufferSize = 1024;
    // 0: half the process's descriptor limit, at most 1024.
    static constexpr std::uint64_t kMaxConnections = 0;
    static constexpr std::uint64_t kEventLoopInterval = 200;
    static constexpr bool kPropertyFiltersEnabled = true;

    explicit Configuration(std::string id);
    // A copy of `other` under a new identifier.
    Configuration(std::string id, const Configuration& other);
    // Copies draw their sequences and proxy address from the default allocator.
    Configuration(const Configuration& other);
    // Copies the identifier as well. To take over settings under another name, use the constructor
    // with an identifier and a source.
    Configuration& operator=(const Configuration& other) = default;
    // With the destructor and copy operations declared, the class has no implicit moves: std::move
    // on a Configuration still copies. A derived object copied into a plain Configuration loses
    // its derived part and its own Validate.
    virtual ~Configuration() = default;

    // Throws ConfigurationException for an empty identifier, a binding
    // without host, or with port 0 that is not dynamic, and for a size below
    // what can work (the message names the key): "max_buffer_size" and
    // "max_websocket_buffer_size" below kMinBufferSize, "tcp_chunk_size",
    // "max_outgoing_websocket_frame_size" or "max_chunk_size" of 0, a
    // "tcp_chunk_size" over "max_buffer_size".
    virtual void Validate() const;

    const std::string& GetId() const { return m_id; }
    CompressionMode GetCompressionMode() const { return m_compression_mode; }
    void SetCompressionMode(CompressionMode mode) { m_compression_mode = mode; }
    std::uint64_t GetCompressionLimit() const { return m_compression_limit; }
    void SetCompressionLimit(std::uint64_t limit) { m_compression_limit = limit; }
    bool IsCaching() const { return m_caching; }
    void SetCaching(bool caching) { m_caching = caching; }
    std::uint64_t GetCacheSize() const { return m_cache_size; }
    void SetCacheSize(std::uint64_t size) { m_cache_size = size; }
    const Bindings& GetBindings() const { return m_bindings; }
    // Copies the elements into the existing list, which keeps its allocator. References and
    // iterators obtained earlier through GetBindings to its elements become invalid.
    void SetBindings(const Bindings& bindings) { m_bindings.assign(bindings.begin(), bindings.end()); }
    // A vector with the standard allocator is a different type from Bindings and cannot be
    // assigned to it directly; copying by iterator range bridges the two.
    void SetBindings(const std::vector<Binding>& bindings) { m_bindings.assign(bindings.begin(), bindings.end()); }
    const DefaultHeaders& GetDefaultHeaders() const { return m_default_headers; }
    void SetDefaultHeaders(const DefaultHeaders& headers) { m_default_headers.assign(headers.begin(), headers.end()); }
    void SetDefaultHeaders(const std::vector<HeaderField>& headers)
    {
        m_default_headers.assign(headers.begin(), headers.end());
    }
    std::uint32_t GetMinEventInterval() const { return m_min_event_interval; }
    void SetMinEventInterval(std::uint32_t interval) { m_min_event_interval = interval; }
    std::uint32_t GetMinEventUpdateLimit() const { return m_min_event_update_limit; }
    void SetMinEventUpdateLimit(std::uint32_t limit) { m_min_event_update_limit = limit; }
    std::uint64_t GetMaxClientSubscriptions() const { return m_max_client_subscriptions; }
    void SetMaxClientSubscriptions(std::uint64_t limit) { m_max_client_subscriptions = limit; }
    std::uint64_t GetMaxTotalSubscriptions() const { return m_max_total_subscriptions; }
    void SetMaxTotalSubscriptions(std::uint64_t limit) { m_max_total_subscriptions = limit; }
    std::uint64_t GetWebsocketConnectionLimit() const { return m_websocket_connection_limit; }
    void SetWebsocketConnectionLimit(std::uint64_t limit) { m_websocket_connection_limit = limit; }
    std::uint16_t GetWebsocketConnectionLimitErrorCode() const { return m_websocket_connection_limit_error_code; }
    void SetWebsocketConnectionLimitErrorCode(std::uint16_t code) { m_websocket_connection_limit_error_code = code; }
    // Returned by value, unlike the identifier, so the text outlives later changes to the object.
    std::string GetWebsocketConnectionLimitErrorMessage() const { return m_websocket_connection_limit_error_message; }
    void SetWebsocketConnectionLimitErrorMessage(const std::string& message)
    {
        m_websocket_connection_limit_error_message = message;
    }
    std::chrono::seconds GetTimeout() const { return m_timeout; }
    void SetTimeout(std::chrono::seconds timeout) { m_timeout = timeout; }
    std::chrono::seconds GetPingPongTimeout() const { return m_ping_pong_timeout; }
    void SetPingPongTimeout(std::chrono::seconds timeout) { m_ping_pong_timeout = timeout; }
    TcpIpDelay GetTcpIpDelay() const { return m_tcp_ip_delay; }
    void SetTcpIpDelay(TcpIpDelay delay) { m_tcp_ip_delay = delay; }
    std::uint64_t GetMaxBufferSize() const { return m_max_buffer_size; }
    void SetMaxBufferSize(std::uint64_t size) { m_max_buffer_size = size; }
    std::uint64_t GetTcpChunkSize() const { return m_tcp_chunk_size; }
    void SetTcpChunkSize(std::uint64_t size) { m_tcp_chunk_size = size; }
    std::uint64_t GetMaxFrameSize() const { return m_max_frame_size; }
    void SetMaxFrameSize(std::uint64_t size) { m_max_frame_size = size; }
    std::uint64_t GetMaxWebsocketBufferSize() const { return m_max_websocket_buffer_size; }
    void SetMaxWebsocketBufferSize(std::uint64_t size) { m_max_websocket_buffer_size = size; }
    // Builds a new Uri on the default allocator at each call, so fetch it once rather than in a
    // loop.
    Uri GetProxyAddress() const { return Uri(m_proxy_address, GetDefaultAllocator()); }
    void SetProxyAddress(const Uri& address) { m_proxy_address = address; }
    std::uint64_t GetMaxWsOutgoingFrameSize() const { return m_max_ws_outgoing_frame_size; }
    void SetMaxWsOutgoingFrameSize(std::uint64_t size) { m_max_ws_outgoing_frame_size = size; }
    std::uint64_t GetMaxWsIncomingFrameSize() const { return m_max_ws_incoming_frame_size; }
    void SetMaxWsIncomingFrameSize(std::uint64_t size) { m_max_ws_incoming_frame_size = size; }
    std::uint64_t GetMaxChunkSize() const { return m_max_chunk_size; }
    void SetMaxChunkSize(std::uint64_t size) { m_max_chunk_size = size; }
    bool IsKeepAlive() const { return m_keep_alive; }
    void SetKeepAlive(bool keep_alive) { m_keep_alive = keep_alive; }
    std::chrono::seconds GetKeepAliveTimeout() const { return m_keep_alive_timeout; }
    // Does not turn keep-alive on; that flag starts as false and has its own setter.
    void SetKeepAliveTimeout(std::chrono::seconds timeout) { m_keep_alive_timeout = timeout; }
    std::uint64_t GetKeepAliveMax() const { return m_keep_alive_max; }
    void SetKeepAliveMax(std::uint64_t max) { m_keep_alive_max = max; }
    // The open HTTP connections a binding of a server keeps at once.
    std::uint64_t GetMaxConnections() const { return m_max_connections; }
    void SetMaxConnections(std::uint64_t max) { m_max_connections = max; }
    std::uint64_t GetEventLoopInterval() const { return m_event_loop_interval; }
    void SetEventLoopInterval(std::uint64_t interval) { m_event_loop_interval = interval; }
    bool IsPropertyFiltersEnabled() const { return m_property_filters_enabled; }
    void SetPropertyFiltersEnabled(bool enabled) { m_property_filters_enabled = enabled; }

private:
    // The client's per-request path reads the proxy address in place: a
    // copy for every request costs more than the rest of the look-up.
    friend struct ConfigurationReader;

    // Has no setter, yet it is not const, because a const member would delete the defaulted
    // assignment.
    std::string m_id;
    // The initialisers from here on apply wherever a constructor does not set the field. When
    // adding a field, check the copying constructors too; the defaulted assignment picks it up by
    // itself.
    CompressionMode m_compression_mode = kCompressionMode;
    std::uint64_t m_compression_limit = kCompressionLimit;
    bool m_caching = kCaching;
    std::uint64_t m_cache_size = kCacheSize;
    Bindings m_bindings;
    // A list of pairs rather than a map, so the order given and repeated names are kept.
    DefaultHeaders m_default_headers;
    std::uint32_t m_min_event_interval = 0;
    std::uint32_t m_min_event_update_limit = 0;
    std::uint64_t m_max_client_subscriptions = kMaxClientSubscriptions;
    std::uint64_t m_max_total_subscriptions = kMaxTotalSubscriptions;
    std::uint64_t m_websocket_connection_limit = kWebsocketConnectionLimit;
    std::uint16_t m_websocket_connection_limit_error_code = 0;
    std::string m_websocket_connection_limit_error_message;
    std::chrono::seconds m_timeout = kTimeout;
    std::chrono::seconds m_ping_pong_timeout = kPingPongTimeout;
    TcpIpDelay m_tcp_ip_delay = TcpIpDelay::kDefault;
    std::uint64_t m_max_buffer_size = kMaxBufferSize;
    std::uint64_t m_tcp_chunk_size = kTcpChunkSize;
    std::uint64_t m_max_frame_size = kMaxFrameSize;
    std::uint64_t m_max_websocket_buffer_size = kMaxWebsocketBufferSize;
    Uri m_proxy_address;
    std::uint64_t m_max_ws_outgoing_frame_size = kMaxWsFrameSize;
    // Shares its default with the outgoing size but is set separately; changing one leaves the
    // other as it is.
    std::uint64_t m_max_ws_incoming_frame_size = kMaxWsFrameSize;
    std::uint64_t m_max_chunk_size = kMaxChunkSize;
    bool m_keep_alive = kKeepAlive;
    std::chrono::seconds m_keep_alive_timeout = kKeepAliveTimeout;
    std::uint64_t m_keep_alive_max = kKeepAliveMax;
    // A 0 is stored and returned as 0, so the reader of the value has to work out the real limit:
    // 512 for a descriptor limit of 1024, and 1024 for one of 4096, where half would be 2048.
    std::uint64_t m_max_connections = kMaxConnections;
    std::uint64_t m_event_loop_interval = kEventLoopInterval;
    bool m_property_filters_enabled = kPropertyFiltersEnabled;
};

} // namespace ara::rest::config
