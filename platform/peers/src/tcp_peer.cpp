#include "oz/plk/peers/tcp_peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace oz::plk::peers {

namespace {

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
    int m_fd;
};

class Folder {
public:
    explicit Folder(int fd) : m_dir(fd >= 0 ? ::fdopendir(fd) : nullptr)
    {
        if (m_dir == nullptr && fd >= 0) {
            ::close(fd);
        }
    }
    ~Folder()
    {
        if (m_dir != nullptr) {
            ::closedir(m_dir);
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    DIR* get() const { return m_dir; }

private:
    DIR* m_dir;
};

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

enum class Asked : std::uint8_t { found, none, failed };

struct Found {
    uid_t uid = 0;
    std::uint64_t inode = 0;
};

// The TCP socket whose local end is `local` and remote end `remote`, asked
// on the netlink socket `diag`.
Asked ask(int diag, std::uint32_t sequence, const End& local, const End& remote, Found& found)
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
        return Asked::failed;
    }
    // The kernel answered inside the send: nothing to wait for, so no
    // signal can make this wait again.
    alignas(nlmsghdr) std::array<char, 1024> answer{};
    const ssize_t length = ::recv(diag, answer.data(), answer.size(), MSG_DONTWAIT);
    if (length < static_cast<ssize_t>(sizeof(nlmsghdr))) {
        return Asked::failed;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data());
    if (!NLMSG_OK(header, static_cast<unsigned>(length)) || header->nlmsg_seq != sequence) {
        return Asked::failed;
    }
    if (header->nlmsg_type == NLMSG_ERROR) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT ? Asked::none
                                                                                              : Asked::failed;
    }
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return Asked::failed;
    }
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // Where no connection matches, the kernel may answer with a listener on
    // the local end; and a socket its owner has closed (inode 0) is owned by
    // nobody.
    if (socket->idiag_state == TCP_LISTEN || socket->idiag_inode == 0 || socket->id.idiag_sport != local.port ||
        socket->id.idiag_dport != remote.port) {
        return Asked::none;
    }
    found.uid = socket->idiag_uid;
    found.inode = socket->idiag_inode;
    return Asked::found;
}

// How much of one process is remembered: past it, what was read of that
// process is dropped (it is read again as needed).
constexpr std::size_t known_bound = 1 << 14;

// The inode of "socket:[123]"; 0 for any other link.
std::uint64_t socket_inode(std::string_view link)
{
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with(']') || link.size() <= prefix.size() + 1) {
        return 0;
    }
    std::uint64_t inode = 0;
    for (const char c : link.substr(prefix.size(), link.size() - prefix.size() - 1)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        inode = inode * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return inode;
}

// A /proc entry's number; -1 for another name.
long number_of(const char* name)
{
    if (*name < '0' || *name > '9') {
        return -1;
    }
    char* end = nullptr;
    const long number = std::strtol(name, &end, 10);
    return *end == '\0' ? number : -1;
}

} // namespace

void Tcp_peers::Descriptors::socket(int fd, std::uint64_t inode)
{
    if (const auto old = sockets.find(fd); old != sockets.end()) {
        numbers.erase(old->second);
    }
    sockets[fd] = inode;
    numbers[inode] = fd;
    spare.erase(fd);
    above = std::max(above, fd + 1);
}

void Tcp_peers::Descriptors::other(int fd)
{
    // Not spare: the lowest numbers of most processes hold files that stay
    // (standard streams, pipes), and probes spent on them find nothing.
    free(fd);
    spare.erase(fd);
    above = std::max(above, fd + 1);
}

void Tcp_peers::Descriptors::free(int fd)
{
    if (const auto old = sockets.find(fd); old != sockets.end()) {
        numbers.erase(old->second);
        sockets.erase(old);
    }
    if (fd < above) {
        spare.insert(fd);
    }
}

