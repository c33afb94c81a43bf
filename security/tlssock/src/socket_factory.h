#pragma once

// The socket factory behind ITLSSocketFactory: owns the TLS manager
// component, the system-call wrapper and the send manager's thread, and
// must outlive every socket and session it made.

#include <atomic>
#include <functional>
#include <memory>

#include "helpers.h"
#include "io_wrapper.h"
#include "nx/tls_manager/tls_manager.h"
#include "qzg/tls/tls_api.h"
#include "send_manager.h"
#include "session_endpoints.h"
#include "sockets.h"

namespace nx::tls {

// Where the library reads the TLS manager's configuration.
inline constexpr const char* tls_manager_configuration_path =
    "/etc/adaptive/ap-tlsapi-telm1impl/tls_manager_configuration.json";

using Component_owner =
    std::unique_ptr<nx::tls_manager::Component, std::function<void(nx::tls_manager::Component*)>>;

class TLS_socket_factory_impl final : public qzg::tls::ITLSSocketFactory {
public:
    explicit TLS_socket_factory_impl(Component_owner component);
    TLS_socket_factory_impl(Component_owner component, std::shared_ptr<IO_wrapper_base> io,
                            std::unique_ptr<Cert_client_socket_factory_base> cert_factory);
    ~TLS_socket_factory_impl() override;

    Server_result createServerSocket(std::shared_ptr<qzg::tls::IInetAddress> address, std::uint16_t port,
                                     std::string localDomain, qzg::tls::SecurityLevel level,
                                     qzg::tls::SocketType type) override;
    Session_result createPskServerSession(std::int32_t fd, std::string localDomain,
                                          qzg::tls::SecurityLevel level) override;
    Server_result createServerSocket(std::int32_t fd, std::string localDomain, qzg::tls::SecurityLevel level) override;
    Client_result createClientSocket(std::shared_ptr<qzg::tls::IInetAddress> address, std::uint16_t port,
                                     std::string localDomain, qzg::tls::SecurityLevel level,
                                     qzg::tls::SocketType type) override;
    Client_result createClientSocket(std::int32_t fd, std::string localDomain, qzg::tls::SecurityLevel level) override;
    Client_result createTlsClient(std::shared_ptr<qzg::tls::IOStream> stream, const std::string& hostName,
                                  const std::string& certStoreId, const std::string& clientCertSetId,
                                  const std::string& unused, qzg::tls::TimeCheckTime window,
                                  std::vector<std::vector<std::uint8_t>> pinningHashes, bool revocationCheck) override;
#ifdef NX_TLSSOCK_DROP
    Server_result createDroppableServerSocket(std::shared_ptr<qzg::tls::IInetAddress> address, std::uint16_t port,
                                              std::string localDomain, qzg::tls::SecurityLevel level,
                                              qzg::tls::SocketType type) override;
    Server_result createDroppableServerSocket(std::int32_t fd, std::string localDomain,
                                              qzg::tls::SecurityLevel level) override;
    Client_result createDroppableClientSocket(std::shared_ptr<qzg::tls::IInetAddress> address, std::uint16_t port,
                                              std::string localDomain, qzg::tls::SecurityLevel level,
                                              qzg::tls::SocketType type) override;
    Client_result createDroppableClientSocket(std::int32_t fd, std::string localDomain,
                                              qzg::tls::SecurityLevel level) override;
    Client_result createDroppableClientSocket(std::shared_ptr<qzg::tls::IOStream> stream, std::string localDomain,
                                              qzg::tls::SecurityLevel level) override;
#endif

private:
    Server_result server_by_address(const std::shared_ptr<qzg::tls::IInetAddress>& address, std::uint16_t port,
                                    std::string local_domain, qzg::tls::SecurityLevel level,
                                    qzg::tls::SocketType type, bool droppable);
    Server_result server_by_descriptor(std::int32_t fd, std::string local_domain, qzg::tls::SecurityLevel level,
                                       bool droppable);
    Client_result client_by_address(const std::shared_ptr<qzg::tls::IInetAddress>& address, std::uint16_t port,
                                    std::string local_domain, qzg::tls::SecurityLevel level,
                                    qzg::tls::SocketType type, bool droppable);
    Client_result client_by_descriptor(std::int32_t fd, std::string local_domain, qzg::tls::SecurityLevel level,
                                       bool droppable);
    Client_result client_over(std::shared_ptr<IO_stream_base> stream, std::string local_domain,
                              qzg::tls::SecurityLevel level, bool droppable);

    Component_owner m_component;
    std::shared_ptr<IO_wrapper_base> m_io;
    std::atomic<bool> m_shutdown_requested{false};
    std::shared_ptr<Send_manager> m_send_manager;
    Session_endpoint_factory_impl m_session_factory;
    std::unique_ptr<Time_checker> m_time_checker;
    std::unique_ptr<Cert_client_socket_factory_base> m_cert_factory;
};

} // namespace nx::tls
