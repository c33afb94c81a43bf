/*
 * Drives a channel's open, listen, transmit and close, mostly against fake sockets that share one
 * Wire per test. The factory hands the channel sockets bound to that Wire, so a test can queue
 * datagrams, make an open or a send fail, and read what went out, even after the sockets exist.
 * One test blocks a reception inside its callback to check how threads interact, and the last uses
 * real sockets to provoke a failed group join.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <deque>
#include <future>
#include <thread>
#include "channel.h"
#include "factory.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"

namespace oz::udpnm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sockets without a network: the receive side hands out queued datagrams,
// the transmit side records what it is given and fails on request.
struct Wire {
    // No lock guards these members: in the threaded test the listener uses only incoming and the
    // transmit only sent, and the test looks at them again after both have ended.
    std::deque<Bytes> incoming;
    std::vector<Bytes> sent;
    bool send_fails = false;
    bool rx_opens = true;
    bool tx_opens = true;
};

class Fake_rx final : public NmRxSocket {
public:
    explicit Fake_rx(Wire& wire) : m_wire(wire) {}
    bool open(const NmSocketConfig&) override { return m_wire.rx_opens; }
    void close() override {}
    bool receive(std::uint8_t* buffer, std::size_t& length) override
    {
        if (m_wire.incoming.empty()) {
            length = 0;
            return false;
        }
        const Bytes datagram = m_wire.incoming.front();
        m_wire.incoming.pop_front();
        // Cut to the buffer like a UDP read: 6 bytes into a buffer of 4 give the first 4, and the
        // rest is lost.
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
    bool open(const NmSocketConfig&) override { return m_wire.tx_opens; }
    void close() override {}
    bool send(const std::uint8_t* bytes, std::size_t length) override
    {
        // Recorded before the result is decided, so a failed send counts in sent too.
        m_wire.sent.emplace_back(bytes, bytes + length);
        return !m_wire.send_fails;
    }

private:
    Wire& m_wire;
};

class Fake_socket_factory final : public NmFactory {
public:
    explicit Fake_socket_factory(Wire& wire) : m_wire(wire) {}
    std::unique_ptr<NmRxSocket> create_rx_socket(bool) override
    {
        // Null plays an allocation failure, which the channel must report apart from a socket that
        // does not open.
        return makes_rx ? std::make_unique<Fake_rx>(m_wire) : nullptr;
    }
    std::unique_ptr<NmTxSocket> create_tx_socket(bool) override
    {
        return makes_tx ? std::make_unique<Fake_tx>(m_wire) : nullptr;
    }
    bool makes_rx = true;
    bool makes_tx = true;

private:
    Wire& m_wire;
};

NmChannelConfig channel_config()
{
    NmChannelConfig config;
    // This id appears in the expected log messages; the PDU length below decides where longer
    // datagrams are cut.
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
    // A second open is refused without harming the first: the transmit below still succeeds.
    EXPECT_FALSE(channel.open(factory, channel_config(), false));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, "Can't open an already active channel for Channel Id 4"));
    EXPECT_TRUE(channel.transmit(4, pdu.data(), 4));
    wire.send_fails = true;
    EXPECT_FALSE(channel.transmit(4, pdu.data(), 4));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Could not send out data on Tx socket for Channel Id 4"));
    channel.close();
    EXPECT_FALSE(channel.transmit(4, pdu.data(), 4));
    // Two of the four transmits reached the socket, the good one and the failing one; those before
    // the open and after the close did not.
    EXPECT_EQ(wire.sent.size(), 2u);
}

// Whichever side fails, the channel stays closed: nothing is sent or
// received, and a later open with working sockets succeeds.
TEST(Channel, a_failed_open_leaves_the_channel_closed)
{
    struct Row {
        bool makes_rx, rx_opens, makes_tx, tx_opens;
        const char* message;
    };
    // One false per row, so that each message can come only from its own step.
    const Row rows[] = {
        {false, true, true, true, "Could not allocate Rx socket for Channel Id 4"},
        {true, false, true, true, "Could not open Rx socket for Channel Id 4, Port 30500"},
        {true, true, false, true, "Could not allocate Tx socket for Channel Id 4"},
        {true, true, true, false, "Could not open Tx socket for Channel Id 4, Port 30501"},
    };
    auto config = channel_config();
    config.rx_socket.Port = 30500;
    config.tx_socket.Port = 30501;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        nx::testing::Log_capture log;
        Wire wire;
        wire.rx_opens = row.rx_opens;
        wire.tx_opens = row.tx_opens;
        Fake_socket_factory factory(wire);
        factory.makes_rx = row.makes_rx;
        factory.makes_tx = row.makes_tx;
        int received = 0;
        NmChannel channel([&](NmBuffer<std::uint8_t>&) { ++received; });
        EXPECT_FALSE(channel.open(factory, config, false));
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, row.message));
        const Bytes pdu{1, 2, 3, 4};
        EXPECT_FALSE(channel.transmit(4, pdu.data(), 4));
        // Stays queued while the channel is closed, so the listen after the reopening below
        // receives exactly this one.
        wire.incoming = {pdu};
        channel.listen();
        EXPECT_EQ(received, 0);
        EXPECT_TRUE(wire.sent.empty());

        // The fakes read these flags at each open, so setting them is enough for the same channel
        // to recover.
        wire.rx_opens = wire.tx_opens = factory.makes_rx = factory.makes_tx = true;
        ASSERT_TRUE(channel.open(factory, config, false));
        channel.listen();
        EXPECT_EQ(received, 1);
    }
}

// A reception held inside its callback (the listener thread, under the
// receive lock): a transmit on another thread still goes out, and a close
// on a third waits for the reception to end; after it neither direction
// works.
TEST(Channel, a_held_reception_lets_a_transmit_through_and_holds_the_close)
{
    Wire wire;
    Fake_socket_factory factory(wire);
    nx::testing::Gate gate;
    // Set only once close() has returned; if the callback sees it set after the gate, the close
    // did not wait for the reception.
    std::atomic<bool> closed{false};
    std::atomic<bool> closed_while_inside{false};
    std::atomic<int> received{0};
    NmChannel channel([&](NmBuffer<std::uint8_t>&) {
        ++received;
        gate.pass();
        if (closed)
            closed_while_inside = true;
    });
    ASSERT_TRUE(channel.open(factory, channel_config(), false));
    wire.incoming = {{1, 2, 3, 4}};
    std::thread listener([&] { channel.listen(); });
    // FAIL returns from the test, and destroying a joinable thread ends the process, so the
    // listener is released and joined first.
    if (!gate.wait_held()) {
        gate.open();
        listener.join();
        FAIL() << "the reception never reached its callback";
    }
    const Bytes pdu{5, 6, 7, 8};
    // Started and awaited before the close, so that the close does not compete with a transmit
    // that goes through promptly.
    auto sent = std::async(std::launch::async, [&] { return channel.transmit(4, pdu.data(), 4); });
    // Only noted here: an assertion failing now would return with the gate shut and the listener
    // unjoined.
    const bool transmit_went = sent.wait_for(nx::testing::default_timeout) == std::future_status::ready;
    std::thread closer([&] {
        channel.close();
        closed = true;
    });
    // A close that does not wait for the reception ends here.
    nx::testing::eventually([&] { return closed.load(); }, std::chrono::milliseconds(200));
    gate.open();
    listener.join();
    closer.join();
    ASSERT_TRUE(transmit_went) << "the transmit waited for the reception";
    EXPECT_TRUE(sent.get());
    EXPECT_FALSE(closed_while_inside.load());
    EXPECT_FALSE(channel.transmit(4, pdu.data(), 4));
    wire.incoming = {{1, 2, 3, 4}};
    channel.listen();
    EXPECT_EQ(received.load(), 1);
    EXPECT_EQ(wire.sent, (std::vector<Bytes>{{5, 6, 7, 8}}));
}

// The system's own sockets: a receive group that is no multicast address
// cannot be joined, and the channel does not open.
TEST(Channel, a_receive_group_that_cannot_be_joined_fails_the_open)
{
    nx::testing::Log_capture log;
    NmFactory factory;
    auto config = channel_config();
    // A loopback address lies outside the IPv4 multicast range (first byte 224 to 239), so joining
    // it as a group fails.
    config.rx_socket.MulticastGroup = "127.0.0.1";
    config.rx_socket.Port = 30502;
    NmChannel channel([](NmBuffer<std::uint8_t>&) {});
    EXPECT_FALSE(channel.open(factory, config, false));
    // Two messages for one failure: the socket names the failing step, the channel names its id
    // and port.
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, "Could not set options for IPV4 UDP Rx socket."));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, "Could not open Rx socket for Channel Id 4, Port 30502"));
}

} // namespace
} // namespace oz::udpnm
