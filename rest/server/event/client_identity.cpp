// Loopback clients told apart by process: socket table rows and descriptor links.

#include "event/client_identity.h"

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace ara::rest::event {
namespace {

// "0100007F:1F90" -> 0x1F90; false for anything else.
bool parse_endpoint_port(const std::string& text, std::uint16_t& port)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || text.size() - colon - 1 != 4) {
        return false;
    }
    for (std::size_t i = 0; i < colon; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    unsigned value = 0;
    for (std::size_t i = colon + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
        value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                             : (std::toupper(c) - 'A' + 10));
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
    if (!parse_endpoint_port(columns[1], row.local_port) || !parse_endpoint_port(columns[2], row.remote_port)) {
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
                                        std::uint16_t server_port) const
{
    const bool v6 = address.find(':') != std::string::npos;
    std::ifstream table(v6 ? m_tcp6 : m_tcp);
    std::string line;
    while (std::getline(table, line)) {
        const auto row = ParseSocketTableLine(line);
        // The inode 0 belongs to a socket in TIME_WAIT, owned by nobody.
        if (row && row->local_port == client_port && row->remote_port == server_port && row->inode != "0") {
            return row->inode;
        }
    }
    return {};
}

std::string ClientIdentifier::FindProcess(const std::string& inode) const
{
    if (inode.empty()) {
        return {};
    }
    std::lock_guard lock(m_index_lock);
    if (const auto known = m_index.find(inode); known != m_index.end()) {
        return known->second;
    }
    // A socket not seen before: one scan indexes every socket of every
    // process, so the other sockets a client opened at the same time are
    // found without another one. Socket inodes are not reused while the
    // system runs, so an entry goes stale only with its socket, which is
    // then never asked for again.
    m_index.clear();
    DirPointer proc(opendir(m_proc.c_str()));
    if (!proc) {
        return {};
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
            const std::string target = ReadLinkTarget(fd_folder + "/" + fd->d_name);
            if (target.starts_with("socket:[") && target.ends_with(']')) {
                // The first holder found names the socket, as a lookup of it alone would.
                m_index.emplace(target.substr(8, target.size() - 9), entry->d_name);
            }
        }
    }
    const auto found = m_index.find(inode);
    return found == m_index.end() ? std::string() : found->second;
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
