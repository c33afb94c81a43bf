#include <gtest/gtest.h>
#include <deque>
#include "channel.h"
#include "factory.h"
#include "nx/testing/log_capture.h"

namespace oz::udpnm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sockets without a network: the receive side hands out queued datagrams,
// the transmit side records what it is given and fails on request.
struct Wire {
    std::deque<Bytes> incoming;
    std::vector<Bytes> sent;
    bool send_fails = false;
};

class Fake_rx final : public NmRxSocket {
public:
    explicit Fake_rx(Wire& wire) : m_wire(wire) {}
    bool open(const NmSocketConfig&) override { return true; }
    void close() override {}
    bool receive(std::uint8_t* buffer, std::size_t& length) override
    {
        if (m_wire.incoming.empty()) {
            length = 0;
            return false;
        }
        const Bytes datagram = m_wire.incoming.front();
        m_wire.incoming.pop_front();
        length = std::min(length, datagram.size());
        std::copy_n(datagram.begin(), length, buffer);
        return true;
    }

private:
    Wire& m_wire;
};

class Fake_tx final : public NmTxSocket {
public:
    explicit Fake_tx(Wire& wire) : m_wire(wire) {}
    bool open(const NmSocketConfig&) override { return true; }
    void close() override {}
    bool send(const std::uint8_t* bytes, std::size_t length) override
    {
        m_wire.sent.emplace_back(bytes, bytes + length);
        return !m_wire.send_fails;
    }

private:
    Wire& m_wire;
};

class Fake_socket_factory final : public NmFactory {
public:
    explicit Fake_socket_factory(Wire& wire) : m_wire(wire) {}
    std::unique_ptr<NmRxSocket> create_rx_socket(bool) override { return std::make_unique<Fake_rx>(m_wire); }
    std::unique_ptr<NmTxSocket> create_tx_socket(bool) override { return std::make_unique<Fake_tx>(m_wire); }

private:
    Wire& m_wire;
};

NmChannelConfig channel_config()
{
    NmChannelConfig config;
    config.ChannelId = 4;
    config.RxPduLength = 4;
    return config;
}

TEST(Channel, one_pass_takes_every_waiting_datagram)
{
    Wire wire;
    Fake_socket_factory factory(wire);
    std::vector<Bytes> received;
    NmChannel channel([&](NmBuffer<std::uint8_t>& pdu) {
        received.emplace_back(pdu.data.begin(), pdu.data.begin() + static_cast<long>(pdu.size));
    });
    ASSERT_TRUE(channel.open(factory, channel_config(), false));
    wire.incoming = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9, 9, 9}};
    channel.listen();
    EXPECT_EQ(received, (std::vector<Bytes>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}}));
}

TEST(Channel, a_failed_send_is_reported)
{
    nx::testing::Log_capture log;
    Wire wire;
    Fake_socket_factory factory(wire);
    NmChannel channel([](NmBuffer<std::uint8_t>&) {});
    const Bytes pdu{1, 2, 3, 4};
    EXPECT_FALSE(channel.transmit(4, pdu.data(), 4)); // not open: nothing sent
    EXPECT_TRUE(wire.sent.empty());
    ASSERT_TRUE(channel.open(factory, channel_config(), false));
    EXPECT_FALSE(channel.open(factory, channel_config(), false));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, "Can't open an already active channel for Channel Id 4"));
    EXPECT_TRUE(channel.transmit(4, pdu.data(), 4));
    wire.send_fails = true;
    EXPECT_FALSE(channel.transmit(4, pdu.data(), 4));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Could not send out data on Tx socket for Channel Id 4"));
    channel.close();
    EXPECT_FALSE(channel.transmit(4, pdu.data(), 4));
    EXPECT_EQ(wire.sent.size(), 2u);
}

} // namespace
} // namespace oz::udpnm
