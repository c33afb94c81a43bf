#pragma once

// One network endpoint on 127.0.0.1 (a port the kernel picks) with a
// request handler, run on an io_service thread of its own, and a blocking
// raw client for it: what a test needs to speak HTTP/1.1 to the connection
// classes over a real socket.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

// After a standard header, so that asio sees the library's configuration.
#include <asio/executor_work_guard.hpp>
#include <asio/io_service.hpp>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/util/string_util.h"
#include "http/network_endpoint.h"
#include "http/request_handler.h"

namespace ara::rest::test {

inline config::Configuration test_configuration()
{
    static std::atomic<int> count{0};
    return config::Configuration("http_test_" + std::to_string(count++));
}

class Test_server {
public:
    // `send_buffer`: SO_SNDBUF of each accepted socket (0: the system's), so
    // that a test can make a reply larger than what the kernel takes at once.
    Test_server(config::Configuration configuration, impl::RequestHandler::Handler handler,
                crypto::ChannelFactory* channel_factory = nullptr, int send_buffer = 0)
        : m_work(asio::make_work_guard(m_io)), m_configuration(std::move(configuration)),
          m_handler(std::move(handler), [this](std::error_code error) { errors.fetch_add(1); (void)error; })
    {
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(m_configuration);
        m_handler.Configure(m_configuration);
        m_endpoint = std::make_unique<impl::NetworkEndpoint>(m_io, channel_factory, GetDefaultAllocator());
        m_endpoint->Configure(m_configuration);
        config::Binding binding("127.0.0.1");
        m_endpoint->Bind(binding);
        m_endpoint->Accept([this, send_buffer](impl::HttpServerRequest& request, impl::HttpServerResponse& response) {
            handled.fetch_add(1);
            if (const auto connection = request.GetConnection().lock(); connection && send_buffer > 0) {
                ::setsockopt(connection->GetSocket().native_handle(), SOL_SOCKET, SO_SNDBUF, &send_buffer,
                             sizeof send_buffer);
            }
            m_handler.Handle(request, response);
        });
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~Test_server()
    {
        m_endpoint->Close(ShutdownPolicy::kForced);
        m_work.reset();
        m_io.stop();
        m_thread.join();
        m_endpoint.reset();
    }

    std::uint16_t port() const { return m_endpoint->GetPort(); }
    impl::NetworkEndpoint& endpoint() { return *m_endpoint; }
    impl::RequestHandler& handler() { return m_handler; }
    std::size_t connections() { return m_endpoint->GetConnectionManager().ConnectionCount(); }

    std::atomic<int> handled{0};
    std::atomic<int> errors{0};

private:
    asio::io_service m_io;
    asio::executor_work_guard<asio::io_service::executor_type> m_work;
    config::Configuration m_configuration;
    impl::RequestHandler m_handler;
    std::unique_ptr<impl::NetworkEndpoint> m_endpoint;
    std::thread m_thread;
};

// One reply as a client reads it off the socket.
struct Wire_reply {
    std::string status_line;
    std::map<std::string, std::string> fields;
    std::string body;
    std::string field(const std::string& name) const
    {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string("<absent>") : it->second;
    }
};

// A blocking client socket with a receive time-out.
class Raw_client {
public:
    explicit Raw_client(std::uint16_t port, int receive_buffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        timeval limit{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Raw_client()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Raw_client(const Raw_client&) = delete;
    Raw_client& operator=(const Raw_client&) = delete;

    // False when the peer refused bytes (reset or closed).
    bool send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    void shutdown_sending() { ::shutdown(m_fd, SHUT_WR); }

    // One byte; -1 at the end, -2 on a reset, -3 on the time-out.
    int get()
    {
        if (m_at < m_buffer.size()) {
            return static_cast<unsigned char>(m_buffer[m_at++]);
        }
        m_buffer.resize(65536);
        m_at = 0;
        const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
        if (n <= 0) {
            m_buffer.clear();
            return n == 0 ? -1 : (errno == ECONNRESET ? -2 : -3);
        }
        m_buffer.resize(static_cast<std::size_t>(n));
        return static_cast<unsigned char>(m_buffer[m_at++]);
    }

    // The next reply; a HEAD or 1xx/304 reply has no body to read.
    Wire_reply read_reply(bool body_expected = true)
    {
        Wire_reply reply;
        std::string head;
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            const int c = get();
            if (c < 0) {
                reply.status_line = c == -1 ? "<end>" : (c == -2 ? "<reset>" : "<time-out>");
                return reply;
            }
            head.push_back(static_cast<char>(c));
        }
        const auto lines = util::StringUtil::Explode(head.substr(0, head.size() - 4), "\r\n");
        reply.status_line = lines.empty() ? std::string() : lines[0];
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].find(": ");
            reply.fields[lines[i].substr(0, colon)] = colon == std::string::npos ? "" : lines[i].substr(colon + 2);
        }
        if (body_expected && reply.fields.count("Content-Length") != 0) {
            const std::size_t length = std::stoul(reply.fields["Content-Length"]);
            while (reply.body.size() < length) {
                const int c = get();
                if (c < 0) {
                    break;
                }
                reply.body.push_back(static_cast<char>(c));
            }
        }
        return reply;
    }

    // How the connection ends after what was read: "end" (an orderly close),
    // "reset", "time-out", or "more" when further bytes arrive.
    std::string ending()
    {
        const int c = get();
        return c == -1 ? "end" : c == -2 ? "reset" : c == -3 ? "time-out" : "more";
    }

    int fd() const { return m_fd; }
    bool connected = false;

private:
    int m_fd = -1;
    std::string m_buffer;
    std::size_t m_at = 0;
};

} // namespace ara::rest::test
