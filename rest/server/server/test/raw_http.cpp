/*
 * Drives one blocking TCP connection: the constructor connects, send writes raw bytes, and
 * read_reply cuts one reply out of the bytes received. Reads append to m_buffer, which keeps
 * whatever follows a reply for the next read_reply call. Socket failures and time-outs surface as
 * std::runtime_error, while an orderly close by the peer is reported through return values.
 */
#include "server/test/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ara::rest::test {

int Raw_reply::status() const
{
    // In "HTTP/1.1 200 OK" the code occupies offsets 9 to 11, hence the minimum of 12 characters.
    // An empty line, as left by a close before the head was complete, gives 0.
    return status_line.size() >= 12 ? std::stoi(status_line.substr(9, 3)) : 0;
}

std::string Raw_reply::field(const std::string& name) const
{
    const auto it = fields.find(name);
    return it == fields.end() ? std::string("<absent>") : it->second;
}

Raw_http::Raw_http(const std::string& address, std::uint16_t port)
{
    const bool v6 = address.find(':') != std::string::npos;
    m_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    }
    // Ten seconds for each call, not for a whole reply. On Linux the send time-out also limits
    // connect, so it is set first.
    timeval bound{10, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
    int result = -1;
    if (v6) {
        sockaddr_in6 peer{};
        peer.sin6_family = AF_INET6;
        peer.sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.c_str(), &peer.sin6_addr);
        result = ::connect(m_fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    } else {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
        result = ::connect(m_fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    }
    if (result != 0) {
        // Taken before close, which may overwrite errno. The destructor does not run when a
        // constructor throws, so the descriptor is closed here.
        const std::string error = std::strerror(errno);
        ::close(m_fd);
        throw std::runtime_error("connect: " + error);
    }
}

Raw_http::~Raw_http()
{
    ::close(m_fd);
}

void Raw_http::send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("send: " + std::string(std::strerror(errno)));
        }
        sent += static_cast<std::size_t>(n);
    }
}

bool Raw_http::read_some(std::string& into)
{
    char chunk[4096];
    const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
    if (n < 0) {
        throw std::runtime_error("recv: " + std::string(std::strerror(errno)));
    }
    into.append(chunk, static_cast<std::size_t>(n));
    return n > 0;
}

Raw_reply Raw_http::read_reply()
{
    Raw_reply reply;
    std::size_t end = 0;
    // Searches before receiving, since an earlier read may already have buffered this head.
    while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!read_some(m_buffer)) {
            reply.closed = true;
            return reply;
        }
    }
    const std::string head = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 4);
    std::size_t start = 0;
    bool first = true;
    while (start <= head.size()) {
        std::size_t stop = head.find("\r\n", start);
        if (stop == std::string::npos) {
            stop = head.size();
        }
        const std::string line = head.substr(start, stop - start);
        if (first) {
            reply.status_line = line;
            first = false;
        } else {
            const auto colon = line.find(": ");
            // Names match case-sensitively and a repeated field keeps its last value. A line
            // without ": " becomes a name with an empty value.
            reply.fields[line.substr(0, colon)] = colon == std::string::npos ? "" : line.substr(colon + 2);
        }
        // After the last line stop equals head.size(), so start passes the end and the loop
        // finishes.
        start = stop + 2;
    }
    const auto length = reply.fields.find("Content-Length");
    const std::size_t size = length == reply.fields.end() ? 0 : std::stoul(length->second);
    while (m_buffer.size() < size) {
        if (!read_some(m_buffer)) {
            reply.closed = true;
            break;
        }
    }
    // After an early close this holds the partial body.
    reply.body = m_buffer.substr(0, size);
    m_buffer.erase(0, std::min(size, m_buffer.size()));
    return reply;
}

bool Raw_http::closed_by_server()
{
    // Received bytes are discarded and m_buffer is left alone.
    std::string rest;
    try {
        while (read_some(rest)) {
        }
    } catch (const std::runtime_error&) {
        // A time-out and a connection reset both land here.
        return false;
    }
    return true;
}

Raw_reply get(std::uint16_t port, const std::string& target, const std::string& host)
{
    Raw_http client("127.0.0.1", port);
    // An empty host leaves the Host line out entirely.
    client.send("GET " + target + " HTTP/1.1\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") + "\r\n");
    return client.read_reply();
}

} // namespace ara::rest::test
