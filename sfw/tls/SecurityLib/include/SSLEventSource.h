#pragma once

// The connection events of every TLS socket and manager: set-up failed,
// handshake started, established, authentication failed, closed. Raised
// synchronously on the thread of the socket operation; the event's mutex
// guards only its list of delegates, never a running delegate.

#include <cstdint>
#include <string>

#include <Poco/BasicEvent.h>
#include <Poco/Mutex.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Types.h>

#include <sfw/util/LogPace.h>

namespace Wexa::Sec {

enum ConnectionStatus : uint32_t {
    CONNECTING = 0,
    INITIALIZATION_FAILED = 1,
    HANDSHAKE_STARTED = 2,
    CONNECTION_ESTABLISHED = 3,
    AUTHENTICATION_FAILED = 4,
    CONNECTION_CLOSED = 5
};

struct ConnectionInfo {
    ConnectionInfo() = default;
    // Addresses as Poco::Net::IPAddress::toString writes them (IPv6 without brackets).
    ConnectionInfo(const Poco::Net::SocketAddress& host, const Poco::Net::SocketAddress& peer);

    Poco::UInt16 host_port = 0;
    Poco::UInt16 peer_port = 0;
    std::string host_ip;
    std::string peer_ip;
};

class SSLEventSource {
public:
    struct EventData {
        EventData(ConnectionInfo info, ConnectionStatus status, Wexa::Util::LogPace* pace = nullptr)
            : info(std::move(info)), status(status), pace(pace)
        {}
        ConnectionInfo info;
        ConnectionStatus status;
        // Where the event log's line keeps its pace (a server's sockets
        // share one); none: said each time.
        Wexa::Util::LogPace* pace;
    };

    SSLEventSource() = default;

    // Writes established connections (priority 6) and failed
    // authentications (priority 4) to the framework log.
    void enableEventLog();
    void disableEventLog();

    Poco::BasicEvent<const EventData, Poco::FastMutex> SSLConnectionEvent;

protected:
    // Every event of `from` raised again on `to`; no cycles.
    static void setEventForwarding(SSLEventSource& from, SSLEventSource& to);
    static void removeEventForwarding(SSLEventSource& from, SSLEventSource& to);

    void notify(const EventData& data);
    void notifyConnectionStatus(const ConnectionInfo& info, ConnectionStatus status);
    void notifyConnectionEstablished(const ConnectionInfo& info);
    // `pace`: that of the line the event log writes (see EventData).
    void notifyAuthenticationFailed(const ConnectionInfo& info, Wexa::Util::LogPace* pace = nullptr);
};

class NotificationTarget {
public:
    static void cbPrintConnectionEvent(const SSLEventSource::EventData& data);
};

} // namespace Wexa::Sec
