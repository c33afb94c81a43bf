/*
 * Builds the Botan endpoint, the callbacks adapter and the session manager for a channel. Each
 * method forwards its arguments to one constructor and adds the fixed choices: TLS 1.2 or DTLS 1.2
 * for clients, stream or datagram for servers, and the system's random generator. An endpoint
 * keeps references to the callbacks, session manager, credentials and policy it is given, so these
 * must outlive it.
 */
#include "channel_factories.h"

#include <botan/system_rng.h>
#include <botan/tls_client.h>
#include <botan/tls_server.h>

namespace nx::tls_manager_botan {

using Botan::TLS::Protocol_Version;

// A Botan client sends its hello from the constructor, so the callbacks are already in use before
// this method returns.
std::unique_ptr<Botan::TLS::Channel>
Tls_channel_factory::create_tls_client(Botan::TLS::Callbacks& callbacks, Botan::TLS::Session_Manager_Noop& sessions,
                                       Botan::Credentials_Manager& credentials, const Botan::TLS::Policy& policy,
                                       const Botan::TLS::Server_Information& server) const
{
    // The version is the one the client offers. The empty list means that no application protocol
    // (ALPN) is offered, and the size is merely what the I/O buffers reserve at the start.
    return std::make_unique<Botan::TLS::Client>(callbacks, sessions, credentials, policy, Botan::system_rng(), server,
                                                Protocol_Version(Protocol_Version::TLS_V12), std::vector<std::string>{},
                                                Botan::TLS::Channel::IO_BUF_DEFAULT_SIZE);
}

std::unique_ptr<Botan::TLS::Channel>
Tls_channel_factory::create_dtls_client(Botan::TLS::Callbacks& callbacks, Botan::TLS::Session_Manager_Noop& sessions,
                                        Botan::Credentials_Manager& credentials, const Botan::TLS::Policy& policy,
                                        const Botan::TLS::Server_Information& server) const
{
    // Differs from the TLS client in the version alone; Botan takes the datagram mode from it.
    return std::make_unique<Botan::TLS::Client>(callbacks, sessions, credentials, policy, Botan::system_rng(), server,
                                                Protocol_Version(Protocol_Version::DTLS_V12),
                                                std::vector<std::string>{}, Botan::TLS::Channel::IO_BUF_DEFAULT_SIZE);
}

// A server sends nothing on creation and waits for the client's hello.
std::unique_ptr<Botan::TLS::Channel> Tls_channel_factory::create_tls_server(Botan::TLS::Callbacks& callbacks,
                                                                            Botan::TLS::Session_Manager_Noop& sessions,
                                                                            Botan::Credentials_Manager& credentials,
                                                                            const Botan::TLS::Policy& policy) const
{
    // A server is told no version; false selects the stream protocol, and the policy decides which
    // versions it accepts.
    return std::make_unique<Botan::TLS::Server>(callbacks, sessions, credentials, policy, Botan::system_rng(), false,
                                                Botan::TLS::Channel::IO_BUF_DEFAULT_SIZE);
}

std::unique_ptr<Botan::TLS::Channel> Tls_channel_factory::create_dtls_server(Botan::TLS::Callbacks& callbacks,
                                                                             Botan::TLS::Session_Manager_Noop& sessions,
                                                                             Botan::Credentials_Manager& credentials,
                                                                             const Botan::TLS::Policy& policy) const
{
    // True selects DTLS, where records arrive as datagrams.
    return std::make_unique<Botan::TLS::Server>(callbacks, sessions, credentials, policy, Botan::system_rng(), true,
                                                Botan::TLS::Channel::IO_BUF_DEFAULT_SIZE);
}

std::unique_ptr<Callbacks_adapter_base>
Callbacks_factory::create_callbacks_adapter(nx::tls_manager::Callbacks* callbacks, const std::string& name,
                                            std::uint16_t instance, std::function<void()> release,
                                            bool close_on_close_notify, const std::string& peer_identity) const
{
    // The release function is moved on, as the adapter is its one user here.
    return std::make_unique<Callbacks_adapter>(callbacks, name, instance, std::move(release), close_on_close_notify,
                                               peer_identity);
}

std::unique_ptr<Botan::TLS::Session_Manager_Noop> Session_manager_factory::create() const
{
    // This manager stores nothing, so a later handshake finds no session to resume.
    return std::make_unique<Botan::TLS::Session_Manager_Noop>();
}

} // namespace nx::tls_manager_botan
