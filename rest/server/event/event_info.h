#pragma once

// The event limits of one server instance and the counters they are held
// against: subscriptions per client and in total, event websockets per
// client, the minimum interval of periodic events and the minimum update
// limit of triggered ones.
//
// A client is its identity: its address, or, for a client of this host
// (over loopback or any other address of the host), "pid:" and the process
// that owns its socket, so local programs each get their own share and no
// client gains one by opening connections from more source ports. A local
// client whose process this one may not read is "uid:" and its user while
// a websocket limit is set, else its connection (address and port); one
// whose process was not looked at yet (the lookup's budget ran out) is its
// connection, and that is not cached. A limit of 0 in the configuration
// means the built-in ceiling, never "unlimited".
//
// One EventInfo per instance id (ForInstance), kept for the process's life.
// Each group of fields has its own lock; no operation calls out with one held.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "event/client_identity.h"

namespace ara::rest::event {

class EventInfo {
public:
    static constexpr std::uint64_t kClientSubscriptionCeiling = 256;
    static constexpr std::uint64_t kTotalSubscriptionCeiling = 4096;
    static constexpr std::uint32_t kMinEventIntervalFloor = 10;

    EventInfo();
    virtual ~EventInfo();
    EventInfo(const EventInfo&) = delete;
    EventInfo& operator=(const EventInfo&) = delete;

    // The entry of an instance, made on first use.
    static EventInfo& ForInstance(const std::string& instance_id);

    void SetMinEventInterval(std::uint32_t milliseconds);
    std::uint32_t GetMinEventInterval() const;
    void SetMinEventUpdateLimit(std::uint32_t milliseconds);
    std::uint32_t GetMinEventUpdateLimit() const;
    void SetMaxClientSubscriptions(std::uint64_t limit);
    std::uint64_t GetMaxClientSubscriptions() const;
    void SetMaxTotalSubscriptions(std::uint64_t limit);
    std::uint64_t GetMaxTotalSubscriptions() const;
    void SetWebsocketConnectionLimit(std::uint64_t limit);
    std::uint64_t GetWebsocketConnectionLimit() const;
    void SetWebsocketConnectionLimitErrorCode(std::uint16_t code);
    std::uint16_t GetWebsocketConnectionLimitErrorCode() const;
    void SetWebsocketConnectionLimitErrorMessage(const std::string& text);
    std::string GetWebsocketConnectionLimitErrorMessage() const;

    // Subscriptions of a client identity.
    void AddClientSubscription(const std::string& identity);
    // Takes `count` of the client's subscriptions back (never below 0);
    // returns what is left.
    std::uint64_t RemoveClientSubscriptions(const std::string& identity, std::uint64_t count);
    bool IsSubscriptionLimitReached(const std::string& identity) const;
    // The test and the count in one step under the lock: false, counting
    // nothing, when the client's or the total limit is reached.
    bool TryAddClientSubscription(const std::string& identity);
    std::uint64_t GetClientSubscriptions(const std::string& identity) const;
    std::uint64_t GetTotalSubscriptions() const;

    // Websockets of a client identity.
    void AddClientWebsocket(const std::string& identity);
    std::uint64_t RemoveClientWebsocket(const std::string& identity);
    virtual bool IsWebsocketConnectionLimitReached(const std::string& identity) const;
    std::uint64_t GetClientWebsockets(const std::string& identity) const;
    std::uint64_t GetTotalNumberOfWebsockets() const;

    // The identity of the client at address:port on the server port (and
    // the server's address of that connection, when known: without it only
    // a loopback client is looked up). Asks the kernel for the client's
    // socket and reads /proc for a client of this host (the result is
    // cached for that connection, both its ends, until ForgetClient with
    // the same four values); a client of another host is its address.
    std::string Identify(const std::string& address, std::uint16_t port, std::uint16_t server_port,
                         const std::string& server_address = std::string());
    void ForgetClient(const std::string& address, std::uint16_t port, std::uint16_t server_port,
                      const std::string& server_address = std::string());

private:
    mutable std::mutex m_subscription_lock;
    std::uint32_t m_min_event_interval = kMinEventIntervalFloor;
    std::uint32_t m_min_event_update_limit = 0;
    std::uint64_t m_max_client_subscriptions = kClientSubscriptionCeiling;
    std::uint64_t m_max_total_subscriptions = kTotalSubscriptionCeiling;
    std::map<std::string, std::uint64_t> m_subscriptions;
    std::uint64_t m_total_subscriptions = 0;

    mutable std::mutex m_websocket_lock;
    std::uint64_t m_websocket_limit = 0;
    std::uint16_t m_limit_error_code = 0;
    std::string m_limit_error_text;
    std::map<std::string, std::uint64_t> m_websockets;

    mutable std::mutex m_identity_lock;
    struct Identified {
        std::string identity;
        // The client's socket, 0 when its process was not found.
        std::uint64_t inode = 0;
    };
    std::map<std::string, Identified> m_process_cache;
    std::shared_ptr<ClientIdentifier> m_identifier;
};

} // namespace ara::rest::event
