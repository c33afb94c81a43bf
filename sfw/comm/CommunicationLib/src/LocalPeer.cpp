#include "LocalPeer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Wexa::Net::detail {

namespace {

// Copies an end's address and port into the request's fields.
bool endOf(const sockaddr_storage& end, __be32 (&address)[4], __be16& port)
{
    std::memset(address, 0, sizeof address);
    if (end.ss_family == AF_INET6) {
        const auto& six = reinterpret_cast<const sockaddr_in6&>(end);
        std::memcpy(address, &six.sin6_addr, sizeof six.sin6_addr);
        port = six.sin6_port;
        return true;
    }
    if (end.ss_family == AF_INET) {
        const auto& four = reinterpret_cast<const sockaddr_in&>(end);
        std::memcpy(address, &four.sin_addr, sizeof four.sin_addr);
        port = four.sin_port;
        return true;
    }
    return false;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    const int m_fd;
};

} // namespace

std::optional<uint32_t> localPeerUser(int fd)
{
    sockaddr_storage server{};
    sockaddr_storage client{};
    socklen_t length = sizeof server;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&server), &length) != 0) {
        return std::nullopt;
    }
    length = sizeof client;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&client), &length) != 0) {
        return std::nullopt;
    }
    // The client's own socket: its source is the client's end.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = static_cast<__u8>(client.ss_family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0U;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!endOf(client, query.request.id.idiag_src, query.request.id.idiag_sport) ||
        !endOf(server, query.request.id.idiag_dst, query.request.id.idiag_dport)) {
        return std::nullopt;
    }

    const Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.get() < 0) {
        return std::nullopt;
    }
    // The kernel answers at once; the bound keeps an accept from ever waiting long.
    const timeval bound{0, 200000};
    ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof query)) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char answer[1024];
    ssize_t n = -1;
    do {
        n = ::recv(diag.get(), answer, sizeof answer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) {
        return std::nullopt;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (!NLMSG_OK(header, static_cast<unsigned>(n)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return std::nullopt;
    }
    const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    return message->idiag_uid;
}

} // namespace Wexa::Net::detail