Tcp_peers::~Tcp_peers()
{
    for (const int fd : {m_diag, m_proc}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::optional<Tcp_peer> Tcp_peers::of(int accepted)
{
    const auto owner = owner_of(accepted);
    if (!owner) {
        return std::nullopt;
    }
    return Tcp_peer{Peer{owner->uid, holder_of(owner->uid, owner->inode).value_or(0)}, owner->inode};
}

std::optional<Tcp_peers::Owner> Tcp_peers::owner_of(int accepted)
{
    sockaddr_storage server{};
    sockaddr_storage client{};
    socklen_t length = sizeof server;
    if (::getsockname(accepted, reinterpret_cast<sockaddr*>(&server), &length) != 0) {
        return std::nullopt;
    }
    length = sizeof client;
    if (::getpeername(accepted, reinterpret_cast<sockaddr*>(&client), &length) != 0) {
        return std::nullopt;
    }
    const auto server_end = end_of(server);
    const auto client_end = end_of(client);
    if (!server_end || !client_end) {
        return std::nullopt;
    }
    if (m_diag < 0) {
        m_diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (m_diag < 0) {
            return std::nullopt;
        }
    }
    const auto ask_for = [&](const End& local, const End& remote) {
        Found found;
        const Asked asked = ask(m_diag, ++m_sequence, local, remote, found);
        if (asked == Asked::failed) {
            // Whatever a failed exchange left behind goes with the socket.
            ::close(m_diag);
            m_diag = -1;
        }
        return asked == Asked::found ? std::optional<Owner>(Owner{found.uid, found.inode}) : std::nullopt;
    };
    // The client's socket: its local end is the connection's remote one.
    if (auto found = ask_for(*client_end, *server_end)) {
        return found;
    }
    // An IPv4 client of a server on IPv6's wildcard address holds an IPv4
    // socket.
    const auto client_four = unmapped(*client_end);
    const auto server_four = unmapped(*server_end);
    if (client_four && server_four && m_diag >= 0) {
        return ask_for(*client_four, *server_four);
    }
    return std::nullopt;
}

int Tcp_peers::folder_of(pid_t pid) const
{
    return ::openat(m_proc, (std::to_string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool Tcp_peers::read(int at, int fd, std::uint64_t inode, Descriptors& known)
{
    if (m_left == 0) {
        return false;
    }
    --m_left;
    std::array<char, 64> link{};
    const ssize_t length = ::readlinkat(at, std::to_string(fd).c_str(), link.data(), link.size());
    if (length < 0) {
        known.free(fd);
        return false;
    }
    const std::uint64_t socket = socket_inode(std::string_view(link.data(), static_cast<std::size_t>(length)));
    if (socket == 0) {
        known.other(fd);
        return false;
    }
    known.socket(fd, socket);
    return socket == inode;
}

Tcp_peers::Listed Tcp_peers::list(pid_t pid, std::uint64_t inode, Descriptors& known)
{
    const Folder entries(folder_of(pid));
    if (entries.get() == nullptr) {
        return Listed::unreadable;
    }
    const int at = ::dirfd(entries.get());
    Descriptors fresh;
    std::set<int> open;
    bool hit = false;
    while (const dirent* entry = ::readdir(entries.get())) {
        const long fd = number_of(entry->d_name);
        if (fd < 0 || fd > std::numeric_limits<int>::max()) {
            continue;
        }
        if (m_left == 0) {
            // Half read: what was known stays.
            return hit ? Listed::hit : Listed::unfinished;
        }
        open.insert(static_cast<int>(fd));
        hit = read(at, static_cast<int>(fd), inode, fresh) || hit;
    }
    for (int fd = 0; fd < fresh.above && fresh.spare.size() < known_bound; ++fd) {
        if (!open.contains(fd)) {
            fresh.spare.insert(fd);
        }
    }
    if (fresh.sockets.size() + fresh.spare.size() > known_bound) {
        fresh = Descriptors{};
    }
    fresh.uid = known.uid;
    known = std::move(fresh);
    return hit ? Listed::hit : Listed::missed;
}

pid_t Tcp_peers::found(pid_t pid)
{
    std::erase(m_recent, pid);
    m_recent.push_front(pid);
    while (m_recent.size() > remembered) {
        m_known.erase(m_recent.back());
        m_recent.pop_back();
    }
    return pid;
}

void Tcp_peers::drop(pid_t pid)
{
    std::erase(m_recent, pid);
    m_known.erase(pid);
}

std::optional<pid_t> Tcp_peers::holder_of(uid_t uid, std::uint64_t inode)
{
    if (m_proc < 0) {
        m_proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_proc < 0) {
            return std::nullopt;
        }
    }
    m_left = links_per_lookup;
    const std::deque<pid_t> recent = m_recent;
    // A socket read before (alive, so its inode was not reused meanwhile).
    for (const pid_t pid : recent) {
        if (const auto known = m_known.find(pid); known != m_known.end() && known->second.numbers.contains(inode)) {
            return found(pid);
        }
    }
    // Where a new socket of a process of that user found lately would be.
    const auto of_user = [&](pid_t pid) {
        const auto known = m_known.find(pid);
        return known != m_known.end() && known->second.uid == uid;
    };
    for (const pid_t pid : recent) {
        if (!of_user(pid)) {
            continue;
        }
        const Descriptor at(folder_of(pid));
        if (at.get() < 0) {
            drop(pid);
            continue;
        }
        auto& known = m_known[pid];
        // The free numbers, two above the highest, then the lowest that
        // held a socket: one its process closed unnoticed (a connect it gave
        // up) left the lowest free number, where its next socket went.
        std::vector<int> numbers;
        for (auto spare = known.spare.begin(); spare != known.spare.end() && numbers.size() < probes / 2; ++spare) {
            numbers.push_back(*spare);
        }
        numbers.push_back(known.above);
        numbers.push_back(known.above + 1);
        for (auto held = known.sockets.begin(); held != known.sockets.end() && numbers.size() < probes; ++held) {
            numbers.push_back(held->first);
        }
        for (const int fd : numbers) {
            if (read(at.get(), fd, inode, known)) {
                return found(pid);
            }
        }
    }
    // Then every link of theirs: a socket of theirs that went unnoticed may
    // have left its number to the new one.
    for (const pid_t pid : recent) {
        if (!of_user(pid)) {
            continue;
        }
        switch (list(pid, inode, m_known[pid])) {
        case Listed::hit:
            return found(pid);
        case Listed::unreadable:
            drop(pid);
            break;
        case Listed::unfinished:
            return std::nullopt;
        case Listed::missed:
            break;
        }
    }
    // A process not found lately: every one, reading all its links.
    const Folder every(::openat(m_proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (every.get() == nullptr) {
        return std::nullopt;
    }
    while (const dirent* entry = ::readdir(every.get())) {
        const long number = number_of(entry->d_name);
        if (number <= 0) {
            continue;
        }
        const auto pid = static_cast<pid_t>(number);
        if (std::find(recent.begin(), recent.end(), pid) != recent.end() && of_user(pid)) {
            continue; // read above
        }
        Descriptors known;
        const Listed listed = list(pid, inode, known);
        if (listed == Listed::hit) {
            known.uid = uid;
            m_known[pid] = std::move(known);
            return found(pid);
        }
        if (listed == Listed::unfinished) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void Tcp_peers::forget(std::uint64_t inode)
{
    for (auto& [pid, known] : m_known) {
        if (const auto fd = known.numbers.find(inode); fd != known.numbers.end()) {
            known.free(fd->second);
            return;
        }
    }
}

} // namespace oz::plk::peers
