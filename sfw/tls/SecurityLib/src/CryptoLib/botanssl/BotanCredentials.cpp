/*
 * Answers the TLS library's PSK questions by asking the host through the OEM dispatcher. Each
 * request lends the host a zeroed local buffer of 1024 bytes with its capacity, and the reply is
 * checked or bounded before it is copied out. Failures go two ways: key and hint come back empty,
 * while a client without an identity throws.
 */
#include "BotanCredentials.h"

#include <cstring>
#include <vector>

#include <botan/exceptn.h>
#include <botan/mem_ops.h>
#include <botan/secmem.h>

#include <sfw/util/ApplicationServices.h>

#include "OEMDispatcher.h"
#include "TlsLog.h"

namespace Botan {
namespace {

Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher()
{
    return ApplicationServices::getService<OEMInterface::OEMDispatcher>();
}

// A text the host wrote into (or pointed at instead of) a buffer of
// `capacity` bytes: up to its NUL, never past the capacity.
std::string boundedText(const char* text, std::size_t capacity)
{
    return std::string(text, ::strnlen(text, capacity));
}

} // namespace

SymmetricKey BotanCredentials::psk(const std::string& type, const std::string& context, const std::string& identity)
{
    if (type == "tls-server" && context == "session-ticket") {
        // No tickets: an empty key makes the library issue and accept none.
        return SymmetricKey();
    }
    // The identity is the peer's: a refusal of it is said by the failed
    // handshake, at the pace of the server's sockets.
    if (identity.empty()) {
        SFW_TLS_DEBUG("PSK for an empty identity refused");
        return SymmetricKey();
    }
    try {
        // A secure_vector wipes its memory when freed, so the key does not linger there after the
        // return.
        secure_vector<uint8_t> buffer(bufferCapacity, 0);
        auto host = dispatcher();
        if (host.isNull()) {
            SFW_TLS_ERROR("OEM dispatcher is not available to get the PSK");
            return SymmetricKey();
        }
        // The request only borrows the identity's characters, which is enough because the call is
        // synchronous.
        const WeXa_Ifc_ClientIdentity_t request{identity.c_str()};
        // The length starts at 0, so a host that fills in nothing fails the check below.
        WeXa_Ifc_PSKData_t key{bufferCapacity, 0, buffer.data()};
        host->callSyncRequestGetPSKByClientIdentity(&request, &key);
        // The host may change the pointer as well as the length, so both are checked: 1 to 1024
        // bytes are accepted, 0 or 1025 refused. SymmetricKey copies the bytes before the buffer
        // goes.
        if (key.pKey != nullptr && key.length >= 1 && key.length <= bufferCapacity) {
            return SymmetricKey(key.pKey, key.length);
        }
        SFW_TLS_DEBUG("PSKServerCallback: Failed to load valid PSK via OEM Callback");
        return SymmetricKey();
    } catch (const Botan::Exception&) {
        SFW_TLS_ERROR("Can not set PSK");
        return SymmetricKey();
    }
}

std::string BotanCredentials::psk_identity_hint(const std::string&, const std::string&)
{
    auto host = dispatcher();
    if (host.isNull()) {
        SFW_TLS_ERROR("OEM dispatcher is not available to get the PSK hint");
        return std::string();
    }
    // Zeroed, so a host that writes nothing yields an empty hint.
    std::vector<char> buffer(bufferCapacity, 0);
    WeXa_Ifc_IdentityHint_t hint{bufferCapacity, buffer.data()};
    host->callSyncRequestGetPSKIdentityHint(&hint);
    return boundedText(buffer.data(), buffer.size());
}

std::string BotanServerCredentials::psk_identity(const std::string&, const std::string&, const std::string&)
{
    return "WeXa-Server!";
}

std::string BotanClientCredentials::psk_identity(const std::string&, const std::string&, const std::string&)
{
    auto host = dispatcher();
    if (host.isNull()) {
        SFW_TLS_ERROR("OEM dispatcher is not available to get the client identity");
        // Invalid_State is a Botan::Exception, the type doClientHandshake catches and turns into
        // false.
        throw Botan::Invalid_State("no PSK identity for this client");
    }
    std::vector<char> buffer(bufferCapacity, 0);
    WeXa_Ifc_ClientIdentity_RequestByClient_t request{buffer.data(), bufferCapacity};
    host->callSyncRequestGetPSKClientIdentity(&request);
    if (request.pClientIdentity == nullptr) {
        throw Botan::Invalid_State("the host gave no PSK identity");
    }
    // Reads through the request's pointer, not the buffer, because the host may have pointed it at
    // text of its own. The copy is made before the local buffer ends.
    std::string identity = boundedText(request.pClientIdentity, bufferCapacity);
    if (identity.empty()) {
        SFW_TLS_WARNING("An empty client identiy was given");
        throw Botan::Invalid_State("empty PSK identity refused");
    }
    return identity;
}

} // namespace Botan
