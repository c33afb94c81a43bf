// Local event clients told apart by process: the platform's lookup, by the
// connection's ends, and the socket table where the kernel cannot be asked.

#include "event/client_identity.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace ara::rest::event {
namespace {

unsigned hex_value(char c)
{
    return static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
}

// "0100007F:1F90" -> the address word 0x0100007F and the port 0x1F90; an
// IPv6 address is four such words. False for anything else.
bool parse_endpoint(const std::string& text, std::array<std::uint32_t, 4>& address, bool& ipv6, std::uint16_t& port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || (colon != 8 && colon != 32) || text.size() - colon - 1 != 4) {
        return false;
    }
    for (const char c : text) {
        if (c != ':' && !std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    if (text.find(':') != colon) {
        return false;
    }
    address = {};
    for (std::size_t i = 0; i < colon; ++i) {
        address[i / 8] = address[i / 8] * 16 + hex_value(text[i]);
    }
    ipv6 = colon == 32;
    unsigned value = 0;
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        value = value * 16 + hex_value(text[i]);
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// One address of a connection, as sock_diag takes it.
struct DiagAddress {
    int family = AF_UNSPEC;
    std::array<std::uint32_t, 4> words{};
};

// "127.0.0.1", "::1"; a v4-mapped address counts as IPv4 (a v4 client of a
// dual-stack server).
std::optional<DiagAddress> diag_address(std::string text)
{
    // A link-local address's zone ("fe80::1%eth0") is no part of it.
    text = text.substr(0, text.find('%'));
    if (text.rfind("::ffff:", 0) == 0 && text.find('.') != std::string::npos) {
        text = text.substr(7);
    }
    DiagAddress address;
    if (::inet_pton(AF_INET, text.c_str(), address.words.data()) == 1) {
        address.family = AF_INET;
        return address;
    }
    if (::inet_pton(AF_INET6, text.c_str(), address.words.data()) == 1) {
        address.family = AF_INET6;
        return address;
    }
    return std::nullopt;
}

// A connection's end as the kernel's question takes it.
sockaddr_storage end_of(const DiagAddress& address, std::uint16_t port)
{
    sockaddr_storage end{};
    if (address.family == AF_INET) {
        auto& four = reinterpret_cast<sockaddr_in&>(end);
        four.sin_family = AF_INET;
        four.sin_port = htons(port);
        std::memcpy(&four.sin_addr, address.words.data(), sizeof four.sin_addr);
    } else {
        auto& six = reinterpret_cast<sockaddr_in6&>(end);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(port);
        std::memcpy(&six.sin6_addr, address.words.data(), sizeof six.sin6_addr);
    }
    return end;
}

} // namespace

std::optional<SocketTableRow> ParseSocketTableLine(const std::string& line)
{
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
    std::istringstream in(line);
    std::vector<std::string> columns;
    std::string column;
    while (columns.size() < 10 && in >> column) {
        columns.push_back(column);
    }
    if (columns.size() < 10 || columns[0].size() < 2 || columns[0].back() != ':') {
        return std::nullopt;
    }
    for (std::size_t i = 0; i + 1 < columns[0].size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(columns[0][i]))) {
            return std::nullopt;
        }
    }
    SocketTableRow row;
    bool remote_ipv6 = false;
    if (!parse_endpoint(columns[1], row.local_address, row.ipv6, row.local_port) ||
        !parse_endpoint(columns[2], row.remote_address, remote_ipv6, row.remote_port) || remote_ipv6 != row.ipv6) {
        return std::nullopt;
    }
    // The whole texts, not up to a NUL byte.
    const std::string& uid = columns[7];
    const auto [uid_end, uid_fault] = std::from_chars(uid.data(), uid.data() + uid.size(), row.uid);
    if (uid_fault != std::errc() || uid_end != uid.data() + uid.size()) {
        return std::nullopt;
    }
    const std::string& inode = columns[9];
    if (inode.empty() || inode.size() > 20 || inode.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    row.inode = columns[9];
    return row;
}

bool IsLoopbackAddress(const std::string& address)
{
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

std::optional<LocalClient> ClientIdentifier::Find(const std::string& address, std::uint16_t client_port,
                                                  std::uint16_t server_port, const std::string& server_address)
{
    const auto client = diag_address(address);
    const auto server = diag_address(server_address);
    const bool addressed = client && server && client->family == server->family;
    // One lookup at a time (Tcp_peers keeps what it read for the next one);
    // another server's event thread waits for at most one bounded lookup.
    std::lock_guard lock(m_lookup_lock);
    ApplyForgottenLocked();
    if (addressed) {
        // A v4 client of a dual-stack server may hold an IPv4 or an IPv6
        // socket: given the mapped ends, the kernel is asked for both.
        const bool mapped = client->family == AF_INET && address.find(':') != std::string::npos;
        const DiagAddress local = mapped ? DiagAddress{AF_INET6, {0, 0, htonl(0xFFFF), client->words[0]}} : *client;
        const DiagAddress remote = mapped ? DiagAddress{AF_INET6, {0, 0, htonl(0xFFFF), server->words[0]}} : *server;
        oz::plk::peers::Tcp_peer peer;
        switch (m_peers.of(end_of(local, client_port), end_of(remote, server_port), peer)) {
        case oz::plk::peers::Socket_owners::Answer::found:
            return peer;
        case oz::plk::peers::Socket_owners::Answer::none:
            return std::nullopt;
        case oz::plk::peers::Socket_owners::Answer::failed:
            break;
        }
    } else if (!IsLoopbackAddress(address)) {
        // By the ports alone only a loopback client: off loopback another
        // host's client may meet a socket of this one on the same ports.
        return std::nullopt;
    }
    const auto owner = FromTable(address, client_port, server_port, addressed ? server_address : std::string());
    if (!owner) {
        return std::nullopt;
    }
    return m_peers.of(*owner);
}

std::optional<oz::plk::peers::Socket_owner> ClientIdentifier::FromTable(const std::string& address,
                                                                        std::uint16_t client_port,
                                                                        std::uint16_t server_port,
                                                                        const std::string& server_address) const
{
    // The client's row, by both ends where the server's address is known (a
    // client of another host has none).
    const auto row_of = [&](const std::string& path, const DiagAddress* local,
                            const DiagAddress* remote) -> std::optional<oz::plk::peers::Socket_owner> {
        std::ifstream table(path);
        std::string line;
        while (std::getline(table, line)) {
            const auto row = ParseSocketTableLine(line);
            // The inode 0 belongs to a socket in TIME_WAIT, owned by nobody.
            if (!row || row->local_port != client_port || row->remote_port != server_port || row->inode == "0") {
                continue;
            }
            if (local != nullptr && (row->ipv6 != (local->family == AF_INET6) || row->local_address != local->words ||
                                     row->remote_address != remote->words)) {
                continue;
            }
            oz::plk::peers::Socket_owner owner;
            owner.uid = row->uid;
            const auto [end, fault] = std::from_chars(row->inode.data(), row->inode.data() + row->inode.size(),
                                                      owner.inode);
            if (fault != std::errc()) {
                continue;
            }
            return owner;
        }
        return std::nullopt;
    };
    const auto client = diag_address(address);
    const auto server = diag_address(server_address);
    if (!client || !server) {
        return row_of(address.find(':') != std::string::npos ? m_tcp6 : m_tcp, nullptr, nullptr);
    }
    auto owner = row_of(client->family == AF_INET6 ? m_tcp6 : m_tcp, &*client, &*server);
    if (!owner && client->family == AF_INET && address.find(':') != std::string::npos) {
        const DiagAddress local{AF_INET6, {0, 0, htonl(0xFFFF), client->words[0]}};
        const DiagAddress remote{AF_INET6, {0, 0, htonl(0xFFFF), server->words[0]}};
        owner = row_of(m_tcp6, &local, &remote);
    }
    return owner;
}

void ClientIdentifier::Forget(std::uint64_t inode)
{
    if (inode == 0) {
        return;
    }
    // Noted only: a closing connection must not wait for a lookup that
    // holds Tcp_peers. The next lookup applies it.
    std::lock_guard lock(m_forgotten_lock);
    if (m_forgotten.size() < kForgottenBound) {
        m_forgotten.push_back(inode);
    }
}

void ClientIdentifier::ApplyForgottenLocked()
{
    std::vector<std::uint64_t> forgotten;
    {
        std::lock_guard lock(m_forgotten_lock);
        forgotten.swap(m_forgotten);
    }
    for (const std::uint64_t inode : forgotten) {
        m_peers.forget(inode);
    }
}

} // namespace ara::rest::event
