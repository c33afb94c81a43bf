#pragma once

// The DoIP component over real loopback sockets, with the echo harness in
// place of the diagnostic communication core.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ara/diag/uds_transport.h"
#include "test/echo_manager.h"
#include "doip.h"
#include "nx/testing/net.h"
#include "nx/testing/temp_dir.h"
#include "oz/dm/foundation/configuration/configuration.h"
#include "wrapper/doip_core_if.h"

namespace oz::dm::doip::test {

using Bytes = std::vector<std::uint8_t>;

// Tester 0x0E80 (2 bytes echoed in acknowledgements) and 0x0E81, both
// routed to the entity's physical address 0x1001 with activation type 0;
// 0x0E80 also to the functional address 0xE400.
inline nlohmann::json test_configuration(const std::string& interface = "lo", const std::string& address = "127.0.0.1")
{
    return nlohmann::json{
        {"common", nlohmann::json::object()},
        {"dcm", {{"extensions", nlohmann::json::array()}}},
        {"dem", nlohmann::json::object()},
        {"doip",
         {{"network",
           {{{"protocol", "tcp"}, {"address", address}, {"interface", interface}, {"version", "ipv4"}},
            {{"protocol", "udp"}, {"address", address}, {"interface", interface}, {"version", "ipv4"}}}},
          {"tester",
           {{{"source", 0x0E80},
             {"nack_bytes", 2},
             {"routing", {{{"target", 0x1001}, {"activation", 0}}, {{"target", 0xE400}}}}},
            {{"source", 0x0E81}, {"nack_bytes", 0}, {"routing", {{{"target", 0x1001}, {"activation", 0}}}}}}},
          {"EntityId", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
          {"GroupId", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
          {"LogicalAddr", {0x01, 0x10}},
          {"FurtherActionReq", 0},
          {"vin", {{"value", "WDD1234567890ABCD"}}}}},
        {"sw_cluster", {{"addresses", {{"physical", 0x1001}, {"functional", {0xE400}}}}}}};
}

inline oz::dm::foundation::configuration::Configuration load(const nx::testing::Temp_dir& folder,
                                                             const nlohmann::json& document)
{
    oz::dm::foundation::configuration::Configuration configuration(folder.write("dm.json", document.dump()));
    configuration.parse_cfg();
    return configuration;
}

// A running component on 127.0.0.1:port with the echo harness behind it.
struct Running_doip {
    nx::testing::Temp_dir folder{"doip_"};
    std::uint16_t port = nx::testing::free_tcp_port();
    Echo_manager manager;
    std::unique_ptr<DOIP> doip = create_component(0, manager, port);

    explicit Running_doip(const nlohmann::json& document = test_configuration())
    {
        manager.handler = doip.get();
        doip->set_config(load(folder, document));
    }
    // The manager's thread may be inside Transmit: it ends before the
    // component goes.
    ~Running_doip()
    {
        doip->shutdown();
        manager.stop();
        manager.handler = nullptr;
    }
};

// A tester's TCP connection with blocking, time-limited reads of exact
// lengths.
class Tcp_tester {
public:
    explicit Tcp_tester(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval timeout{3, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~Tcp_tester() { ::close(m_fd); }
    Tcp_tester(const Tcp_tester&) = delete;
    Tcp_tester& operator=(const Tcp_tester&) = delete;

    bool send(const Bytes& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Exactly n bytes; fewer when the peer closed or 3 s passed.
    Bytes read(std::size_t n)
    {
        Bytes bytes(n);
        std::size_t at = 0;
        while (at < n) {
            const ssize_t r = ::recv(m_fd, bytes.data() + at, n - at, 0);
            if (r <= 0) {
                break;
            }
            at += static_cast<std::size_t>(r);
        }
        bytes.resize(at);
        return bytes;
    }

    // One whole DoIP message.
    Bytes read_message()
    {
        Bytes header = read(8);
        if (header.size() < 8) {
            return header;
        }
        const std::uint32_t length = (std::uint32_t{header[4]} << 24) | (std::uint32_t{header[5]} << 16) |
            (std::uint32_t{header[6]} << 8) | header[7];
        Bytes payload = read(length);
        header.insert(header.end(), payload.begin(), payload.end());
        return header;
    }

    // True when the peer closed the connection (within 3 s).
    bool closed_by_peer()
    {
        std::uint8_t byte = 0;
        return ::recv(m_fd, &byte, 1, 0) == 0;
    }

    int fd() const { return m_fd; }
    bool connected = false;

private:
    int m_fd = -1;
};

inline Bytes udp_exchange(std::uint16_t port, const Bytes& request)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    Bytes answer(512);
    const ssize_t n = ::recv(fd, answer.data(), answer.size(), 0);
    answer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    ::close(fd);
    return answer;
}

// A core under the network layer's tests that knows no tester, refuses
// every transport reception and ignores what is confirmed; a test
// overrides what it looks at.
struct Quiet_core : wrapper::Doip_core_ll_if {
    bool is_tester(std::uint16_t) override { return false; }
    void doip_soad_if_rx_indication(std::uint16_t, const core::Pdu_info&) override {}
    void doip_soad_if_tx_confirmation(std::uint16_t) override {}
    std::uint8_t doip_soad_tp_copy_rx_data(std::uint16_t, const core::Pdu_info&, std::uint32_t&) override { return 1; }
    std::uint8_t doip_soad_tp_start_of_reception(std::uint16_t, std::uint32_t, std::uint32_t&) override { return 1; }
    void doip_soad_tp_tx_confirmation(std::uint16_t, std::uint8_t) override {}
    void doip_soad_tp_rx_indication(std::uint16_t, std::uint8_t) override {}
    std::uint8_t doip_soad_tp_copy_tx_data(std::uint16_t, const core::Pdu_info&, std::uint32_t&) override { return 1; }
    std::uint32_t get_max_payload_length() override { return 0x100000; }
};

} // namespace oz::dm::doip::test
