#ifndef SFW_CAPCACHE_CAPABILITYCACHE_H
#define SFW_CAPCACHE_CAPABILITYCACHE_H

// Decides whether a service offering is permitted. A local offer is judged
// under the domain of the process that sent the request: the host names the
// process behind the connection (user, group, process id), the alias manager
// its domain, the capability server the permission. An offer of another
// node is judged with the domain it carries.
//
// Every doubt answers false: a missing client, host dispatcher or domain, a
// host that leaves the client context untouched, a server that cannot be
// reached or denies. Nothing is thrown by the checks themselves.
//
// The registry keeps one cache in the service locator under
// `ICapabilityCache`; tests put a scripted one there instead.

// Complete here, not only declared: a Poco::SharedPtr deletes in whichever
// unit instantiates its release, and a caller that saw only a declaration
// freed the query clients without running their destructors.
#include "alias_query.h"
#include "capability_query.h"
#include "sfw/util/LogPace.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

namespace Poco {
namespace Net {
class HTTPServerRequest;
}
}  // namespace Poco

namespace Wexa {
namespace CapabilityCache {

// The protocol name of framework offerings.
extern const char* const OFFERING_PROTOCOL;

struct Offering {
    // An offering of this framework: no domain (a local check takes the
    // requester's), protocol OFFERING_PROTOCOL.
    Offering(const std::string& service_, uint16_t port_)
        : service(service_), protocol(OFFERING_PROTOCOL), port(port_)
    {
    }
    Offering(const std::string& domain_, const std::string& service_, uint16_t port_)
        : domain(domain_), service(service_), protocol(OFFERING_PROTOCOL), port(port_)
    {
    }

    std::string domain;
    std::string service;
    std::string protocol;
    uint16_t port;
};

class ICapabilityCache {
public:
    virtual ~ICapabilityCache() = default;

    // May the client that sent `request` offer `offering`? The offering's own
    // domain is never used.
    virtual bool isLocalOfferAllowed(const Offering& offering, const Poco::Net::HTTPServerRequest& request) = 0;
    // May `offering.domain` offer the service?
    virtual bool isRemoteOfferAllowed(const Offering& offering) = 0;
};

class CapabilityCache : public ICapabilityCache {
public:
    // The alias query client first, then the capability query client, on
    // their fixed socket paths.
    CapabilityCache();
    // Either may be null (every check that needs it then answers false).
    CapabilityCache(Poco::SharedPtr<alias_manager::AliasQueryClientIf> aliasManager,
                    Poco::SharedPtr<capability_query_if::CapabilityQueryIf> capabilityCache);
    ~CapabilityCache() override;

    CapabilityCache(const CapabilityCache&) = delete;
    CapabilityCache& operator=(const CapabilityCache&) = delete;

    bool isRemoteOfferAllowed(const Offering& offering) override;
    bool isLocalOfferAllowed(const Offering& offering, const Poco::Net::HTTPServerRequest& request) override;

    // The requester's domain: the first alias of the process that the host
    // names for the request's connection. False (nothing written) when any
    // step fails or the host does not answer.
    bool getDomainFromRequest(const Poco::Net::HTTPServerRequest& request, std::string& domain);

private:
    Poco::SharedPtr<alias_manager::AliasQueryClientIf> m_aliasManager;
    Poco::SharedPtr<capability_query_if::CapabilityQueryIf> m_capabilityCache;
    // Clients and other nodes decide how often the servers are asked: what
    // fails there, and a host that knows no client, is said once a period.
    Wexa::Util::LogPace m_remoteFailures;
    Wexa::Util::LogPace m_localFailures;
    Wexa::Util::LogPace m_unknownClients;
};

}  // namespace CapabilityCache
}  // namespace Wexa

#endif
