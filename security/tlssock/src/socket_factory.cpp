#include "socket_factory.h"

#include "address.h"
#include "logging.h"

namespace nx::tls {

using namespace qzg::tls;

namespace {

std::int32_t socket_type_of(SocketType type) { return type == SOCKETTYPE_STREAM ? SOCK_STREAM : SOCK_DGRAM; }

std::shared_ptr<Send_manager> make_send_manager(const std::atomic<bool>* shutdown)
{
    return std::make_shared<Send_manager>(std::make_unique<Direct_send_strategy>(),
                                          std::make_unique<Until_shutdown_repeater>(shutdown));
}

} // namespace

TLS_socket_factory_impl::TLS_socket_factory_impl(Component_owner component)
    : TLS_socket_factory_impl(std::move(component), std::make_shared<IO_wrapper>(),
                              std::make_unique<Cert_client_socket_factory>())
{
}

TLS_socket_factory_impl::TLS_socket_factory_impl(Component_owner component, std::shared_ptr<IO_wrapper_base> io,
                                                 std::unique_ptr<Cert_client_socket_factory_base> cert_factory)
    : m_component(std::move(component)), m_io(std::move(io)), m_send_manager(make_send_manager(&m_shutdown_requested)),
      m_session_factory(m_send_manager, std::make_unique<Session_handler_factory>()),
      m_time_checker(std::make_unique<Time_checker>(std::shared_ptr<Time_interface>(m_io, m_io.get()))),
      m_cert_factory(std::move(cert_factory))
{
    log().LogDebug() << "TLS_socket_factory_impl: created";
}

TLS_socket_factory_impl::~TLS_socket_factory_impl()
{
    m_shutdown_requested = true;
    // Sessions may still hold the send manager: its thread reads our flag
    // and must end before the flag goes.
    m_send_manager->stop();
    log().LogDebug() << "TLS_socket_factory_impl: destroyed";
}

ITLSSocketFactory::Server_result TLS_socket_factory_impl::server_by_address(
    const std::shared_ptr<IInetAddress>& address, std::uint16_t port, std::string local_domain, SecurityLevel level,
    SocketType type, bool droppable)
{
    auto accepter = Accepter_factory(m_io).create(address, port, socket_type_of(type));
    if (!accepter) {
        return Server_result(TLSRC_OPERATION_FAILED);
    }
    return Server_result(std::shared_ptr<ITLSServerSocket>(
        std::make_shared<TLS_server_socket_impl>(std::move(accepter), m_component->get_com_endpoints(),
                                                 std::move(local_domain), level, m_session_factory, m_io, droppable)));
}

ITLSSocketFactory::Server_result TLS_socket_factory_impl::server_by_descriptor(std::int32_t fd,
                                                                               std::string local_domain,
                                                                               SecurityLevel level, bool droppable)
{
    if (fd < 0) {
        return Server_result(TLSRC_OPERATION_FAILED);
    }
    auto accepter = std::make_unique<Server_accepter_without_address>(fd, m_io);
    return Server_result(std::shared_ptr<ITLSServerSocket>(
        std::make_shared<TLS_server_socket_impl>(std::move(accepter), m_component->get_com_endpoints(),
                                                 std::move(local_domain), level, m_session_factory, m_io, droppable)));
}

ITLSSocketFactory::Client_result TLS_socket_factory_impl::client_over(std::shared_ptr<IO_stream_base> stream,
                                                                      std::string local_domain, SecurityLevel level,
                                                                      bool droppable)
{
    return Client_result(std::shared_ptr<ITLSClientSocket>(
        std::make_shared<TLS_client_socket_impl>(std::move(stream), m_component->get_com_endpoints(),
                                                 std::move(local_domain), level, m_session_factory, m_io, droppable)));
}

ITLSSocketFactory::Client_result TLS_socket_factory_impl::client_by_address(
    const std::shared_ptr<IInetAddress>& address, std::uint16_t port, std::string local_domain, SecurityLevel level,
    SocketType type, bool droppable)
{
    auto connecter = Connecter_factory(m_io).create(address, port, socket_type_of(type));
    if (!connecter) {
        return Client_result(TLSRC_OPERATION_FAILED);
    }
    auto stream = connecter->connect();
    connecter.reset();
    if (!stream) {
        return Client_result(TLSRC_OPERATION_FAILED);
    }
    return client_over(std::move(stream), std::move(local_domain), level, droppable);
}

ITLSSocketFactory::Client_result TLS_socket_factory_impl::client_by_descriptor(std::int32_t fd,
                                                                               std::string local_domain,
                                                                               SecurityLevel level, bool droppable)
{
    auto stream = IO_stream_impl::create(fd, m_io);
    if (!stream) {
        return Client_result(TLSRC_OPERATION_FAILED);
    }
    return client_over(std::move(stream), std::move(local_domain), level, droppable);
}

ITLSSocketFactory::Server_result TLS_socket_factory_impl::createServerSocket(std::shared_ptr<IInetAddress> address,
                                                                             std::uint16_t port,
                                                                             std::string localDomain,
                                                                             SecurityLevel level, SocketType type)
{
    return server_by_address(address, port, std::move(localDomain), level, type, false);
}

ITLSSocketFactory::Session_result TLS_socket_factory_impl::createPskServerSession(std::int32_t fd,
                                                                                  std::string localDomain,
                                                                                  SecurityLevel level)
{
    if (fd < 0) {
        return Session_result(TLSRC_OPERATION_FAILED);
    }
    TLS_server_socket_impl socket(std::make_unique<Already_accepted>(fd, m_io), m_component->get_com_endpoints(),
                                  std::move(localDomain), level, m_session_factory, m_io, false);
    return socket.accept();
}

ITLSSocketFactory::Server_result TLS_socket_factory_impl::createServerSocket(std::int32_t fd, std::string localDomain,
                                                                             SecurityLevel level)
{
    return server_by_descriptor(fd, std::move(localDomain), level, false);
}

ITLSSocketFactory::Client_result TLS_socket_factory_impl::createClientSocket(std::shared_ptr<IInetAddress> address,
                                                                             std::uint16_t port,
                                                                             std::string localDomain,
                                                                             SecurityLevel level, SocketType type)
{
    return client_by_address(address, port, std::move(localDomain), level, type, false);
}

ITLSSocketFactory::Client_result TLS_socket_factory_impl::createClientSocket(std::int32_t fd, std::string localDomain,
                                                                             SecurityLevel level)
{
    return client_by_descriptor(fd, std::move(localDomain), level, false);
}

ITLSSocketFactory::Client_result TLS_socket_factory_impl::createTlsClient(
    std::shared_ptr<IOStream> stream, const std::string& hostName, const std::string& certStoreId,
    const std::string& clientCertSetId, const std::string& unused, TimeCheckTime window,
    std::vector<std::vector<std::uint8_t>> pinningHashes, bool revocationCheck)
{
    if (!m_time_checker->is_system_time_inside_boundaries(window)) {
        return Client_result(TLSRC_OPERATION_FAILED);
    }
    const TLSReturnCodes code = Cert_session_params::validate_params(hostName, certStoreId, clientCertSetId);
    if (code != TLSRC_SUCCESS) {
        return Client_result(code);
    }
    if (!stream) {
        return Client_result(TLSRC_OPERATION_FAILED);
    }
    auto params = std::make_unique<Cert_session_params>(hostName, certStoreId, clientCertSetId, unused, pinningHashes,
                                                        revocationCheck);
    return m_cert_factory->create(std::move(stream), m_component->get_com_endpoints(), m_session_factory,
                                  std::move(params));
}

#ifdef NX_TLSSOCK_DROP

ITLSSocketFactory::Server_result TLS_socket_factory_impl::createDroppableServerSocket(
    std::shared_ptr<IInetAddress> address, std::uint16_t port, std::string localDomain, SecurityLevel level,
    SocketType type)
{
    return server_by_address(address, port, std::move(localDomain), level, type, true);
}

ITLSSocketFactory::Server_result TLS_socket_factory_impl::createDroppableServerSocket(std::int32_t fd,
                                                                                      std::string localDomain,
                                                                                      SecurityLevel level)
{
    return server_by_descriptor(fd, std::move(localDomain), level, true);
}

ITLSSocketFactory::Client_result TLS_socket_factory_impl::createDroppableClientSocket(
    std::shared_ptr<IInetAddress> address, std::uint16_t port, std::string localDomain, SecurityLevel level,
    SocketType type)
{
    return client_by_address(address, port, std::move(localDomain), level, type, true);
}

ITLSSocketFactory::Client_result TLS_socket_factory_impl::createDroppableClientSocket(std::int32_t fd,
                                                                                      std::string localDomain,
                                                                                      SecurityLevel level)
{
    return client_by_descriptor(fd, std::move(localDomain), level, true);
}

ITLSSocketFactory::Client_result TLS_socket_factory_impl::createDroppableClientSocket(std::shared_ptr<IOStream>,
                                                                                      std::string, SecurityLevel)
{
    log().LogWarn() << "TLS_socket_factory_impl: creating droppable client socket not supported";
    return Client_result(TLSRC_UNSUPPORTED);
}

#endif

} // namespace nx::tls
