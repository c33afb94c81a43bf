#pragma once

// A scripted HTTP server for client tests: one listening socket on
// 127.0.0.1, connections accepted on demand, request heads read until the
// empty line, and whatever bytes a test wants written back. Blocking calls
// with a receive time-out, so a broken client fails a test instead of
// hanging it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ara::rest::impl::test {

class Raw_peer {
public:
    explicit Raw_peer(int backlog = 16)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, backlog) != 0) {
            throw std::runtime_error("Raw_peer: bind or listen failed");
        }
        socklen_t length = sizeof(address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Raw_peer()
    {
        Drop();
        ::close(m_listener);
    }
    Raw_peer(const Raw_peer&) = delete;
    Raw_peer& operator=(const Raw_peer&) = delete;

    std::uint16_t Port() const { return m_port; }

    void Accept()
    {
        Drop();
        m_peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_peer < 0) {
            throw std::runtime_error("Raw_peer: accept failed");
        }
        timeval timeout{30, 0};
        ::setsockopt(m_peer, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    }

    // Everything up to and including the next empty line, plus `body`
    // bytes after it; empty when the client closed first.
    std::string ReadRequest(std::size_t body = 0)
    {
        for (;;) {
            const auto end = m_pending.find("\r\n\r\n");
            if (end != std::string::npos && m_pending.size() >= end + 4 + body) {
                std::string request = m_pending.substr(0, end + 4 + body);
                m_pending.erase(0, end + 4 + body);
                return request;
            }
            if (!Receive()) {
                return {};
            }
        }
    }

    // All the client sends until it closes (or the receive time-out).
    std::string ReadToEnd()
    {
        while (Receive()) {
        }
        std::string all = std::move(m_pending);
        m_pending.clear();
        return all;
    }

    void Write(const std::string& bytes)
    {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const auto sent = ::send(m_peer, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (sent <= 0) {
                return;
            }
            at += static_cast<std::size_t>(sent);
        }
    }

    void Drop()
    {
        if (m_peer >= 0) {
            ::close(m_peer);
            m_peer = -1;
        }
        m_pending.clear();
    }

private:
    bool Receive()
    {
        char buffer[65536];
        const auto got = ::recv(m_peer, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            return false;
        }
        m_pending.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int m_listener = -1;
    int m_peer = -1;
    std::uint16_t m_port = 0;
    std::string m_pending;
};

} // namespace ara::rest::impl::test
