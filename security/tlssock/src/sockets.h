/*
 * Declares the classes behind the API's server and client socket interfaces. The server socket
 * makes a session from each connection its accepter delivers, while the client sockets wrap one
 * existing stream and share connect() through a base class with two virtual steps. One client
 * variant is described by a local domain and a security level, the other by certificate
 * parameters, which a small factory passes in. The sockets hold plain references to the manager's
 * endpoints and to the session factory, so both must outlive them.
 */
#pragma once

// Server and client sockets: each binds a stream to a TLS channel of the
// TLS manager and hands out the session once the handshake succeeded.

#include <cstdint>
#include <memory>
#include <string>

#include "address.h"
#include "helpers.h"
#include "io_stream.h"
#include "nx/tls_manager/tls_manager.h"
#include "qzg/tls/tls_api.h"
#include "session_endpoints.h"
#include "session_handlers.h"

namespace nx::tls {

// Only the API's authentic level asks for the weaker protection; every
// other value, unknown ones included, asks for confidential.
nx::tls_manager::Security_level to_manager_level(qzg::tls::SecurityLevel level);

// Keeps no open or closed flag of its own: the accepter's state is the socket's state. The
// accepter must not be null, since it is used without a check.
class TLS_server_socket_impl final : public qzg::tls::ITLSServerSocket {
public:
    TLS_server_socket_impl(std::unique_ptr<Accepter> accepter, nx::tls_manager::Com_endpoints& endpoints,
                           std::string local_domain, qzg::tls::SecurityLevel level,
                           const Session_endpoint_factory_base& session_factory, std::shared_ptr<IO_interface> io,
                           bool droppable);

    bool isConnectionSocket() const override { return true; }
    void close() override { m_accepter->close(); }
    bool isClosed() const override { return !isOpen(); }
    bool isOpen() const override { return m_accepter->is_active(); }
    // Asks the listening descriptor at each call, so a port that the system chose at bind time is
    // reported too.
    std::uint16_t getLocalPort() override { return Socket_utils(getSocketFD()).get_local_port(); }
    std::shared_ptr<qzg::tls::IInetAddress> getLocalInetAddress() override
    {
        return Socket_utils(getSocketFD()).get_local_address();
    }
    qzg::tls::TLSResult<std::shared_ptr<qzg::tls::ITLSSessionEndpoint>> accept() override;
    // Stores the value for accept(), which applies it to connections accepted from then on. It
    // does not limit the wait for a new connection, and sessions already handed out keep their
    // timeout.
    void setSoTimeout(std::int32_t milliseconds) override { m_timeout_ms = milliseconds; }
    std::int32_t getSocketFD() override { return m_accepter->get_fd(); }

private:
    std::unique_ptr<Accepter> m_accepter;
    nx::tls_manager::Com_endpoints& m_endpoints;
    // An owned copy, because accept() passes its characters to the manager again for each
    // connection.
    std::string m_local_domain;
    nx::tls_manager::Security_level m_level;
    const Session_endpoint_factory_base& m_session_factory;
    std::shared_ptr<IO_interface> m_io;
    bool m_droppable;
    std::int32_t m_timeout_ms = 0;
};

// Holds the fixed order of a client connection and leaves the two steps that differ to subclasses.
// The stream must not be null, as the state queries and close() go straight to it.
class Client_socket_base : public qzg::tls::ITLSClientSocket {
public:
    Client_socket_base(std::shared_ptr<qzg::tls::IOStream> stream, nx::tls_manager::Com_endpoints& endpoints,
                       const Session_endpoint_factory_base& session_factory);

    bool isConnectionSocket() const override { return true; }
    // Closes the stream that the session was also built on, so a session from connect() loses its
    // connection too.
    void close() override { m_stream->close(); }
    bool isClosed() const override { return m_stream->isClosed(); }
    bool isOpen() const override { return m_stream->isOpen(); }
    qzg::tls::TLSResult<std::shared_ptr<qzg::tls::ITLSSessionEndpoint>> connect() override;

