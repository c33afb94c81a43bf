#include "LocalPeer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Wexa::Net::detail {

namespace {

// One end of a connection as the kernel's request names it.
struct End {
    int family = AF_UNSPEC;
    __be32 address[4] = {};
    __be16 port = 0;
};

bool endOf(const sockaddr_storage& storage, End& end)
{
    if (storage.ss_family == AF_INET6) {
        const auto& six = reinterpret_cast<const sockaddr_in6&>(storage);
        std::memcpy(end.address, &six.sin6_addr, sizeof six.sin6_addr);
        end.port = six.sin6_port;
    } else if (storage.ss_family == AF_INET) {
        const auto& four = reinterpret_cast<const sockaddr_in&>(storage);
        std::memcpy(end.address, &four.sin_addr, sizeof four.sin_addr);
        end.port = four.sin_port;
    } else {
        return false;
    }
    end.family = storage.ss_family;
    return true;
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

// The owner of the socket whose own end is `client` and whose peer is
// `server`: the client's socket, when a program of this host holds it.
std::optional<uint32_t> ownerOf(const End& client, const End& server)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = static_cast<__u8>(client.family);
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0U;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    std::memcpy(query.request.id.idiag_src, client.address, sizeof client.address);
    query.request.id.idiag_sport = client.port;
    std::memcpy(query.request.id.idiag_dst, server.address, sizeof server.address);
    query.request.id.idiag_dport = server.port;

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
    // Where no socket has these ends the kernel names a listener on the
    // client's port: a client of another host whose port this host listens
    // on is no program of this host. A socket without inode was closed by
    // its program (or waits out its close) and is owned by nobody.
    if (message->idiag_state == TCP_LISTEN || message->idiag_inode == 0 || message->id.idiag_sport != client.port ||
        message->id.idiag_dport != server.port) {
        return std::nullopt;
    }
    return message->idiag_uid;
}

} // namespace

std::optional<uint32_t> localPeerUser(int fd)
{
    sockaddr_storage serverStorage{};
    sockaddr_storage clientStorage{};
    socklen_t length = sizeof serverStorage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&serverStorage), &length) != 0) {
        return std::nullopt;
    }
    length = sizeof clientStorage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&clientStorage), &length) != 0) {
        return std::nullopt;
    }
    End client;
    End server;
    if (!endOf(clientStorage, client) || !endOf(serverStorage, server)) {
        return std::nullopt;
    }
    return ownerOf(client, server);
}

} // namespace Wexa::Net::detail
