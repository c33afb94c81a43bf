/*
 * Turns an address, a port or an open descriptor into socket address records, and yields byte
 * streams over sockets through accepters and connecters. The two factories each hold a shared
 * IO_interface and return their product behind an abstract interface, so a caller sees just accept
 * or connect. An accepter keeps its descriptor in a Socket_wrapper that its base class shares with
 * the derived ones, while a connecter keeps a plain descriptor number beside its address.
 * Socket_utils goes the other way, from a descriptor to its addresses and ports.
 */
#pragma once

// IP addresses, socket address records, and the set-up of listening and
// connecting sockets. Every descriptor made here has one owner at a time.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "io_stream.h"
#include "io_wrapper.h"
#include "qzg/tls/tls_api.h"

namespace nx::tls {

// The members start as family 0, sixteen zero bytes and not valid. Until the constructor sets a
// family, isIPv4 and isIPv6 both answer false, so a caller must not take "not IPv6" to mean IPv4.
class Inet_address final : public qzg::tls::IInetAddress {
public:
    explicit Inet_address(std::string text);
    bool isIPv6() const override { return m_family == AF_INET6; }
    bool isIPv4() const override { return m_family == AF_INET; }
    std::string toString() const override { return m_text; }
    bool isValid() const override { return m_valid; }
    qzg::tls::TLSReturnCodes validate() const override;
    std::uint16_t getSaFamily() const override { return static_cast<std::uint16_t>(m_family); }
    // Points into this object, so it must not be used after the address is gone. The array has 16
    // bytes for either family, of which an IPv4 address needs 4: look at the family before
    // reading.
    const std::uint8_t* getAddressBytes() const override { return m_bytes.data(); }

private:
    std::array<std::uint8_t, 16> m_bytes{};
    std::string m_text;
    std::int32_t m_family = 0;
    bool m_valid = false;
};

class Address {
public:
    virtual ~Address() = default;
    virtual std::uint16_t get_port() const = 0; // network order
    virtual socklen_t get_length() const = 0;
    // Not const, so that a call which fills in an address can write through the pointer;
    // get_length gives the size that goes with it.
    virtual sockaddr* get_sockaddr() = 0;
    virtual std::string get_ip() const = 0;
};

class Address_factory {
public:
    static std::unique_ptr<Address> create(std::uint16_t family, std::uint16_t port);
    static std::unique_ptr<Address> create(std::uint16_t family, std::uint16_t port, const std::string& ip);
    static std::unique_ptr<Address> create(int fd);
};

class Accepter {
public:
    virtual std::shared_ptr<IO_stream_base> accept() = 0;
    virtual int get_fd() const = 0;
    virtual void close() = 0;
    virtual bool is_active() const = 0;
    virtual ~Accepter() = default;
};

class Accepter_base : public Accepter {
public:
    Accepter_base(int fd, std::shared_ptr<IO_interface> io);
    int get_fd() const override { return m_socket.get_fd(); }
    bool is_active() const override { return m_socket.is_active(); }

protected:
    std::shared_ptr<IO_stream_base> create_stream(int fd);

    std::shared_ptr<IO_interface> m_io;
    // Declared after m_io, so it is constructed after it and destroyed before it.
    Socket_wrapper m_socket;
};

class Closing_accepter : public Accepter_base {
public:
    Closing_accepter(int fd, std::shared_ptr<IO_interface> io);
    void close() override { m_socket.close(); }
};

class Server_accepter_without_address final : public Closing_accepter {
public:
    Server_accepter_without_address(int fd, std::shared_ptr<IO_interface> io);
    std::shared_ptr<IO_stream_base> accept() override;
};

class Server_accepter final : public Closing_accepter {
public:
    Server_accepter(int fd, std::shared_ptr<IO_interface> io, std::unique_ptr<Address> address);
    std::shared_ptr<IO_stream_base> accept() override;

private:
    std::unique_ptr<Address> m_address;
};

// A connection the application accepted itself; its stream owns it.
class Already_accepted final : public Accepter_base {
public:
    Already_accepted(int fd, std::shared_ptr<IO_interface> io);
    ~Already_accepted() override;
    std::shared_ptr<IO_stream_base> accept() override;
    // Leaves the descriptor alone, because the stream closes it. A second close here could end the
    // connection under a live session, or hit another descriptor that had been given the same
    // number.
    void close() override {}
    // Hides the wrapper's answer: false even while the connection is open, so it says nothing
    // about the stream's state.
    bool is_active() const override { return false; }
};

class Connecter {
public:
    virtual std::shared_ptr<IO_stream_base> connect() = 0;
    virtual ~Connecter() = default;
};

class Client_connecter final : public Connecter {
public:
    Client_connecter(int fd, std::unique_ptr<Address> address, std::shared_ptr<IO_interface> io);
    std::shared_ptr<IO_stream_base> connect() override;

private:
    int m_fd;
    std::unique_ptr<Address> m_address;
    std::shared_ptr<IO_interface> m_io;
};

class Accepter_factory {
public:
    explicit Accepter_factory(std::shared_ptr<IO_interface> io) : m_io(std::move(io)) {}
    std::unique_ptr<Accepter> create(const std::shared_ptr<qzg::tls::IInetAddress>& address, std::uint16_t port,
                                     std::int32_t socket_type) const;

private:
    std::shared_ptr<IO_interface> m_io;
};

class Connecter_factory {
public:
    explicit Connecter_factory(std::shared_ptr<IO_interface> io) : m_io(std::move(io)) {}
    std::unique_ptr<Connecter> create(const std::shared_ptr<qzg::tls::IInetAddress>& address, std::uint16_t port,
                                      std::int32_t socket_type) const;

private:
    std::shared_ptr<IO_interface> m_io;
};

// Addresses and ports of one connected or bound descriptor.
class Socket_utils {
public:
    // Borrows the descriptor and does not close it; the owner must keep it open while this object
    // is in use.
    explicit Socket_utils(int fd) : m_fd(fd) {}
    std::shared_ptr<qzg::tls::IInetAddress> get_local_address();
    std::shared_ptr<qzg::tls::IInetAddress> get_remote_address();
    std::uint16_t get_local_port();
    std::uint16_t get_remote_port();
    std::uint16_t get_port() const;
    const char* get_address(char* buffer, socklen_t size) const;

private:
    std::shared_ptr<qzg::tls::IInetAddress> address_of(bool local);
    std::uint16_t port_of(bool local);

    int m_fd;
    socklen_t m_length = 128;
    // Large enough and aligned for the record of either family, so one member serves IPv4 and
    // IPv6.
    sockaddr_storage m_storage{};
};

} // namespace nx::tls
