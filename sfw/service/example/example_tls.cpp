/*
 * Parses a pre-shared key setting and, for the lifetime of a TlsHost, answers the framework's host
 * requests from it. The constructor builds a chain in which each link points to the one before:
 * key store, request table, dispatcher callback, registered service. A synchronous request travels
 * back along that chain to the client data or the key store. The destructor takes the chain down
 * from the registered end.
 */
#include "example_tls.h"

#include "OEMDispatcher.h"
#include "sfw/util/ApplicationServices.h"
#include "sfwhost/sfwhost.h"

#include <Poco/NumberParser.h>

namespace sfw_service_example {

bool parsePskSetting(const std::string& text, PskSetting& setting, std::string& error)
{
    const auto colon = text.find(':');
    // The first colon separates the parts, so an identity can be neither empty nor contain a
    // colon.
    if (colon == std::string::npos || colon == 0) {
        error = "expected IDENTITY:HEXKEY";
        return false;
    }
    const std::string hex = text.substr(colon + 1);
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2048) {
        error = "the key must be 1 to 1024 bytes in hexadecimal";
        return false;
    }
    setting.identity = text.substr(0, colon);
    setting.key.clear();
    // Two digits make one byte: "bob:0aff" gives the key 0x0a, 0xff. A bad digit is met after
    // `setting` has changed, so its contents count only when the result is true.
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned byte = 0;
        if (!Poco::NumberParser::tryParseHex(hex.substr(i, 2), byte)) {
            error = "the key must be 1 to 1024 bytes in hexadecimal";
            return false;
        }
        setting.key.push_back(static_cast<uint8_t>(byte));
    }
    return true;
}

struct TlsHost::Parts {
    struct PskDeleter {
        void operator()(sfwhost_psk* p) const { sfwhost_psk_destroy(p); }
    };
    struct SyncDeleter {
        void operator()(sfwhost_sync* s) const { sfwhost_sync_destroy(s); }
    };
    // Every client of the example counts as an external one: it gets TLS.
    WeXa_Ifc_ClientData_t clientData{SystemExternalClient, 0};
    // Members are destroyed in reverse order: `sync` holds raw pointers to `psk` and `clientData`,
    // so it must stay declared after both.
    std::unique_ptr<sfwhost_psk, PskDeleter> psk;
    std::unique_ptr<sfwhost_sync, SyncDeleter> sync;
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher;
};

TlsHost::TlsHost(const PskSetting& setting) : m_parts(std::make_unique<Parts>())
{
    const sfwhost_psk_entry entry{setting.identity.c_str(), setting.key.data(),
                                  static_cast<uint32_t>(setting.key.size())};
    m_parts->psk.reset(sfwhost_psk_create(&entry, 1, "sfw_service_example", nullptr));
    const sfwhost_sync_entry table[] = {
        {GetClientData, sfwhost_answer_client_data, &m_parts->clientData},
        {GetPSKIdentityHint, sfwhost_psk_answer_hint, m_parts->psk.get()},
        {GetPSKByClientIdentity, sfwhost_psk_answer_key, m_parts->psk.get()},
    };
    // The count must match the rows of `table`.
    m_parts->sync.reset(sfwhost_sync_create(table, 3));
    m_parts->dispatcher = new OEMInterface::OEMDispatcher;
    m_parts->dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, m_parts->sync.get(),
                                          reinterpret_cast<const void*>(&sfwhost_sync_request));
    // Registered last, so whoever finds the dispatcher finds its callback in place.
    ApplicationServices::registerService(m_parts->dispatcher);
}

TlsHost::~TlsHost()
{
    // Withdrawn before the callbacks are cleared. Another holder may keep the shared dispatcher
    // alive, and its callback carries a raw pointer to `sync`, which goes with `m_parts`.
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
    m_parts->dispatcher->clearCallbacks();
}

}  // namespace sfw_service_example
