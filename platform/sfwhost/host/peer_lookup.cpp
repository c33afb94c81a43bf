#include "peer_lookup.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sfwhost {
namespace {

// The kernel prints each 32-bit word of an address as it lies in memory,
// read as a native number: parsing it back and copying gives the bytes.
bool parse_table_address(const std::string& text, std::array<std::uint8_t, 16>& bytes, std::size_t& length,
                         std::uint16_t& port)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || (colon != 8 && colon != 32) || text.size() != colon + 5) {
        return false;
    }
    length = colon / 2;
    for (std::size_t word = 0; word < length / 4; ++word) {
        const std::uint32_t value = static_cast<std::uint32_t>(std::stoul(text.substr(word * 8, 8), nullptr, 16));
        std::memcpy(bytes.data() + word * 4, &value, 4);
    }
    port = static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
    return true;
}

// The client's address as the tables hold it: IPv6 for tcp6, and for an
// IPv4 client also IPv4 for tcp (and v4-mapped in tcp6).
struct Wanted {
    std::array<std::uint8_t, 16> v6{};
    std::array<std::uint8_t, 16> v4{};
    bool has_v4 = false;
};

bool wanted_of(const std::string& text, Wanted& wanted)
{
    in6_addr v6{};
    in_addr v4{};
    if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(wanted.v6.data(), &v6, 16);
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            std::memcpy(wanted.v4.data(), v6.s6_addr + 12, 4);
            wanted.has_v4 = true;
        }
        return true;
    }
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::memcpy(wanted.v4.data(), &v4, 4);
        wanted.has_v4 = true;
        wanted.v6[10] = 0xff;
        wanted.v6[11] = 0xff;
        std::memcpy(wanted.v6.data() + 12, &v4, 4);
        return true;
    }
    return false;
}

std::string find_inode(const std::string& table, const std::array<std::uint8_t, 16>& address, std::size_t length,
                       std::uint16_t peer_port, std::uint16_t host_port)
{
    std::ifstream file(table);
    std::string line;
    std::getline(file, line); // the header
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode)) {
            continue;
        }
        std::array<std::uint8_t, 16> local_bytes{};
        std::array<std::uint8_t, 16> remote_bytes{};
        std::size_t local_length = 0;
        std::size_t remote_length = 0;
        std::uint16_t local_port = 0;
        std::uint16_t remote_port = 0;
        try {
            if (!parse_table_address(local, local_bytes, local_length, local_port) ||
                !parse_table_address(remote, remote_bytes, remote_length, remote_port)) {
                continue;
            }
        } catch (const std::exception&) {
            continue;
        }
        if (local_length == length && local_port == peer_port && remote_port == host_port &&
            std::memcmp(local_bytes.data(), address.data(), length) == 0 && inode != "0") {
            return inode;
        }
    }
    return {};
}

bool holds_socket(const std::string& fd_folder, const std::string& target)
{
    DIR* folder = ::opendir(fd_folder.c_str());
    if (folder == nullptr) {
        return false;
    }
    bool found = false;
    char link[128];
    while (const dirent* entry = ::readdir(folder)) {
        const std::string path = fd_folder + "/" + entry->d_name;
        const ssize_t size = ::readlink(path.c_str(), link, sizeof(link) - 1);
        if (size > 0 && target.compare(0, std::string::npos, link, static_cast<std::size_t>(size)) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(folder);
    return found;
}

bool read_ids(const std::string& status_path, Peer_process& peer)
{
    std::ifstream status(status_path);
    std::string line;
    bool uid = false;
    bool gid = false;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        unsigned long real = 0;
        fields >> key >> real;
        if (key == "Uid:" && fields) {
            peer.uid = static_cast<uid_t>(real);
            uid = true;
        } else if (key == "Gid:" && fields) {
            peer.gid = static_cast<gid_t>(real);
            gid = true;
        }
    }
    return uid && gid;
}

} // namespace

std::optional<Peer_process> find_peer_process(const std::string& peer_address, std::uint16_t peer_port,
                                              std::uint16_t host_port, const std::string& proc)
{
    Wanted wanted;
    if (!wanted_of(peer_address, wanted)) {
        return std::nullopt;
    }
    std::string inode = find_inode(proc + "/net/tcp6", wanted.v6, 16, peer_port, host_port);
    if (inode.empty() && wanted.has_v4) {
        inode = find_inode(proc + "/net/tcp", wanted.v4, 4, peer_port, host_port);
    }
    if (inode.empty()) {
        return std::nullopt;
    }
    const std::string target = "socket:[" + inode + "]";
    DIR* processes = ::opendir(proc.c_str());
    if (processes == nullptr) {
        return std::nullopt;
    }
    std::optional<Peer_process> result;
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0) {
            continue;
        }
        const std::string base = proc + "/" + entry->d_name;
        if (!holds_socket(base + "/fd", target)) {
            continue;
        }
        Peer_process peer{static_cast<pid_t>(pid), 0, 0};
        if (read_ids(base + "/status", peer)) {
            result = peer;
        }
        break;
    }
    ::closedir(processes);
    return result;
}

} // namespace sfwhost
