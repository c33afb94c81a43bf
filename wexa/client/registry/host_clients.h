#pragma once

// The HTTP clients of one service registry, one per host and port where
// its services live (the registry's own client is made by MakeClient and
// kept by the registry, not here).
//
// Every client runs under the instance id "<host>:<port>". A service
// host's client gets a configuration derived from the registry's
// web-service configuration: its settings, TLS manifest and library and
// default headers, an "Accept" header naming the protocol versions, and a
// first binding of the service's host and port that carries the TLS
// settings of the registry's binding. That configuration is what the
// client runs with: it is never replaced by a plain one afterwards.
//
// The map is guarded by its own mutex, held only for the lookup and the
// insert, never while a client is made (which may load the TLS plug-in).

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wexa/config/configuration.h"

namespace ara::rest {
class Client;
}

namespace wexa::detail {

std::string HostPortId(const std::string& host, std::uint16_t port);

// "application/json", then ", application/vnd.wexa.v<V>+json" per version.
std::string AcceptValue(const config::Configuration::WexaVersions& versions);

// The registry's configuration under the service host's id (see above).
config::Configuration DeriveHostConfiguration(const config::Configuration& registry, const std::string& host,
                                              std::uint16_t port);

class HostClients {
public:
    using Clients = std::vector<std::shared_ptr<ara::rest::Client>>;

    explicit HostClients(std::string registry_key);

    // A client for "<host>:<port>", through the web-service TLS channel
    // factory and following redirects. It runs with the configuration the
    // stores hold for that id; only when neither knows the id is a plain one
    // (one binding of the host and port, an ETag cache of 1 MiB) added
    // first.
    static std::shared_ptr<ara::rest::Client> MakeClient(const std::string& host, std::uint16_t port);

    // The one client of that host and port for this registry, made on first
    // use with the derived configuration. ConfigurationException when no
    // store knows the registry key; a failure leaves nothing behind.
    std::shared_ptr<ara::rest::Client> FindOrCreateClient(const std::string& host, std::uint16_t port);

    // A copy of the clients made so far.
    Clients Snapshot() const;

    // An empty unknown-event handler on every client made so far (what a
    // registry view does when it drops its callbacks), with the map's
    // lock released first.
    void ClearUnknownEventHandlers() const;

private:
    std::string m_registry_key;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<ara::rest::Client>> m_clients;
};

} // namespace wexa::detail
