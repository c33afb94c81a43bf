/*
 * Turns kernel socket addresses into client entries and back, and keeps the entries in a vector
 * guarded by one mutex. An entry is built from an address and stored by add_client under its
 * initial connection id. It is marked as no longer new and given its lasting id through its
 * socket. Lookups by id or socket then serve the server until the entry is removed. A lookup that
 * finds nothing returns nullopt, and an update or removal that matches nothing leaves the table as
 * it was.
 */
#include "network/client_manager.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace oz::dm::doip::network {

// The address bytes stay in network order while the port is converted to host order, so port
// comparisons work on plain numbers. Each family other than AF_INET is read as IPv6, so the caller
// must pass one of the two.
Client_entry::Client_entry(const sockaddr_storage& address, std::uint16_t protocol, int socket,
                           std::uint16_t connection_id)
    : socket(socket), protocol(protocol), connection_id(connection_id)
{
    is_ipv4 = address.ss_family == AF_INET;
    if (is_ipv4) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        ipv4_address = in->sin_addr.s_addr;
        port = ntohs(in->sin_port);
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        std::memcpy(ipv6_address.data(), &in6->sin6_addr, 16);
        port = ntohs(in6->sin6_port);
    }
}

// The address is expected in network byte order and the port in host order, as the constructor
// from a sockaddr stores them. id_assigned stays false, so a later set_connection_id can still
// replace the id given here.
Client_entry Client_entry::ipv4(std::uint16_t protocol, int socket, std::uint32_t address, std::uint16_t port,
                                std::uint16_t connection_id)
{
    Client_entry e;
    e.protocol = protocol;
    e.socket = socket;
    e.ipv4_address = address;
    e.port = port;
    e.connection_id = connection_id;
    e.is_ipv4 = true;
    return e;
}

Client_entry Client_entry::ipv6(std::uint16_t protocol, int socket, const std::array<std::uint8_t, 16>& address,
                                std::uint16_t port, std::uint16_t connection_id)
{
    Client_entry e;
    e.protocol = protocol;
    e.socket = socket;
    e.ipv6_address = address;
    e.port = port;
    e.connection_id = connection_id;
    e.is_ipv4 = false;
    return e;
}

sockaddr_storage Client_entry::to_sockaddr() const
{
    // Zeroed first because an entry holds only address and port: the IPv6 flow information and
    // scope id go out as 0. The valid length is the family's own, which sockaddr_length gives, not
    // the size of this storage.
    sockaddr_storage s{};
    if (is_ipv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&s);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = ipv4_address;
        in->sin_port = htons(port);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
        in6->sin6_family = AF_INET6;
        std::memcpy(&in6->sin6_addr, ipv6_address.data(), 16);
        in6->sin6_port = htons(port);
    }
    return s;
}

std::string Client_entry::address_text() const
{
    if (is_ipv4) {
        // Every request's meta information names its tester's address: the
        // dotted quad written here, as inet_ntop writes it, without its
        // formatted print per request (at most 15 characters: no allocation).
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ipv4_address);
        // The address is stored in network order, so its bytes in memory are already in reading
        // order on any host.
        std::string text;
        for (int i = 0; i < 4; ++i) {
            if (i != 0) {
                text.push_back('.');
            }
            const unsigned byte = bytes[i];
            if (byte >= 100) {
                text.push_back(static_cast<char>('0' + byte / 100));
            }
            // Leading zeros are dropped but inner ones kept: 105 passes both tests and gives '1',
            // then 10 % 10 = '0', then '5', while 7 gives just its last digit.
            if (byte >= 10) {
                text.push_back(static_cast<char>('0' + byte / 10 % 10));
            }
            text.push_back(static_cast<char>('0' + byte % 10));
        }
        return text;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, ipv6_address.data(), text, sizeof(text)) == nullptr) {
        return "";
    }
    return text;
}

namespace {

// The family is compared first, so that only the address field which is filled in for both entries
// decides.
bool same_address(const Client_entry& a, const Client_entry& b)
{
    return a.is_ipv4 == b.is_ipv4 && (a.is_ipv4 ? a.ipv4_address == b.ipv4_address : a.ipv6_address == b.ipv6_address);
}

} // namespace

bool Client_manager::add_client(const Client_entry& entry)
{
    std::lock_guard lock(m_mutex);
    // Address and port together identify a client: one tester connecting from ports 50000 and
    // 50001 gets two entries. The search and the insertion share one lock, so two threads cannot
    // both add the same client.
    const bool present = std::any_of(m_entries.begin(), m_entries.end(), [&](const Client_entry& e) {
        return e.port == entry.port &&
            (entry.is_ipv4 ? e.ipv4_address == entry.ipv4_address : e.ipv6_address == entry.ipv6_address);
    });
    if (present) {
        return false;
    }
    m_entries.push_back(entry);
    return true;
}

std::optional<Client_entry> Client_manager::get_client_by_id(std::uint16_t connection_id)
{
    std::lock_guard lock(m_mutex);
    for (const auto& e : m_entries) {
        if (e.connection_id == connection_id) {
            // The copy is a snapshot: later changes to the table, such as a replaced socket, do
            // not show in it.
            return e;
        }
    }
    return std::nullopt;
}

std::optional<Client_entry> Client_manager::get_client_by_socket(int socket)
{
    std::lock_guard lock(m_mutex);
    for (const auto& e : m_entries) {
        if (e.socket == socket) {
            return e;
        }
    }
    return std::nullopt;
}

std::vector<Client_handle> Client_manager::get_client_handles()
{
    std::lock_guard lock(m_mutex);
    std::vector<Client_handle> handles;
    handles.reserve(m_entries.size());
    for (const auto& e : m_entries) {
        handles.emplace_back(e.connection_id, e.socket);
    }
    return handles;
}

std::size_t Client_manager::size()
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

// The given entry counts itself if it is already in the table, so the result depends on whether
// this runs before or after add_client.
std::size_t Client_manager::count_of_address(const Client_entry& entry)
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [&](const Client_entry& e) { return same_address(e, entry); }));
}

// Only drops the entry; closing the socket is left to the caller.
void Client_manager::remove_client_by_socket(int socket)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](const Client_entry& e) { return e.socket == socket; });
}

void Client_manager::remove_all_clients()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

void Client_manager::clear_new_flag(int socket)
{
    std::lock_guard lock(m_mutex);
    for (auto& e : m_entries) {
        if (e.socket == socket) {
            e.is_new = false;
            return;
        }
    }
}

void Client_manager::set_connection_id(int socket, std::uint32_t connection_id)
{
    std::lock_guard lock(m_mutex);
    for (auto& e : m_entries) {
        if (e.socket == socket) {
            // Given 3 and later 4 for the same socket, the entry keeps 3. The id is stored in 16
            // bits, so it has to fit that range to be found again by get_client_by_id.
            if (!e.id_assigned) {
                e.connection_id = static_cast<std::uint16_t>(connection_id);
                e.id_assigned = true;
            }
            return;
        }
    }
}

void Client_manager::replace_socket(std::uint16_t connection_id, int socket, int new_socket)
{
    std::lock_guard lock(m_mutex);
    for (auto& e : m_entries) {
        // Both values must match, so an entry that has the id but has already moved to another
        // socket is left alone. Afterwards the client is found under the new socket only.
        if (e.socket == socket && e.connection_id == connection_id) {
            e.socket = new_socket;
            return;
        }
    }
}

} // namespace oz::dm::doip::network
