#include "oz/plk/peers/socket_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

namespace oz::plk::peers {

namespace {

// One end as sock_diag takes it: the address in network order, an IPv4
// address in the first word.
struct End {
    int family = AF_UNSPEC;
    std::array<std::uint32_t, 4> address{};
    std::uint16_t port = 0; // network order
};

std::optional<End> end_of(const sockaddr_storage& storage)
{
    End end;
    end.family = storage.ss_family;
    if (storage.ss_family == AF_INET) {
        const auto& four = reinterpret_cast<const sockaddr_in&>(storage);
        std::memcpy(end.address.data(), &four.sin_addr, sizeof four.sin_addr);
        end.port = four.sin_port;
        return end;
    }
    if (storage.ss_family == AF_INET6) {
        const auto& six = reinterpret_cast<const sockaddr_in6&>(storage);
        std::memcpy(end.address.data(), &six.sin6_addr, sizeof six.sin6_addr);
        end.port = six.sin6_port;
        return end;
    }
    return std::nullopt;
}

// ::ffff:a.b.c.d as a.b.c.d; nothing for another address.
std::optional<End> unmapped(const End& end)
{
    if (end.family != AF_INET6 || end.address[0] != 0 || end.address[1] != 0 || end.address[2] != htonl(0xFFFF)) {
        return std::nullopt;
    }
    End four;
    four.family = AF_INET;
    four.address[0] = end.address[3];
    four.port = end.port;
    return four;
}

using Answer = Socket_owners::Answer;

// The TCP socket whose local end is `local` and remote end `remote`, asked
// on the netlink socket `diag`.
Answer ask(int diag, std::uint32_t sequence, const End& local, const End& remote, Socket_owner& owner)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = sequence;
    query.request.sdiag_family = static_cast<std::uint8_t>(local.family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0U;
    query.request.id.idiag_sport = local.port;
    query.request.id.idiag_dport = remote.port;
    std::memcpy(query.request.id.idiag_src, local.address.data(), sizeof query.request.id.idiag_src);
    std::memcpy(query.request.id.idiag_dst, remote.address.data(), sizeof query.request.id.idiag_dst);
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag, &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof query)) {
        return Answer::failed;
    }
    // The kernel answered inside the send: nothing to wait for.
    alignas(nlmsghdr) std::array<char, 1024> answer{};
    const ssize_t length = ::recv(diag, answer.data(), answer.size(), MSG_DONTWAIT);
    if (length < static_cast<ssize_t>(sizeof(nlmsghdr))) {
        return Answer::failed;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data());
    if (!NLMSG_OK(header, static_cast<unsigned>(length)) || header->nlmsg_seq != sequence) {
        return Answer::failed;
    }
    if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT ? Answer::none
                                                                                              : Answer::failed;
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return Answer::failed;
    }
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (socket->idiag_state == TCP_LISTEN || socket->idiag_inode == 0 || socket->id.idiag_sport != local.port ||
        socket->id.idiag_dport != remote.port) {
        return Answer::none;
    }
    owner.uid = socket->idiag_uid;
    owner.inode = socket->idiag_inode;
    return Answer::found;
}

} // namespace

Socket_owners::~Socket_owners()
{
    if (m_diag >= 0) {
        ::close(m_diag);
    }
}

Socket_owners::Answer Socket_owners::client_of(const sockaddr_storage& client, const sockaddr_storage& server,
                                               Socket_owner& owner)
{
    const auto client_end = end_of(client);
    const auto server_end = end_of(server);
    if (!client_end || !server_end || client_end->family != server_end->family) {
        return Answer::none;
    }
    const auto ask_for = [&](const End& local, const End& remote) {
        if (m_diag < 0) {
            m_diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
            if (m_diag < 0) {
                return Answer::failed;
            }
        }
        const Answer answer = ask(m_diag, ++m_sequence, local, remote, owner);
        if (answer == Answer::failed) {
            // Whatever a failed exchange left behind goes with the socket.
            ::close(m_diag);
            m_diag = -1;
        }
        return answer;
    };
    const Answer answer = ask_for(*client_end, *server_end);
    if (answer != Answer::none) {
        return answer;
    }
    const auto client_four = unmapped(*client_end);
    const auto server_four = unmapped(*server_end);
    if (client_four && server_four) {
        return ask_for(*client_four, *server_four);
    }
    return Answer::none;
}

Socket_owners::Answer Socket_owners::client_of(int accepted, Socket_owner& owner)
{
    sockaddr_storage server{};
    sockaddr_storage client{};
    socklen_t length = sizeof server;
    if (::getsockname(accepted, reinterpret_cast<sockaddr*>(&server), &length) != 0) {
        return Answer::failed;
    }
    length = sizeof client;
    if (::getpeername(accepted, reinterpret_cast<sockaddr*>(&client), &length) != 0) {
        return Answer::failed;
    }
    // The client's socket: its local end is the connection's remote one.
    return client_of(client, server, owner);
}

} // namespace oz::plk::peers