    // First step of connect(). An empty channel ends the attempt, and the manager's error code
    // then decides what the caller gets.
    virtual Owned_channel create_tls_channel() = 0;
    // Second step, which receives the channel made just before. A null result makes connect()
    // return TLSRC_CHANNEL_FAILED without a handshake.
    virtual std::shared_ptr<Session_endpoint_base> create_session_endpoint(Owned_channel channel) = 0;

protected:
    std::shared_ptr<qzg::tls::IOStream> m_stream;
    nx::tls_manager::Com_endpoints& m_endpoints;
    const Session_endpoint_factory_base& m_session_factory;
    // Must stay declared after m_stream: members are initialised in this order, and the
    // constructor computes this one from the stream.
    std::int32_t m_fd;
};

// Needs an IO_stream_base, not just any IOStream, because its address queries and timeout work on
// a real descriptor.
class TLS_client_socket_impl final : public Client_socket_base {
public:
    TLS_client_socket_impl(std::shared_ptr<IO_stream_base> stream, nx::tls_manager::Com_endpoints& endpoints,
                           std::string local_domain, qzg::tls::SecurityLevel level,
                           const Session_endpoint_factory_base& session_factory, std::shared_ptr<IO_interface> io,
                           bool droppable);

    std::uint16_t getLocalPort() override { return Socket_utils(getSocketFD()).get_local_port(); }
    std::shared_ptr<qzg::tls::IInetAddress> getLocalInetAddress() override
    {
        return Socket_utils(getSocketFD()).get_local_address();
    }
    // Unlike on the server socket, this acts at once and passes 0 and negative values on as they
    // are. Call it before connect() to have it cover the handshake.
    void setSoTimeout(std::int32_t milliseconds) override { set_rcv_timeout(m_io, getSocketFD(), milliseconds); }
    std::int32_t getSocketFD() override { return m_fd; }
    Owned_channel create_tls_channel() override;
    std::shared_ptr<Session_endpoint_base> create_session_endpoint(Owned_channel channel) override;

private:
    std::string m_local_domain;
    nx::tls_manager::Security_level m_level;
    std::shared_ptr<IO_interface> m_io;
    bool m_droppable;
};

// Works on any IOStream, even one without a descriptor. In exchange the port, address, timeout and
// descriptor methods just log a warning and return a placeholder.
class Cert_client_socket_impl final : public Client_socket_base {
public:
    Cert_client_socket_impl(std::shared_ptr<qzg::tls::IOStream> stream, nx::tls_manager::Com_endpoints& endpoints,
                            const Session_endpoint_factory_base& session_factory,
                            std::unique_ptr<Cert_session_params_base> params);

    std::uint16_t getLocalPort() override;
    std::shared_ptr<qzg::tls::IInetAddress> getLocalInetAddress() override;
    void setSoTimeout(std::int32_t milliseconds) override;
    std::int32_t getSocketFD() override;
    Owned_channel create_tls_channel() override;
    std::shared_ptr<Session_endpoint_base> create_session_endpoint(Owned_channel channel) override;

private:
    std::unique_ptr<Cert_session_params_base> m_params;
};

// Lets code that needs certificate sockets take the factory as a parameter, so that another
// implementation can be put in its place.
class Cert_client_socket_factory_base {
public:
    virtual qzg::tls::TLSResult<std::shared_ptr<qzg::tls::ITLSClientSocket>> create(
        std::shared_ptr<qzg::tls::IOStream> stream, nx::tls_manager::Com_endpoints& endpoints,
        const Session_endpoint_factory_base& session_factory,
        std::unique_ptr<Cert_session_params_base> params) const = 0;
    virtual ~Cert_client_socket_factory_base() = default;
};

// Has no state, so one object can serve any number of create() calls.
class Cert_client_socket_factory final : public Cert_client_socket_factory_base {
public:
    qzg::tls::TLSResult<std::shared_ptr<qzg::tls::ITLSClientSocket>> create(
        std::shared_ptr<qzg::tls::IOStream> stream, nx::tls_manager::Com_endpoints& endpoints,
        const Session_endpoint_factory_base& session_factory,
        std::unique_ptr<Cert_session_params_base> params) const override;
};

} // namespace nx::tls
