#include "oz/plk/peers/tcp_peer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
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
    if (m_proc >= 0) {
        ::close(m_proc);
    }
}

std::optional<Tcp_peer> Tcp_peers::of(int accepted)
{
    Socket_owner owner;
    if (m_owners.client_of(accepted, owner) != Socket_owners::Answer::found) {
        return std::nullopt;
    }
    return of(owner);
}

Socket_owners::Answer Tcp_peers::of(const sockaddr_storage& client, const sockaddr_storage& server, Tcp_peer& peer)
{
    Socket_owner owner;
    const Socket_owners::Answer answer = m_owners.client_of(client, server, owner);
    if (answer == Socket_owners::Answer::found) {
        peer = of(owner);
    }
    return answer;
}

Tcp_peer Tcp_peers::of(const Socket_owner& owner)
{
    const Holder holder = holder_of(owner.uid, owner.inode);
    return Tcp_peer{Peer{owner.uid, holder.pid}, owner.inode, holder.lookup};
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
    // The kernel counts a process's descriptors as the folder's size (0
    // where it does not): one that cannot be read whole within what is
    // left is passed over at once, so that the processes after it are
    // still read. Descriptors opened meanwhile still end at `m_left`.
    struct stat folder {};
    if (::fstat(at, &folder) == 0 && folder.st_size > 0 && static_cast<std::uint64_t>(folder.st_size) > m_left) {
        return Listed::passed_over;
    }
    Descriptors fresh;
    std::set<int> open;
    bool hit = false;
    while (const dirent* entry = ::readdir(entries.get())) {
        const long fd = number_of(entry->d_name);
        if (fd < 0 || fd > std::numeric_limits<int>::max()) {
            continue;
        }
        // This process's own listing holds the folder it reads: that number
        // is free again once the listing ends, where its next socket goes.
        if (pid == m_self && fd == at) {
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

Tcp_peers::Holder Tcp_peers::holder_of(uid_t uid, std::uint64_t inode)
{
    m_left = links_per_lookup;
    m_self = ::getpid();
    if (m_proc < 0) {
        m_proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_proc < 0) {
            return Holder{0, Lookup::gave_up};
        }
    }
    const auto hit = [this](pid_t pid) { return Holder{found(pid), Lookup::found}; };
    const std::deque<pid_t> recent = m_recent;
    // A socket read before (alive, so its inode was not reused meanwhile).
    for (const pid_t pid : recent) {
        if (const auto known = m_known.find(pid); known != m_known.end() && known->second.numbers.contains(inode)) {
            return hit(pid);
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
            // This process's own probe holds its folder there: the number
            // stays free for its next socket.
            if (pid == m_self && fd == at.get()) {
                continue;
            }
            if (read(at.get(), fd, inode, known)) {
                return hit(pid);
            }
        }
    }
    // Whether a process was left unread: then "nobody holds it" is not
    // known, and the lookup gave up.
    bool passed_over = false;
    // Then every link of theirs: a socket of theirs that went unnoticed may
    // have left its number to the new one.
    for (const pid_t pid : recent) {
        if (!of_user(pid)) {
            continue;
        }
        switch (list(pid, inode, m_known[pid])) {
        case Listed::hit:
            return hit(pid);
        case Listed::unreadable:
            drop(pid);
            break;
        case Listed::passed_over:
            passed_over = true;
            break;
        case Listed::unfinished:
            return Holder{0, Lookup::gave_up};
        case Listed::missed:
            break;
        }
    }
    // A process not found lately: first every other one of the socket's
    // user (the owner of its /proc folder), which made the socket almost
    // always, then every other user's, reading all its links. The order of
    // /proc is the order of the process ids: a busy process of another
    // user with a low one thus never costs the client's user its search.
    const Folder every(::openat(m_proc, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (every.get() == nullptr) {
        return Holder{0, Lookup::gave_up};
    }
    // Of another user; the ids only, as many as this host runs processes.
    std::vector<pid_t> later;
    const auto scan = [&](pid_t pid) -> std::optional<Holder> {
        Descriptors known;
        switch (list(pid, inode, known)) {
        case Listed::hit:
            known.uid = uid;
            m_known[pid] = std::move(known);
            return hit(pid);
        case Listed::unfinished:
            return Holder{0, Lookup::gave_up};
        case Listed::passed_over:
            passed_over = true;
            break;
        case Listed::missed:
        case Listed::unreadable:
            break;
        }
        return std::nullopt;
    };
    while (const dirent* entry = ::readdir(every.get())) {
        const long number = number_of(entry->d_name);
        if (number <= 0 || number > std::numeric_limits<pid_t>::max()) {
            continue;
        }
        const auto pid = static_cast<pid_t>(number);
        if (std::find(recent.begin(), recent.end(), pid) != recent.end() && of_user(pid)) {
            continue; // read above
        }
        struct stat folder {};
        if (::fstatat(m_proc, entry->d_name, &folder, 0) != 0) {
            continue; // gone
        }
        if (folder.st_uid != uid) {
            later.push_back(pid);
            continue;
        }
        if (const auto holder = scan(pid)) {
            return *holder;
        }
    }
    for (const pid_t pid : later) {
        if (const auto holder = scan(pid)) {
            return *holder;
        }
    }
    return Holder{0, passed_over ? Lookup::gave_up : Lookup::not_found};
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
