// Who is on the other end of a connection. A UNIX peer is reported by the
// kernel; a TCP peer is found in the kernel's TCP tables by the exact pair
// of addresses of its socket (its local end is our remote end and the other
// way round), then the process holding that socket in the process file system.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "qlt_logging.h"
#include "stream_socket.h"

namespace mbrt_socket {

using qlt_logging::QLTLogEntry;
using qlt_logging::QLTLogging;

namespace {

std::string hex_word(const std::uint8_t* bytes)
{
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, 4);
    char text[9];
    std::snprintf(text, sizeof text, "%08X", word);
    return text;
}

// Takes the port in host byte order: 8080 gives 1F90.
std::string hex_port(std::uint16_t port)
{
    char text[5];
    std::snprintf(text, sizeof text, "%04X", port);
    return text;
}

bool is_v4_mapped(const sockaddr_in6& address)
{
    return IN6_IS_ADDR_V4MAPPED(&address.sin6_addr);
}

// The same end as IPv4 when it is a v4-mapped IPv6 address.
sockaddr_storage unmapped(const sockaddr_storage& address)
{
    // Only meaningful for a v4-mapped address, whose last four bytes are the IPv4 address. Port
    // and address are in network byte order on both sides, so they are copied unconverted.
    sockaddr_storage result{};
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    auto& v4 = reinterpret_cast<sockaddr_in&>(result);
    v4.sin_family = AF_INET;
    v4.sin_port = v6.sin6_port;
    std::memcpy(&v4.sin_addr, v6.sin6_addr.s6_addr + 12, 4);
    return result;
}

// The same end as a v4-mapped IPv6 address.
sockaddr_storage mapped(const sockaddr_storage& address)
{
    // The zero initialisation is needed: a mapped address starts with ten zero bytes, followed by
    // two 0xff bytes and the IPv4 address.
    sockaddr_storage result{};
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(result);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = v4.sin_port;
    v6.sin6_addr.s6_addr[10] = 0xff;
    v6.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(v6.sin6_addr.s6_addr + 12, &v4.sin_addr, 4);
    return result;
}

// Reads every family other than AF_INET as IPv6, so the family must be checked beforehand, as
// GetProcessCredentials does.
std::uint16_t port_of(const sockaddr_storage& address)
{
    return address.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port)
                                        : ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

} // namespace

std::string ProcNetAddress(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return hex_word(reinterpret_cast<const std::uint8_t*>(&v4.sin_addr)) + ":" + hex_port(ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::string text;
    for (int word = 0; word < 4; ++word) {
        text += hex_word(v6.sin6_addr.s6_addr + 4 * word);
    }
    return text + ":" + hex_port(ntohs(v6.sin6_port));
}

// Returns 0 on success and -1 on failure. IPv4 and IPv6 connections go to the table search, which
// needs both ends of the connection; for a UNIX socket SO_PEERCRED gives the answer directly.
int StreamCommunicator::GetProcessCredentials(ucred& credentials) const
{
    const int socket = mSocket.load();
    sockaddr_storage peer{};
    socklen_t peer_size = sizeof peer;
    sockaddr_storage local{};
    socklen_t local_size = sizeof local;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0 &&
        (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) &&
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) == 0) {
        return GetProcessCredentialsfromPeer(credentials, local, peer);
    }
    socklen_t size = sizeof credentials;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size);
}

