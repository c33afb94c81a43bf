// A 1 KiB text message echoed by a Websocket on loopback (masked frame in,
// unmasked frame out, one read completion and one send per message),
// against a raw asio TCP echo of the same bytes in the same binary. The
// client is the same blocking socket in both.

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "ara/rest/net/connection_manager.h"
#include "ara/rest/net/crypto_connection.h"
#include "ara/rest/net/websocket.h"
#include "latency.h"
#include "run.h"

namespace {

using tcp = asio::ip::tcp;
// Above 125 and below 65536, so the length goes in the 16-bit form: 126 in the second byte, then
// two length bytes. A size outside that range needs another header in client_frame and another
// answer size.
constexpr std::size_t kPayload = 1024;

// The Websocket runs over this connection on plain loopback TCP. Port 0 in GetBinding is not the
// port in use: the kernel picks that one for the Loop's acceptor.
class Plain_connection : public ara::rest::net::CryptoConnection {
public:
    using CryptoConnection::CryptoConnection;
    void NotifyErrorHandler(const std::error_code&) override {}
    ara::rest::config::Binding GetBinding() const override { return ara::rest::config::Binding("127.0.0.1", 0); }
    ara::rest::crypto::ChannelPointer MakeChannel(const ara::rest::crypto::ChannelFactory&) override { return {}; }
};

// The masked frame a client sends: 0x81, 0x80|126, length, key, payload.
std::string client_frame()
{
    // 1024 is 0x0400, so the length bytes are 4 and 0, and the whole frame is 8 + 1024 = 1032
    // bytes.
    std::string frame = {static_cast<char>(0x81),
                         static_cast<char>(0x80 | 126),
                         static_cast<char>(kPayload >> 8),
                         static_cast<char>(kPayload & 0xFF),
                         1,
                         2,
                         3,
                         4};
    for (std::size_t i = 0; i < kPayload; ++i) {
        // Byte i is XORed with key byte i % 4, which for the key 1, 2, 3, 4 is 1 + i % 4: byte 4
        // is 'e' (0x65) ^ 1 = 0x64. Another key needs another formula.
        frame.push_back(static_cast<char>(('a' + i % 26) ^ (1 + i % 4)));
    }
    return frame;
}

class Loop {
public:
    Loop() : m_acceptor(m_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
    ~Loop()
    {
        // stop() makes run() return even with a read pending. The thread is joinable only if Run
        // was called.
        m_work.reset();
        m_io.stop();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    void Run()
    {
        m_thread = std::thread([this] { m_io.run(); });
    }
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    tcp::acceptor m_acceptor;
    std::thread m_thread;
};

void BM_Net_websocket_echo(benchmark::State& state)
{
    Loop loop;
    ara::rest::net::ConnectionManager manager(loop.m_io, nullptr, ara::rest::GetDefaultAllocator());
    auto connection = ara::rest::MakeSharedPointer<Plain_connection>(manager);
    tcp::socket client(loop.m_io);
    // connect returns before accept is called, since the kernel completes the handshake for a
    // listening socket; one thread can therefore set up both ends.
    client.connect(loop.m_acceptor.local_endpoint());
    loop.m_acceptor.accept(connection->GetSocket());
    manager.Add(connection);
    auto websocket = ara::rest::net::Websocket::Make(connection, {});
    // A shared_ptr in the handler, which the websocket holds, would make the websocket own itself.
    std::weak_ptr<ara::rest::net::Websocket> weak = websocket;
    websocket->SetMessageHandler([weak](std::string message) {
        if (auto self = weak.lock()) {
            self->SendMessage(message);
        }
    });
    // Completions run only inside run(), so none can come before the handler is set.
    loop.Run();
    const std::string frame = client_frame();
    // An unmasked frame has no key: 4 header bytes and the payload, 1028 in all.
    std::string answer(4 + kPayload, '\0');
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        asio::write(client, asio::buffer(frame));
        asio::read(client, asio::buffer(answer));
    }
    latencies.report(state);
    websocket->Close();
    manager.CloseAll();
}

void echo(const std::shared_ptr<tcp::socket>& socket, const std::shared_ptr<std::string>& buffer)
{
    // The captured pointers keep socket and buffer alive while a read is pending. The next read
    // starts after the write has ended, so the one buffer is never filled while it is being sent;
    // an error ends the chain.
    socket->async_read_some(asio::buffer(*buffer), [socket, buffer](const std::error_code& error, std::size_t n) {
        if (error) {
            return;
        }
        asio::write(*socket, asio::buffer(buffer->data(), n));
        echo(socket, buffer);
    });
}

void BM_Reference_asio_tcp_echo(benchmark::State& state)
{
    Loop loop;
    auto server = std::make_shared<tcp::socket>(loop.m_io);
    tcp::socket client(loop.m_io);
    client.connect(loop.m_acceptor.local_endpoint());
    loop.m_acceptor.accept(*server);
    echo(server, std::make_shared<std::string>(65536, '\0'));
    loop.Run();
    const std::string frame = client_frame();
    std::string answer(frame.size(), '\0');
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        asio::write(client, asio::buffer(frame));
        asio::read(client, asio::buffer(answer));
    }
    latencies.report(state);
    std::error_code ignored;
    server->close(ignored);
}

BENCHMARK(BM_Net_websocket_echo)->UseRealTime();
BENCHMARK(BM_Reference_asio_tcp_echo)->UseRealTime();

int run(int argc, char** argv)
{
    return nx::bench::run_registered(argc, argv, "0.5", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("BM_Net_websocket_echo", "BM_Reference_asio_tcp_echo");
    });
}

} // namespace

int main(int argc, char** argv) { return nx::bench::quiet_main(argc, argv, "WBEN", "websocket echo benchmark", run); }
