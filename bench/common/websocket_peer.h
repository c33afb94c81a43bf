#pragma once

// A raw websocket client for the benchmarks of event websockets: one
// blocking loopback socket that upgrades and reads whole text messages, so
// that the figures are the server's, not a client library's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace nx::bench {

inline void send_all(int fd, const std::string& bytes)
{
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("send failed");
        }
        sent += static_cast<std::size_t>(n);
    }
}

// A client's frame, a text frame unless told (masked with a zero key: the
// payload as it is).
inline std::string masked_frame(const std::string& text, unsigned char head = 0x81)
{
    std::string frame(1, static_cast<char>(head));
    if (text.size() < 126) {
        frame += static_cast<char>(0x80 | text.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(text.size() >> 8);
        frame += static_cast<char>(text.size() & 0xFF);
    }
    return frame + std::string(4, '\0') + text;
}

// One blocking client socket on loopback; reads whole unmasked frames.
class Websocket_peer {
public:
    explicit Websocket_peer(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            throw std::runtime_error("socket failed (descriptor limit?)");
        }
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval bound{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            ::close(m_fd);
            throw std::runtime_error("connect failed");
        }
    }
    ~Websocket_peer() { ::close(m_fd); }
    Websocket_peer(const Websocket_peer&) = delete;
    Websocket_peer& operator=(const Websocket_peer&) = delete;

    int fd() const { return m_fd; }

    void upgrade(const std::string& path = "/")
    {
        send_all(m_fd, "GET " + path +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            read_more();
        }
        if (m_buffer.rfind("HTTP/1.1 101", 0) != 0) {
            throw std::runtime_error("no upgrade: " + m_buffer.substr(0, end));
        }
        m_buffer.erase(0, end + 4);
    }

    // The next text message (unmasked frames; a message the server split
    // into fragments is joined again). A ping is answered, a close ends it.
    std::string next()
    {
        std::string message;
        for (;;) {
            const auto head = static_cast<unsigned char>(frame_head());
            std::string payload = frame();
            const unsigned opcode = head & 0x0F;
            if (opcode == 0x8) {
                throw std::runtime_error("the server closed the websocket");
            }
            if (opcode == 0x9) {
                send_all(m_fd, masked_frame(payload, 0x8A));
                continue;
            }
            if (opcode == 0xA) {
                continue;
            }
            message += payload;
            if ((head & 0x80) != 0) {
                return message;
            }
        }
    }

private:
    // The first byte of the next frame, once it is there.
    char frame_head()
    {
        while (m_buffer.empty()) {
            read_more();
        }
        return m_buffer[0];
    }

    // The payload of the next frame.
    std::string frame()
    {
        for (;;) {
            if (m_buffer.size() >= 2) {
                std::size_t length = static_cast<unsigned char>(m_buffer[1]) & 0x7F;
                std::size_t head = 2;
                if (length == 126) {
                    head = 4;
                } else if (length == 127) {
                    head = 10;
                }
                if (m_buffer.size() >= head) {
                    if (head > 2) {
                        length = 0;
                        for (std::size_t i = 2; i < head; ++i) {
                            length = (length << 8) | static_cast<unsigned char>(m_buffer[i]);
                        }
                    }
                    if (m_buffer.size() >= head + length) {
                        std::string text = m_buffer.substr(head, length);
                        m_buffer.erase(0, head + length);
                        return text;
                    }
                }
            }
            read_more();
        }
    }

    void read_more()
    {
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            throw std::runtime_error(n == 0 ? "connection closed by the server" : "no frame within 10 s");
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }

    int m_fd = -1;
    std::string m_buffer;
};

} // namespace nx::bench
