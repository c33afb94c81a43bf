#pragma once
// The receive and transmit UDP multicast sockets of a channel, IPv4 and IPv6.
#include <netinet/in.h>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "config.h"

namespace oz::udpnm {

class NmRxSocket {
public:
    virtual ~NmRxSocket() = default;
    virtual bool open(const NmSocketConfig& config) = 0;
    virtual void close() = 0;
    // One datagram, waiting at most the receive time-out; `length` in: the
    // buffer's size, out: the bytes read (0 when none).
    virtual bool receive(std::uint8_t* buffer, std::size_t& length) = 0;
};

class NmTxSocket {
public:
    virtual ~NmTxSocket() = default;
    virtual bool open(const NmSocketConfig& config) = 0;
    virtual void close() = 0;
    virtual bool send(const std::uint8_t* bytes, std::size_t length) = 0;
};

class NmUdpRxSocket : public NmRxSocket {
public:
    ~NmUdpRxSocket() override;
    bool open(const NmSocketConfig& config) override;
    void close() override;
    bool receive(std::uint8_t* buffer, std::size_t& length) override;

protected:
    std::atomic<int> m_descriptor{-1};
};

class NmUdpRxSocketIpv6 : public NmUdpRxSocket {
public:
    bool open(const NmSocketConfig& config) override;
};

class NmUdpTxSocket : public NmTxSocket {
public:
    ~NmUdpTxSocket() override;
    bool open(const NmSocketConfig& config) override;
    void close() override;
    bool send(const std::uint8_t* bytes, std::size_t length) override;

private:
    sockaddr_in m_destination{};
    std::atomic<int> m_descriptor{-1};
};

class NmUdpTxSocketIpv6 : public NmTxSocket {
public:
    ~NmUdpTxSocketIpv6() override;
    bool open(const NmSocketConfig& config) override;
    void close() override;
    bool send(const std::uint8_t* bytes, std::size_t length) override;

private:
    sockaddr_in6 m_destination{};
    std::atomic<int> m_descriptor{-1};
};

} // namespace oz::udpnm
