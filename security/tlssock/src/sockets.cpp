/*
 * Runs the TLS handshake over a connection, on the accepting and on the connecting side, and
 * returns the resulting session. Both sides follow one sequence: take a stream, have the TLS
 * manager make a channel, let the session factory join the two into an endpoint, then run the
 * handshake. The client sequence is written once, in Client_socket_base::connect(), which leaves
 * the channel and endpoint steps to its two subclasses. Failures come back as a code inside the
 * result, and an endpoint whose handshake failed is closed before the code is returned.
 */
#include "sockets.h"

#include "helpers.h"
#include "logging.h"

namespace nx::tls {

using namespace qzg::tls;
using Session_result = TLSResult<std::shared_ptr<ITLSSessionEndpoint>>;

nx::tls_manager::Security_level to_manager_level(SecurityLevel level)
{
    return level == SECURITYLEVEL_AUTHENTIC ? nx::tls_manager::Security_level::authentic
                                            : nx::tls_manager::Security_level::confidential;
}

TLS_server_socket_impl::TLS_server_socket_impl(std::unique_ptr<Accepter> accepter,
                                               nx::tls_manager::Com_endpoints& endpoints, std::string local_domain,
                                               SecurityLevel level, const Session_endpoint_factory_base& session_factory,
                                               std::shared_ptr<IO_interface> io, bool droppable)
    : m_accepter(std::move(accepter)), m_endpoints(endpoints), m_local_domain(std::move(local_domain)),
      m_level(to_manager_level(level)), m_session_factory(session_factory), m_io(std::move(io)),
      m_droppable(droppable)
{
}

// Handles one connection per call. Failures before the handshake give TLSRC_ACCEPT_FAILED, while a
// failed handshake gives its own code. None of these paths closes the accepter, so a client that
// fails its handshake does not end the listening socket.
Session_result TLS_server_socket_impl::accept()
{
    auto stream = m_accepter->accept();
    if (!stream) {
        log().LogError() << "Cannot accept: invalid stream returned";
        return Session_result(TLSRC_ACCEPT_FAILED);
    }
    auto channel = own_channel(m_endpoints.create_server(m_local_domain.c_str(), m_level, false));
    if (!channel) {
        log().LogError() << "Cannot accept: TLS component cannot create server";
        return Session_result(TLSRC_ACCEPT_FAILED);
    }
    auto endpoint = m_session_factory.create_tls_session(stream, std::move(channel), m_droppable);
    if (!endpoint) {
        log().LogError() << "Cannot accept: invalid session created";
        return Session_result(TLSRC_ACCEPT_FAILED);
    }
    // Set before the handshake, so that the limit is in place while the handshake waits for the
    // peer. With 0, the default, or a negative value the descriptor keeps the receive timeout it
    // already has.
    if (m_timeout_ms > 0) {
        set_rcv_timeout(m_io, endpoint->getSocketFD(), m_timeout_ms);
    }
    const TLSReturnCodes code = endpoint->do_handshake();
    if (code != TLSRC_SUCCESS) {
        log().LogError() << "Cannot accept: handshake failure in server. Result: " << static_cast<std::int32_t>(code);
        endpoint->close();
        return Session_result(code);
    }
    return Session_result(std::shared_ptr<ITLSSessionEndpoint>(std::move(endpoint)));
}

// The descriptor is looked up through m_stream because the parameter has been moved from by then.
Client_socket_base::Client_socket_base(std::shared_ptr<IOStream> stream, nx::tls_manager::Com_endpoints& endpoints,
                                       const Session_endpoint_factory_base& session_factory)
    : m_stream(std::move(stream)), m_endpoints(endpoints), m_session_factory(session_factory),
      m_fd(descriptor_of(m_stream))
{
}

Session_result Client_socket_base::connect()
{
    auto channel = create_tls_channel();
    if (!channel) {
        log().LogError() << "Client_socket_base: cannot create channel, fd: " << m_fd;
        // The channel hook returns no reason for a failure; the manager leaves it in this
        // variable. It is put back to unknown_error once read, so that a later failure without a
        // reason of its own is not reported with this one. With no reason set, the caller gets
        // TLSRC_CHANNEL_FAILED.
        const auto reason = nx::tls_manager::error_code;
        if (reason != nx::tls_manager::Tls_error_code::unknown_error) {
            nx::tls_manager::error_code = nx::tls_manager::Tls_error_code::unknown_error;
            return Session_result(convert_return_codes(reason));
        }
        return Session_result(TLSRC_CHANNEL_FAILED);
    }
    auto endpoint = create_session_endpoint(std::move(channel));
    if (!endpoint) {
        log().LogError() << "Client_socket_base: cannot create session endpoint, fd: " << m_fd;
        return Session_result(TLSRC_CHANNEL_FAILED);
    }
    const TLSReturnCodes code = endpoint->do_handshake();
    if (code != TLSRC_SUCCESS) {
        log().LogError() << "Client_socket_base: handshake failed, error: " << static_cast<std::int32_t>(code)
                         << ", fd: " << m_fd;
        // The connection carries a broken TLS conversation now: it cannot
        // serve another attempt.
        endpoint->close();
        return Session_result(code);
    }
    return Session_result(std::shared_ptr<ITLSSessionEndpoint>(std::move(endpoint)));
}

// The base gets a copy of the pointer, not a move, since the body still reads the descriptor from
// it. The stream must not be null.
TLS_client_socket_impl::TLS_client_socket_impl(std::shared_ptr<IO_stream_base> stream,
                                               nx::tls_manager::Com_endpoints& endpoints, std::string local_domain,
                                               SecurityLevel level, const Session_endpoint_factory_base& session_factory,
                                               std::shared_ptr<IO_interface> io, bool droppable)
    : Client_socket_base(stream, endpoints, session_factory), m_local_domain(std::move(local_domain)),
      m_level(to_manager_level(level)), m_io(std::move(io)), m_droppable(droppable)
{
    m_fd = stream->get_fd();
}

Owned_channel TLS_client_socket_impl::create_tls_channel()
{
    return own_channel(m_endpoints.create_client(m_local_domain.c_str(), m_level, false));
}

std::shared_ptr<Session_endpoint_base> TLS_client_socket_impl::create_session_endpoint(Owned_channel channel)
{
    // The base keeps the stream as a plain IOStream. The constructor accepts nothing but an
    // IO_stream_base, so the cast leads back to that same object, and the result shares ownership
    // with m_stream.
    auto stream = std::dynamic_pointer_cast<IO_stream_base>(m_stream);
    return m_session_factory.create_tls_session(std::move(stream), std::move(channel), m_droppable);
}

Cert_client_socket_impl::Cert_client_socket_impl(std::shared_ptr<IOStream> stream,
                                                 nx::tls_manager::Com_endpoints& endpoints,
                                                 const Session_endpoint_factory_base& session_factory,
                                                 std::unique_ptr<Cert_session_params_base> params)
    : Client_socket_base(std::move(stream), endpoints, session_factory), m_params(std::move(params))
{
}

// Port 0 stands for "not available" here, not for a real port.
std::uint16_t Cert_client_socket_impl::getLocalPort()
{
    log().LogWarn() << "Getting local port not supported";
    return 0;
}

std::shared_ptr<IInetAddress> Cert_client_socket_impl::getLocalInetAddress()
{
    // Callers must check for null before they use the address.
    log().LogWarn() << "Getting local Inet address not supported";
    return nullptr;
}

// The value is dropped, so connect() runs with whatever timeout the stream itself has.
void Cert_client_socket_impl::setSoTimeout(std::int32_t)
{
    log().LogWarn() << "Setting SoTimeout not supported";
}

std::int32_t Cert_client_socket_impl::getSocketFD()
{
    // The base class may hold a descriptor in m_fd for its log messages, but it is not handed out
    // here.
    log().LogWarn() << "Getting socket FD not supported";
    return -1;
}

Owned_channel Cert_client_socket_impl::create_tls_channel()
{
    // The parameters are read again on each connect(), so m_params must be non-null and stay in
    // place after the first attempt.
    return own_channel(m_endpoints.create_client(m_params->get_host_name(), m_params->get_cert_store_param(),
                                                 m_params->get_cert_config(), false));
}

std::shared_ptr<Session_endpoint_base> Cert_client_socket_impl::create_session_endpoint(Owned_channel channel)
{
    return m_session_factory.create_cert_session(m_stream, std::move(channel));
}

// Does no I/O: the channel is made later, in connect(), so bad parameters show up there and not in
// this result.
TLSResult<std::shared_ptr<ITLSClientSocket>> Cert_client_socket_factory::create(
    std::shared_ptr<IOStream> stream, nx::tls_manager::Com_endpoints& endpoints,
    const Session_endpoint_factory_base& session_factory, std::unique_ptr<Cert_session_params_base> params) const
{
    return TLSResult<std::shared_ptr<ITLSClientSocket>>(std::shared_ptr<ITLSClientSocket>(
        std::make_shared<Cert_client_socket_impl>(std::move(stream), endpoints, session_factory, std::move(params))));
}

} // namespace nx::tls
