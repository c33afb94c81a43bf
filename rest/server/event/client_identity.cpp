// Loopback clients told apart by process: socket table rows and descriptor links.

#include "event/client_identity.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "oz/plk/peers/socket_owner.h"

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

bool all_digits(const char* text)
{
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirPointer = std::unique_ptr<DIR, DirCloser>;

// How many candidates are asked first, and how many links of each are read
// where a new socket would be.
constexpr std::size_t kCandidates = 8;
constexpr std::size_t kProbes = 12;
// The index is a cache: past this many entries the next scan starts it anew.
constexpr std::size_t kIndexBound = 1 << 16;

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

// "socket:[123]" -> "123"; "" for another link.
std::string socket_inode(const std::string& target)
{
    if (target.size() > 9 && target.starts_with("socket:[") && target.ends_with(']')) {
        return target.substr(8, target.size() - 9);
    }
    return {};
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
    // The whole text, not up to a NUL byte.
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

std::string ClientIdentifier::FindInode(const std::string& address, std::uint16_t client_port,
                                        std::uint16_t server_port, const std::string& server_address) const
{
    const auto client = diag_address(address);
    const auto server = diag_address(server_address);
    const bool addressed = client && server && client->family == server->family;
    // A v4 client of a dual-stack server may hold an IPv4 or an IPv6 socket.
    std::optional<std::pair<DiagAddress, DiagAddress>> mapped;
    if (addressed && client->family == AF_INET && address.find(':') != std::string::npos) {
        mapped.emplace(DiagAddress{AF_INET6, {0, 0, htonl(0xFFFF), client->words[0]}},
                       DiagAddress{AF_INET6, {0, 0, htonl(0xFFFF), server->words[0]}});
    }
    if (addressed) {
        // Given the mapped ends, the kernel is asked for the IPv4 socket too.
        const DiagAddress& local = mapped ? mapped->first : *client;
        const DiagAddress& remote = mapped ? mapped->second : *server;
        oz::plk::peers::Socket_owners owners;
        oz::plk::peers::Socket_owner owner;
        switch (owners.client_of(end_of(local, client_port), end_of(remote, server_port), owner)) {
        case oz::plk::peers::Socket_owners::Answer::found:
            return std::to_string(owner.inode);
        case oz::plk::peers::Socket_owners::Answer::none:
            return {};
        case oz::plk::peers::Socket_owners::Answer::failed:
            break;
        }
    }
    // Without sock_diag: the client's row of the table, by both ends where
    // the server's address is known (a client of another host has none).
    const auto row_of = [&](const std::string& path, const DiagAddress* local, const DiagAddress* remote) {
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
            return row->inode;
        }
        return std::string();
    };
    if (!addressed) {
        // By the ports alone only a loopback client: off loopback another
        // host's client may meet a socket of this one on the same ports.
        if (!IsLoopbackAddress(address)) {
            return {};
        }
        return row_of(address.find(':') != std::string::npos ? m_tcp6 : m_tcp, nullptr, nullptr);
    }
    std::string inode = row_of(client->family == AF_INET6 ? m_tcp6 : m_tcp, &*client, &*server);
    if (inode.empty() && mapped) {
        inode = row_of(m_tcp6, &mapped->first, &mapped->second);
    }
    return inode;
}

std::string ClientIdentifier::FindProcess(const std::string& inode) const
{
    if (inode.empty()) {
        return {};
    }
    std::lock_guard lock(m_index_lock);
    ApplyForgottenLocked();
    if (const auto known = m_index.find(inode); known != m_index.end()) {
        return known->second;
    }
    // The processes of the last clients, first where a new socket would be,
    // then all their links not read before. A copy: a found one moves ahead.
    const std::deque<std::string> candidates = m_candidates;
    for (const std::string& pid : candidates) {
        if (ProbeLocked(pid, inode)) {
            PromoteLocked(pid);
            return pid;
        }
    }
    for (const std::string& pid : candidates) {
        if (ListLocked(pid, inode)) {
            PromoteLocked(pid);
            return pid;
        }
    }
    // A new client, or a descriptor reused since it was read: every link of
    // every process once, which indexes every socket open now.
    ScanLocked();
    // What was remembered of the candidates may be as stale as what made
    // this scan necessary: read again from now on.
    m_descriptors.clear();
    const auto found = m_index.find(inode);
    if (found == m_index.end()) {
        return {};
    }
    const std::string pid = found->second;
    PromoteLocked(pid);
    ListLocked(pid, std::string());
    return pid;
}

void ClientIdentifier::Forget(const std::string& inode) const
{
    if (inode.empty()) {
        return;
    }
    // Noted only: a closing connection must not wait for a scan that holds
    // the index. The next lookup applies it.
    std::lock_guard lock(m_forgotten_lock);
    if (m_forgotten.size() < kIndexBound) {
        m_forgotten.push_back(inode);
    }
}

void ClientIdentifier::Descriptors::Set(int fd, const std::string& socket)
{
    read[fd] = socket;
    if (socket.empty()) {
        spare.insert(fd);
    } else {
        spare.erase(fd);
    }
}

void ClientIdentifier::Descriptors::Drop(int fd)
{
    read.erase(fd);
    if (spare.size() < kIndexBound) {
        spare.insert(fd);
    }
}

void ClientIdentifier::ApplyForgottenLocked() const
{
    std::vector<std::string> forgotten;
    {
        std::lock_guard lock(m_forgotten_lock);
        forgotten.swap(m_forgotten);
    }
    for (const std::string& inode : forgotten) {
        m_index.erase(inode);
        const auto where = m_where.find(inode);
        if (where == m_where.end()) {
            continue;
        }
        const auto process = m_descriptors.find(where->second.first);
        if (process != m_descriptors.end()) {
            const auto fd = process->second.read.find(where->second.second);
            if (fd != process->second.read.end() && fd->second == inode) {
                // Read again the next time: the number is free, or soon
                // holds the client's next socket.
                process->second.Drop(fd->first);
            }
        }
        m_where.erase(where);
    }
}

bool ClientIdentifier::ReadLocked(const std::string& pid, int fd, const std::string& inode, Descriptors& known) const
{
    const std::string path = m_proc + "/" + pid + "/fd/" + std::to_string(fd);
    const std::string target = ReadLinkTarget(path);
    if (target.empty()) {
        known.Drop(fd);
        return false;
    }
    const std::string socket = socket_inode(target);
    known.Set(fd, socket);
    if (socket.empty()) {
        return false;
    }
    if (m_index.size() >= kIndexBound || m_where.size() >= kIndexBound) {
        m_index.clear();
        m_where.clear();
    }
    m_index.insert_or_assign(socket, pid);
    m_where.insert_or_assign(socket, std::make_pair(pid, fd));
    return socket == inode;
}

bool ClientIdentifier::ProbeLocked(const std::string& pid, const std::string& inode) const
{
    Descriptors& known = m_descriptors[pid];
    // A new descriptor takes the lowest free number: the numbers that held
    // no socket when last seen, then those above the highest, lowest first.
    std::vector<int> probes;
    int above = known.read.empty() ? 0 : known.read.rbegin()->first + 1;
    auto spare = known.spare.begin();
    while (probes.size() < kProbes) {
        if (spare != known.spare.end() && *spare <= above) {
            if (*spare == above) {
                ++above;
            }
            probes.push_back(*spare++);
        } else {
            probes.push_back(above++);
        }
    }
    for (int fd : probes) {
        if (ReadLocked(pid, fd, inode, known)) {
            return true;
        }
    }
    return false;
}

bool ClientIdentifier::ListLocked(const std::string& pid, const std::string& inode) const
{
    const std::string folder = m_proc + "/" + pid + "/fd";
    DirPointer fds(opendir(folder.c_str()));
    if (!fds) {
        m_descriptors.erase(pid);
        m_candidates.erase(std::remove(m_candidates.begin(), m_candidates.end(), pid), m_candidates.end());
        return false;
    }
    Descriptors& known = m_descriptors[pid];
    Descriptors listed;
    bool found = false;
    while (const dirent* entry = readdir(fds.get())) {
        if (!all_digits(entry->d_name) || std::strlen(entry->d_name) > 9) {
            continue;
        }
        const int fd = std::atoi(entry->d_name);
        // A socket read before is still that socket until Forget says it is
        // closed; a file may have made room for a socket since.
        const auto seen = known.read.find(fd);
        if (seen != known.read.end() && !seen->second.empty()) {
            listed.read.emplace(fd, seen->second);
            continue;
        }
        found = ReadLocked(pid, fd, inode, listed) || found;
    }
    // The numbers free below the highest are spare as well.
    int expected = 0;
    for (const auto& [fd, socket] : listed.read) {
        for (; expected < fd && listed.spare.size() < kIndexBound; ++expected) {
            listed.spare.insert(expected);
        }
        expected = fd + 1;
    }
    known = std::move(listed);
    return found;
}

void ClientIdentifier::ScanLocked() const
{
    m_index.clear();
    m_where.clear();
    DirPointer proc(opendir(m_proc.c_str()));
    if (!proc) {
        return;
    }
    while (const dirent* entry = readdir(proc.get())) {
        if (!all_digits(entry->d_name)) {
            continue;
        }
        const std::string fd_folder = m_proc + "/" + entry->d_name + "/fd";
        DirPointer fds(opendir(fd_folder.c_str()));
        if (!fds) {
            continue;
        }
        while (const dirent* fd = readdir(fds.get())) {
            if (!all_digits(fd->d_name)) {
                continue;
            }
            const std::string socket = socket_inode(ReadLinkTarget(fd_folder + "/" + fd->d_name));
            if (!socket.empty()) {
                // The first holder found names the socket, as a lookup of it alone would.
                m_index.emplace(socket, entry->d_name);
            }
        }
    }
}

void ClientIdentifier::PromoteLocked(const std::string& pid) const
{
    m_candidates.erase(std::remove(m_candidates.begin(), m_candidates.end(), pid), m_candidates.end());
    m_candidates.push_front(pid);
    while (m_candidates.size() > kCandidates) {
        m_descriptors.erase(m_candidates.back());
        m_candidates.pop_back();
    }
}

std::string ReadLinkTarget(const std::string& path)
{
    std::vector<char> buffer(64);
    for (;;) {
        const ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
        if (length <= 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace ara::rest::event