// Goes from the address pair to the socket's inode, from the inode to a process with a descriptor
// on it, and from that process to its ids. `credentials` is written only when all three steps
// succeed; otherwise the result is -1 and the struct is unchanged.
int StreamCommunicator::GetProcessCredentialsfromPeer(ucred& credentials, const sockaddr_storage& local,
                                                      const sockaddr_storage& peer) const
{
    const std::uint16_t port = port_of(peer);
    // The peer's socket lists the peer's end as its local address and ours
    // as its remote one. An IPv4 peer of an IPv6 socket sits in the IPv4
    // table, and the other way round.
    std::string inode;
    const bool v4 = peer.ss_family == AF_INET;
    const bool v4_in_v6 = !v4 && is_v4_mapped(reinterpret_cast<const sockaddr_in6&>(peer));
    // Each pair is their end, then ours, and each list gets at most one. as_v4 stays empty for a
    // plain IPv6 peer, so the IPv4 table is not read for it.
    std::vector<std::pair<sockaddr_storage, sockaddr_storage>> as_v6;
    std::vector<std::pair<sockaddr_storage, sockaddr_storage>> as_v4;
    if (v4) {
        as_v6.emplace_back(mapped(peer), mapped(local));
        as_v4.emplace_back(peer, local);
    } else {
        as_v6.emplace_back(peer, local);
        if (v4_in_v6) {
            as_v4.emplace_back(unmapped(peer), unmapped(local));
        }
    }
    for (const auto& [their, ours] : as_v6) {
        inode = FindInode("/proc/net/tcp6", ProcNetAddress(their), ProcNetAddress(ours));
    }
    if (inode.empty()) {
        QLTLogging::LogDebug(QLTLogEntry() << mPrefix << "Port " << port
                                           << ", was not found from /proc/net/tcp6, try from ipv4");
        for (const auto& [their, ours] : as_v4) {
            inode = FindInode("/proc/net/tcp", ProcNetAddress(their), ProcNetAddress(ours));
        }
    }
    if (inode.empty()) {
        QLTLogging::LogDebug(QLTLogEntry() << mPrefix << "Port " << port
                                           << ", was not found from /proc/net/tcp[6] => credentials are not "
                                              "available");
        return -1;
    }
    QLTLogging::LogDebug(mPrefix + "inode = " + inode);
    DIR* proc = ::opendir("/proc/");
    if (proc == nullptr) {
        QLTLogging::LogError(mPrefix + "Could not open /proc/ directory");
        return -1;
    }
    const int own_pid = ::getpid();
    int result = -1;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only entries whose whole name is a positive number are processes; this drops names such
        // as self and net. The calling process is skipped too, so it is never reported as the
        // peer.
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == own_pid) {
            continue;
        }
        if (!CheckFd("/proc/" + std::to_string(pid) + "/fd/", inode)) {
            continue;
        }
        // The first process found with the socket ends the search, even if its ids cannot be read;
        // the result then stays -1.
        found = true;
        std::uint32_t uid = 0;
        std::uint32_t gid = 0;
        if (GetUIDGIDfromPID(static_cast<int>(pid), uid, gid)) {
            credentials.pid = static_cast<pid_t>(pid);
            credentials.uid = uid;
            credentials.gid = gid;
            QLTLogging::LogDebug(QLTLogEntry() << mPrefix << "Credentials (pid,uid,gid): " << static_cast<int>(pid)
                                               << "," << uid << "," << gid);
            result = 0;
        } else {
            QLTLogging::LogDebug(QLTLogEntry() << mPrefix << "Getting uid and gid for pid " << static_cast<int>(pid)
                                               << " failed");
        }
        break;
    }
    ::closedir(proc);
    if (!found) {
        QLTLogging::LogInfo(mPrefix + "Could not find process from inode" + inode);
    }
    return result;
}

// A table that cannot be opened gives the same empty string as one without a match, so the caller
// handles both alike.
std::string StreamCommunicator::FindInode(const std::string& table, const std::string& local_column,
                                          const std::string& remote_column) const
{
    std::ifstream file(table);
    if (!file) {
        return {};
    }
    return FindInodeInTable(file, local_column, remote_column);
}

// Skips the heading, splits each row at white space and compares the second and third columns as
// whole strings. The tenth column is the inode. Shorter rows are passed over, and an empty result
// means that no row matched.
std::string FindInodeInTable(std::istream& file, const std::string& local_column, const std::string& remote_column)
{
    std::string line;
    std::getline(file, line);
    while (std::getline(file, line)) {
        std::istringstream columns(line);
        std::vector<std::string> column;
        std::string word;
        while (column.size() < 10 && columns >> word) {
            column.push_back(word);
        }
        if (column.size() < 10) {
            continue;
        }
        if (column[1] == local_column && column[2] == remote_column) {
            return column[9];
        }
    }
    return {};
}

// `fd_directory` must end in a slash, because entry names are appended to it directly. A directory
// that cannot be opened, for instance because the process has ended, counts as not holding the
// socket.
bool StreamCommunicator::CheckFd(const std::string& fd_directory, const std::string& inode) const
{
    DIR* directory = ::opendir(fd_directory.c_str());
    if (directory == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "0" || name == "1" || name == "2") {
            continue;
        }
        // readlink does not terminate the text; the zeroed buffer and the one byte held back do
        // that.
        char target[64] = {};
        if (::readlink((fd_directory + name).c_str(), target, sizeof target - 1) < 0) {
            continue;
        }
        const std::string text = target;
        // Nine characters are fixed, eight in front and one behind: socket:[12345] has 14, so 5
        // are taken from position 8. The size test rules out empty brackets.
        if (text.size() > 9 && text.starts_with("socket:[") && text.back() == ']' &&
            text.substr(8, text.size() - 9) == inode) {
            found = true;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

// Both lines list several ids, of which only the first, the real one, is taken. One of the outputs
// may already be set when the result is false, so the caller must go by the return value.
bool StreamCommunicator::GetUIDGIDfromPID(int pid, std::uint32_t& uid, std::uint32_t& gid) const
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) {
        return false;
    }
    bool have_uid = false;
    bool have_gid = false;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::uint32_t value = 0;
        if (key == "Uid:" && words >> value) {
            uid = value;
            have_uid = true;
        } else if (key == "Gid:" && words >> value) {
            gid = value;
            have_gid = true;
        }
        if (have_uid && have_gid) {
            return true;
        }
    }
    return false;
}

} // namespace mbrt_socket
