#pragma once

// The answers to the TLS library's questions about pre-shared keys. They
// hold nothing: every hint, identity and key is asked of the host when the
// library asks (requests 2000, 2001, 2002), and never written to the log.
// Two things never go to the host: the server's session-ticket key (the
// framework issues no tickets) and a key for an empty identity (refused).

#include <string>

#include <botan/credentials_manager.h>
#include <botan/symkey.h>

namespace Botan {

class BotanCredentials : public Credentials_Manager {
public:
    ~BotanCredentials() override = default;

    // The key of `identity` from the host; empty when there is none. Type
    // and context matter only to tell the library's session-ticket request.
    SymmetricKey psk(const std::string& type, const std::string& context, const std::string& identity) override;
    std::string psk_identity_hint(const std::string& type, const std::string& context) override;

    static constexpr unsigned bufferCapacity = 1024;

protected:
    BotanCredentials() = default;
};

class BotanServerCredentials : public BotanCredentials {
public:
    // The library never asks a server for its identity.
    std::string psk_identity(const std::string& type, const std::string& context,
                             const std::string& identityHint) override;
};

class BotanClientCredentials : public BotanCredentials {
public:
    // The host's identity for this client; the server's hint is not used.
    // An empty identity, or none at all, ends the handshake (exception).
    std::string psk_identity(const std::string& type, const std::string& context,
                             const std::string& identityHint) override;
};

} // namespace Botan
