#pragma once

// A server-side connection on loopback for the tests of requests and
// responses: an io_context on its own thread, a connection manager, one
// accepted CryptoConnection and the client's socket (blocking, with a
// receive time-out so that a missing reply fails instead of hanging).

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

// After a standard header, so that asio sees the library's configuration.
#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "ara/rest/config/configuration.h"
#include "ara/rest/net/connection_manager.h"
#include "ara/rest/net/crypto_connection.h"
#include "ara/rest/util/string_util.h"

namespace ara::rest::test {

class Plain_connection : public net::CryptoConnection {
public:
    explicit Plain_connection(net::ConnectionManager& manager) : CryptoConnection(manager) {}
    void NotifyErrorHandler(const std::error_code&) override {}
    config::Binding GetBinding() const override { return config::Binding("127.0.0.1", 0); }
    crypto::ChannelPointer MakeChannel(const crypto::ChannelFactory& factory) override
    {
        return factory.MakeServer(GetBinding(), GetRemoteBinding(), weak_from_this());
    }
};

// One HTTP reply as the client read it.
struct Read_reply {
    std::string status_line;
    std::map<std::string, std::string, std::less<>> fields;  // names as sent
    std::string body;
    bool has(const std::string& name) const { return fields.count(name) != 0; }
    std::string field(const std::string& name) const
    {
        const auto it = fields.find(name);
        return it == fields.end() ? std::string("<absent>") : it->second;
    }
};

class Loopback_connection {
public:
    explicit Loopback_connection(const config::Configuration& configuration = config::Configuration("test"))
        : m_work(asio::make_work_guard(m_io)), m_manager(m_io, nullptr, GetDefaultAllocator()), m_client(m_io)
    {
        m_manager.Configure(configuration);
        asio::ip::tcp::acceptor acceptor(m_io, {asio::ip::make_address("127.0.0.1"), 0});
        connection = std::make_shared<Plain_connection>(m_manager);
        m_client.connect(acceptor.local_endpoint());
        acceptor.accept(connection->GetSocket());
        connection->Configure(configuration);
        m_manager.Add(connection);
        timeval limit{10, 0};
        ::setsockopt(m_client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        m_thread = std::thread([this] { m_io.run(); });
    }

    ~Loopback_connection()
    {
        m_manager.CloseAll();
        m_work.reset();
        m_io.stop();
        m_thread.join();
        connection.reset();  // before the io_context its socket belongs to
    }

    asio::ip::tcp::socket& client() { return m_client; }

    // Reads one reply; a HEAD reply or a 304 carries no body whatever its
    // Content-Length says.
    Read_reply read_reply(bool body_expected = true)
    {
        Read_reply reply;
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            char c;
            std::error_code error;
            if (asio::read(m_client, asio::buffer(&c, 1), error) != 1) {
                reply.status_line = "<closed: " + error.message() + ">";
                return reply;
            }
            head.push_back(c);
        }
        const auto lines = util::StringUtil::Explode(head.substr(0, head.size() - 4), "\r\n");
        reply.status_line = lines.empty() ? std::string() : lines[0];
        for (std::size_t i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].find(": ");
            reply.fields[lines[i].substr(0, colon)] = colon == std::string::npos ? "" : lines[i].substr(colon + 2);
        }
        if (body_expected && reply.has("Content-Length")) {
            reply.body.resize(std::stoul(reply.field("Content-Length")));
            std::error_code error;
            reply.body.resize(asio::read(m_client, asio::buffer(reply.body), error));
        }
        return reply;
    }

    // Bytes the client can read within `wait` (the next reply's start, or
    // nothing).
    std::size_t available_within(std::chrono::milliseconds wait)
    {
        pollfd entry{m_client.native_handle(), POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0 ? 1 : 0;
    }

    std::shared_ptr<Plain_connection> connection;

private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work;
    net::ConnectionManager m_manager;
    asio::ip::tcp::socket m_client;
    std::thread m_thread;
};

} // namespace ara::rest::test
