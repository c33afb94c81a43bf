#pragma once

// wexa::tls::ChannelFactory: the REST transport's channel factory on the TLS
// channel manager plug-in. Configured with an instance's REST configuration,
// it looks the instance up in the web-service configuration registry, loads
// the plug-in named there ("tls_library") and builds its component from the
// manifest ("tls_manifest"). For each connection it asks the plug-in for a
// client or server channel for the connection's numeric addresses and the
// server port, and wraps it in a TlsManagerChannel.
//
// Fails closed: a binding whose crypto policy is mandatory gets a TLS channel
// or its connection is refused (CryptoException), also when no TLS manager is
// configured or the plug-in answers that no TLS is needed; a channel the
// plug-in requires but cannot make refuses the connection too. Only a plug-in
// that answers no_tls for a binding that does not demand TLS leaves the
// connection in plain text.
//
// No lock of its own: MakeClient and MakeServer only read the component;
// Configure replaces it and must not run at the same time.

#include <cstddef>
#include <functional>
#include <memory>

#include "ara/rest/crypto/channel.h"

namespace ara::log {
class Logger;
}

namespace nx::tls_manager {
class Component;
class Com_endpoints;
} // namespace nx::tls_manager

namespace wexa::tls {

class ChannelFactory : public ara::rest::crypto::ChannelFactory {
public:
    using ComponentPointer = std::unique_ptr<nx::tls_manager::Component, std::function<void(nx::tls_manager::Component*)>>;

    ChannelFactory();
    ~ChannelFactory() override;
    ChannelFactory(const ChannelFactory&) = delete;
    ChannelFactory& operator=(const ChannelFactory&) = delete;

    bool IsConfigured() const { return m_endpoints != nullptr; }

protected:
    // Throws ara::rest::ConfigurationException "Configuration for instance
    // '<id>' not found" and "Could not initialize TLS manager with manifest:
    // <manifest> and library: <library>". Both paths empty: nothing changes.
    void OnConfigure(const ara::rest::config::Configuration& configuration) override;
    ara::rest::crypto::ChannelPointer OnMakeClient(const ara::rest::config::Binding& local,
                                                   const ara::rest::config::Binding& remote,
                                                   std::weak_ptr<ara::rest::net::NetworkLayer> network_layer) const override;
    ara::rest::crypto::ChannelPointer OnMakeServer(const ara::rest::config::Binding& local,
                                                   const ara::rest::config::Binding& remote,
                                                   std::weak_ptr<ara::rest::net::NetworkLayer> network_layer) const override;

private:
    ara::rest::crypto::ChannelPointer Make(bool server, const ara::rest::config::Binding& local,
                                           const ara::rest::config::Binding& remote,
                                           std::weak_ptr<ara::rest::net::NetworkLayer> network_layer) const;

    ara::log::Logger& m_logger;
    ComponentPointer m_component;
    nx::tls_manager::Com_endpoints* m_endpoints = nullptr;
    // Plain text a channel holds while its handshake runs: the instance's
    // buffer limit.
    std::size_t m_pending_limit;
};

} // namespace wexa::tls

namespace nx::tls_manager {

// Loads the TLS channel manager plug-in at `library` and returns the
// component it builds from `manifest`, or null. The library must be given by
// an absolute path to a regular file owned by root or by this process's user
// and writable by nobody else. Every failure is logged (context "WEXA"). The
// library stays loaded for the life of the process; loading it again reuses
// it.
Component* create_component(const char* manifest, const char* library);

} // namespace nx::tls_manager
