// Event limits, per-client counters and client identities of one instance.

#include "event/event_info.h"

namespace ara::rest::event {
namespace {

// One connection: the client's end and the server's. Two bindings of one
// instance may each see a client at the same address and port, and those
// are two connections (likely two processes).
std::string cache_key(const std::string& address, std::uint16_t port, std::uint16_t server_port,
                      const std::string& server_address)
{
    return address + "|" + std::to_string(port) + "|" + server_address + "|" + std::to_string(server_port);
}

void decrement(std::map<std::string, std::uint64_t>& counts, const std::string& identity, std::uint64_t by,
               std::uint64_t* total)
{
    auto found = counts.find(identity);
    if (found == counts.end()) {
        return;
    }
    const std::uint64_t taken = by < found->second ? by : found->second;
    found->second -= taken;
    if (total != nullptr) {
        *total -= taken;
    }
    if (found->second == 0) {
        counts.erase(found);
    }
}

std::uint64_t count_of(const std::map<std::string, std::uint64_t>& counts, const std::string& identity)
{
    const auto found = counts.find(identity);
    return found == counts.end() ? 0 : found->second;
}

} // namespace

EventInfo::EventInfo() : m_identifier(std::make_shared<ClientIdentifier>()) {}

EventInfo::~EventInfo() = default;

EventInfo& EventInfo::ForInstance(const std::string& instance_id)
{
    static std::mutex lock;
    // Never destroyed: channels of servers in static storage may still use it.
    static auto* instances = new std::map<std::string, std::unique_ptr<EventInfo>>();
    std::lock_guard guard(lock);
    auto& entry = (*instances)[instance_id];
    if (!entry) {
        entry = std::make_unique<EventInfo>();
    }
    return *entry;
}

void EventInfo::SetMinEventInterval(std::uint32_t milliseconds)
{
    std::lock_guard lock(m_subscription_lock);
    m_min_event_interval = milliseconds < kMinEventIntervalFloor ? kMinEventIntervalFloor : milliseconds;
}

std::uint32_t EventInfo::GetMinEventInterval() const
{
    std::lock_guard lock(m_subscription_lock);
    return m_min_event_interval;
}

void EventInfo::SetMinEventUpdateLimit(std::uint32_t milliseconds)
{
    std::lock_guard lock(m_subscription_lock);
    m_min_event_update_limit = milliseconds;
}

std::uint32_t EventInfo::GetMinEventUpdateLimit() const
{
    std::lock_guard lock(m_subscription_lock);
    return m_min_event_update_limit;
}

void EventInfo::SetMaxClientSubscriptions(std::uint64_t limit)
{
    std::lock_guard lock(m_subscription_lock);
    m_max_client_subscriptions = limit == 0 ? kClientSubscriptionCeiling : limit;
}

std::uint64_t EventInfo::GetMaxClientSubscriptions() const
{
    std::lock_guard lock(m_subscription_lock);
    return m_max_client_subscriptions;
}

void EventInfo::SetMaxTotalSubscriptions(std::uint64_t limit)
{
    std::lock_guard lock(m_subscription_lock);
    m_max_total_subscriptions = limit == 0 ? kTotalSubscriptionCeiling : limit;
}

std::uint64_t EventInfo::GetMaxTotalSubscriptions() const
{
    std::lock_guard lock(m_subscription_lock);
    return m_max_total_subscriptions;
}

void EventInfo::SetWebsocketConnectionLimit(std::uint64_t limit)
{
    std::lock_guard lock(m_websocket_lock);
    m_websocket_limit = limit;
}

std::uint64_t EventInfo::GetWebsocketConnectionLimit() const
{
    std::lock_guard lock(m_websocket_lock);
    return m_websocket_limit;
}

void EventInfo::SetWebsocketConnectionLimitErrorCode(std::uint16_t code)
{
    std::lock_guard lock(m_websocket_lock);
    m_limit_error_code = code;
}

std::uint16_t EventInfo::GetWebsocketConnectionLimitErrorCode() const
{
    std::lock_guard lock(m_websocket_lock);
    return m_limit_error_code;
}

void EventInfo::SetWebsocketConnectionLimitErrorMessage(const std::string& text)
{
    std::lock_guard lock(m_websocket_lock);
    m_limit_error_text = text;
}

std::string EventInfo::GetWebsocketConnectionLimitErrorMessage() const
{
    std::lock_guard lock(m_websocket_lock);
    return m_limit_error_text;
}

void EventInfo::AddClientSubscription(const std::string& identity)
{
    std::lock_guard lock(m_subscription_lock);
    ++m_subscriptions[identity];
    ++m_total_subscriptions;
}

std::uint64_t EventInfo::RemoveClientSubscriptions(const std::string& identity, std::uint64_t count)
{
    std::lock_guard lock(m_subscription_lock);
    decrement(m_subscriptions, identity, count, &m_total_subscriptions);
    return count_of(m_subscriptions, identity);
}

bool EventInfo::TryAddClientSubscription(const std::string& identity)
{
    std::lock_guard lock(m_subscription_lock);
    if (count_of(m_subscriptions, identity) >= m_max_client_subscriptions ||
        m_total_subscriptions >= m_max_total_subscriptions) {
        return false;
    }
    ++m_subscriptions[identity];
    ++m_total_subscriptions;
    return true;
}

bool EventInfo::IsSubscriptionLimitReached(const std::string& identity) const
{
    std::lock_guard lock(m_subscription_lock);
    return count_of(m_subscriptions, identity) >= m_max_client_subscriptions ||
           m_total_subscriptions >= m_max_total_subscriptions;
}

std::uint64_t EventInfo::GetClientSubscriptions(const std::string& identity) const
{
    std::lock_guard lock(m_subscription_lock);
    return count_of(m_subscriptions, identity);
}

std::uint64_t EventInfo::GetTotalSubscriptions() const
{
    std::lock_guard lock(m_subscription_lock);
    return m_total_subscriptions;
}

void EventInfo::AddClientWebsocket(const std::string& identity)
{
    std::lock_guard lock(m_websocket_lock);
    ++m_websockets[identity];
}

std::uint64_t EventInfo::RemoveClientWebsocket(const std::string& identity)
{
    std::lock_guard lock(m_websocket_lock);
    decrement(m_websockets, identity, 1, nullptr);
    return count_of(m_websockets, identity);
}

bool EventInfo::IsWebsocketConnectionLimitReached(const std::string& identity) const
{
    std::lock_guard lock(m_websocket_lock);
    return m_websocket_limit != 0 && count_of(m_websockets, identity) > m_websocket_limit;
}

std::uint64_t EventInfo::GetClientWebsockets(const std::string& identity) const
{
    std::lock_guard lock(m_websocket_lock);
    return count_of(m_websockets, identity);
}

std::uint64_t EventInfo::GetTotalNumberOfWebsockets() const
{
    std::lock_guard lock(m_websocket_lock);
    std::uint64_t total = 0;
    for (const auto& entry : m_websockets) {
        total += entry.second;
    }
    return total;
}

std::string EventInfo::Identify(const std::string& address, std::uint16_t port, std::uint16_t server_port,
                                const std::string& server_address)
{
    // Every local program connects from the same address (the loopback one,
    // or the host's own address it reached the server at): counted by it,
    // one program holding its share would lock every other one out. Off
    // loopback only the kernel tells a local client from another host's,
    // which it can be asked for only with the server's end of the connection.
    const bool loopback = IsLoopbackAddress(address);
    if (!loopback && server_address.empty()) {
        return address;
    }
    const bool limited = GetWebsocketConnectionLimit() != 0;
    std::shared_ptr<ClientIdentifier> identifier;
    {
        std::lock_guard lock(m_identity_lock);
        const auto found = m_process_cache.find(cache_key(address, port, server_port, server_address));
        if (found != m_process_cache.end()) {
            return found->second.identity;
        }
        identifier = m_identifier;
    }
    // The lookup runs without the lock: it may read many processes' links.
    const auto local = identifier->Find(address, port, server_port, server_address);
    if (!loopback && !local) {
        // No socket of this host: a client of another one.
        return address;
    }
    const std::string connection = address + " port " + std::to_string(port);
    if (!local || local->lookup == oz::plk::peers::Lookup::gave_up) {
        // Gone already (no socket of this host has these ends), or its
        // process not looked at yet (the lookup left processes unread: its
        // links ran out, or a process held more descriptors than were
        // left, as the client's own may): its own connection's share,
        // never the address every local program shares, and not kept,
        // since it is no verdict on the client.
        return connection;
    }
    // A client whose process this one may not read (another user's while
    // the server is not root, another process namespace's) has the share of
    // its connection, unless websockets are limited per client: more
    // connections would then give it more than its share, so it shares its
    // user's (the kernel names the socket's owner), never every local
    // program's.
    const pid_t pid = local->peer.pid;
    const std::string identity = pid != 0 ? "pid:" + std::to_string(pid)
                                 : limited ? "uid:" + std::to_string(local->peer.uid)
                                           : connection;
    std::lock_guard lock(m_identity_lock);
    m_process_cache.emplace(cache_key(address, port, server_port, server_address),
                            Identified{identity, pid != 0 ? local->inode : 0});
    return identity;
}

void EventInfo::ForgetClient(const std::string& address, std::uint16_t port, std::uint16_t server_port,
                             const std::string& server_address)
{
    std::uint64_t inode = 0;
    std::shared_ptr<ClientIdentifier> identifier;
    {
        std::lock_guard lock(m_identity_lock);
        const auto found = m_process_cache.find(cache_key(address, port, server_port, server_address));
        if (found == m_process_cache.end()) {
            return;
        }
        inode = found->second.inode;
        identifier = m_identifier;
        m_process_cache.erase(found);
    }
    identifier->Forget(inode);
}

} // namespace ara::rest::event
