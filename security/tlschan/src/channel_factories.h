/*
 * Separates a channel from the construction of the objects it works with. Every factory is an
 * abstract base with one final implementation, and the channel code calls it through the base, so
 * another implementation can take its place without a change there. A channel first has its
 * adapter made when callbacks are registered, and its endpoint when the handshake is requested,
 * because the endpoint needs the adapter. The methods are const and hand the result over as a
 * unique_ptr.
 */
#pragma once

// The three small factories a channel uses: its Botan endpoint, its callbacks
// adapter and its session manager. Stateless; one of each per component.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <botan/credentials_manager.h>
#include <botan/tls_channel.h>
#include <botan/tls_policy.h>
#include <botan/tls_server_info.h>
#include <botan/tls_session_manager.h>

#include "callbacks_adapter.h"

namespace nx::tls_manager_botan {

// Makes endpoints for both roles and both transports. All four results share the type Channel, so
// a channel treats them alike once they exist.
class Tls_channel_factory_base {
public:
    virtual ~Tls_channel_factory_base() = default;
    // The references must stay valid as long as the returned endpoint, which uses them in later
    // calls. The same holds for the three methods below.
    virtual std::unique_ptr<Botan::TLS::Channel>
    create_tls_client(Botan::TLS::Callbacks& callbacks, Botan::TLS::Session_Manager_Noop& sessions,
                      Botan::Credentials_Manager& credentials, const Botan::TLS::Policy& policy,
                      const Botan::TLS::Server_Information& server) const = 0;
    // Takes the same arguments as the TLS variant; the choice between the two is the caller's, by
    // its kind of transport.
    virtual std::unique_ptr<Botan::TLS::Channel>
    create_dtls_client(Botan::TLS::Callbacks& callbacks, Botan::TLS::Session_Manager_Noop& sessions,
                       Botan::Credentials_Manager& credentials, const Botan::TLS::Policy& policy,
                       const Botan::TLS::Server_Information& server) const = 0;
    // Takes no Server_Information: that tells a client whom it expects, and a server has no such
    // peer name to check.
    virtual std::unique_ptr<Botan::TLS::Channel> create_tls_server(Botan::TLS::Callbacks& callbacks,
                                                                   Botan::TLS::Session_Manager_Noop& sessions,
                                                                   Botan::Credentials_Manager& credentials,
                                                                   const Botan::TLS::Policy& policy) const = 0;
    virtual std::unique_ptr<Botan::TLS::Channel> create_dtls_server(Botan::TLS::Callbacks& callbacks,
                                                                    Botan::TLS::Session_Manager_Noop& sessions,
                                                                    Botan::Credentials_Manager& credentials,
                                                                    const Botan::TLS::Policy& policy) const = 0;
};

// Holds no data, so one object can serve many channels.
class Tls_channel_factory final : public Tls_channel_factory_base {
public:
    std::unique_ptr<Botan::TLS::Channel> create_tls_client(Botan::TLS::Callbacks& callbacks,
                                                           Botan::TLS::Session_Manager_Noop& sessions,
                                                           Botan::Credentials_Manager& credentials,
                                                           const Botan::TLS::Policy& policy,
                                                           const Botan::TLS::Server_Information& server) const override;
    std::unique_ptr<Botan::TLS::Channel>
    create_dtls_client(Botan::TLS::Callbacks& callbacks, Botan::TLS::Session_Manager_Noop& sessions,
                       Botan::Credentials_Manager& credentials, const Botan::TLS::Policy& policy,
                       const Botan::TLS::Server_Information& server) const override;
    std::unique_ptr<Botan::TLS::Channel> create_tls_server(Botan::TLS::Callbacks& callbacks,
                                                           Botan::TLS::Session_Manager_Noop& sessions,
                                                           Botan::Credentials_Manager& credentials,
                                                           const Botan::TLS::Policy& policy) const override;
    std::unique_ptr<Botan::TLS::Channel> create_dtls_server(Botan::TLS::Callbacks& callbacks,
                                                            Botan::TLS::Session_Manager_Noop& sessions,
                                                            Botan::Credentials_Manager& credentials,
                                                            const Botan::TLS::Policy& policy) const override;
};

// Makes the object through which an endpoint talks back to the owner of the channel.
class Callbacks_factory_base {
public:
    virtual ~Callbacks_factory_base() = default;
    // Takes the owner's callbacks as a plain pointer and does not own them: the owner has to keep
    // them alive as long as the adapter. The peer identity has no default here, unlike in the
    // adapter's constructor, so a caller has to pass one, if only an empty one.
    virtual std::unique_ptr<Callbacks_adapter_base>
    create_callbacks_adapter(nx::tls_manager::Callbacks* callbacks, const std::string& name, std::uint16_t instance,
                             std::function<void()> release, bool close_on_close_notify,
                             const std::string& peer_identity) const = 0;
};

// Produces a Callbacks_adapter, returned as its base so that the channel sees the set_ methods and
// Botan's callbacks alone.
class Callbacks_factory final : public Callbacks_factory_base {
public:
    std::unique_ptr<Callbacks_adapter_base> create_callbacks_adapter(nx::tls_manager::Callbacks* callbacks,
                                                                     const std::string& name, std::uint16_t instance,
                                                                     std::function<void()> release,
                                                                     bool close_on_close_notify,
                                                                     const std::string& peer_identity) const override;
};

// Makes the session manager that an endpoint's constructor asks for.
class Session_manager_factory_base {
public:
    virtual ~Session_manager_factory_base() = default;
    // Returns the concrete Noop type and not Botan's general manager, so no implementation can
    // bring in one that stores sessions by type alone.
    virtual std::unique_ptr<Botan::TLS::Session_Manager_Noop> create() const = 0;
};

// Every channel gets its own manager that keeps nothing: no session is ever
// resumed.
class Session_manager_factory final : public Session_manager_factory_base {
public:
    std::unique_ptr<Botan::TLS::Session_Manager_Noop> create() const override;
};

} // namespace nx::tls_manager_botan
