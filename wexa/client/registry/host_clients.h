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
// The registry's credentials (its binding's client certificate and the
// default fields that carry credentials: Authorization, Proxy-Authorization,
// Cookie) go only to the registry's own host (any port) and to the hosts of
// SetCredentialHosts; a host a registry merely announces gets the other
// settings without them, as a request that leaves its origin does.
//
// The map is guarded by its own mutex, held only for the lookup and the
// insert, never while a client is made (which may load the TLS plug-in) or
// goes (which joins its I/O thread).
//
// The set is bounded: a host the registry no longer announces is let go
// (Retain), and at most Limit() clients are kept; past it the least
// recently used client that no service holds any more goes, and when every
// one is in use a new host is refused (its services are skipped) rather
// than a client in use taken away. A client goes with its I/O thread and
// ETag cache once its last holder lets go; the derived configuration this
// class added for its id goes with the last such client of that id.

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

// The registry's configuration under the service host's id (see above);
// without the credentials unless `credentials`.
config::Configuration DeriveHostConfiguration(const config::Configuration& registry, const std::string& host,
                                              std::uint16_t port, bool credentials);

class HostClients {
public:
    using Clients = std::vector<std::shared_ptr<ara::rest::Client>>;

    // Clients kept per registry unless SetLimit says otherwise.
    static constexpr std::size_t kDefaultLimit = 256;
    // For the registries of the process; at least 1.
    static void SetLimit(std::size_t limit);
    static std::size_t Limit();

    explicit HostClients(std::string registry_key);

    // The hosts besides the registry's own (names or literal addresses, any
    // letter case, any port) whose clients get the registry's credentials;
    // it replaces the previous list and holds for the clients made after.
    void SetCredentialHosts(std::vector<std::string> hosts);
    bool CarriesCredentials(const std::string& host) const;

    // A client for "<host>:<port>", through the web-service TLS channel
    // factory and following redirects. It runs with the configuration the
    // stores hold for that id; only when neither knows the id is a plain one
    // (one binding of the host and port, an ETag cache of 1 MiB) added
    // first.
    static std::shared_ptr<ara::rest::Client> MakeClient(const std::string& host, std::uint16_t port);

    // The one client of that host and port for this registry, made on first
    // use with the derived configuration. ConfigurationException when no
    // store knows the registry key or the limit is reached with every client
    // in use; a failure leaves nothing behind.
    std::shared_ptr<ara::rest::Client> FindOrCreateClient(const std::string& host, std::uint16_t port);

    // A copy of the clients kept.
    Clients Snapshot() const;
    std::size_t Size() const;

    // Lets go of every kept client that is not among `used` (the clients of
    // the services the registry lists now).
    void Retain(const Clients& used);
    // Lets go of the clients of every host not named in `announced`
    // ("<host>:<port>" ids, sorted); its services still hold theirs meanwhile.
    void RetainHosts(const std::vector<std::string>& announced);

    // An empty unknown-event handler on every client made so far (what a
    // registry view does when it drops its callbacks), with the map's
    // lock released first.
    void ClearUnknownEventHandlers() const;

private:
    std::string m_registry_key;
    mutable std::mutex m_mutex;
    struct Entry {
        std::shared_ptr<ara::rest::Client> client;
        std::uint64_t used = 0;
    };
    std::map<std::string, Entry> m_clients;
    std::uint64_t m_clock = 0;
    // The registry's own host first, then the allowed ones.
    std::vector<std::string> m_credential_hosts;
};

} // namespace wexa::detail
