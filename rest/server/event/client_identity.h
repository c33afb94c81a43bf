#pragma once

// Telling loopback event clients apart by the process that owns their
// socket: the client's own row of the kernel's TCP table (local port = the
// client's port, remote port = the server's) names the socket's inode, and
// the process whose descriptor links hold "socket:[inode]" is the client.
//
// This reads /proc and may scan every process: callers run it on the event
// registry's thread, holding no lock of the event machinery. One scan
// indexes every socket it sees, so a scan is made only for a socket that
// was not open at the last one.

#include <cstdint>
#include <optional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ara::rest::event {

struct SocketTableRow {
    std::uint16_t local_port = 0;
    std::uint16_t remote_port = 0;
    std::string inode;
};

// One line of /proc/net/tcp or /proc/net/tcp6; nothing for the heading or
// a line that is not a socket row.
std::optional<SocketTableRow> ParseSocketTableLine(const std::string& line);

// True for an address of the loopback interface (127.0.0.0/8, ::1 and
// IPv4-mapped loopback).
bool IsLoopbackAddress(const std::string& address);

class ClientIdentifier {
public:
    ClientIdentifier(std::string tcp_table = "/proc/net/tcp", std::string tcp6_table = "/proc/net/tcp6",
                     std::string proc = "/proc")
        : m_tcp(std::move(tcp_table)), m_tcp6(std::move(tcp6_table)), m_proc(std::move(proc))
    {
    }
    virtual ~ClientIdentifier() = default;

    // The inode of the client's socket, empty when no row matches.
    std::string FindInode(const std::string& address, std::uint16_t client_port, std::uint16_t server_port) const;
    // The process that holds the socket, empty when none does.
    virtual std::string FindProcess(const std::string& inode) const;

private:
    std::string m_tcp;
    std::string m_tcp6;
    std::string m_proc;
    mutable std::mutex m_index_lock;
    // Socket inode -> process, from the last scan.
    mutable std::unordered_map<std::string, std::string> m_index;
};

// The target of a symbolic link, empty on failure; any length.
std::string ReadLinkTarget(const std::string& path);

} // namespace ara::rest::event
