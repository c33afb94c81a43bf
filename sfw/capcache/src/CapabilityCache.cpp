/*
 * Both checks fill one query with domain, protocol, service and port and hand it to the capability
 * client; they differ in where the domain comes from. The remote check copies it from the
 * offering, the local one first runs getDomainFromRequest, which goes from the connection's
 * addresses through the dispatcher to a user, group and process id, and from those through the
 * alias client to a name. A step that fails ends the check with false, so the servers behind it
 * are not asked.
 */
#include "sfw/capcache/CapabilityCache.h"

#include "CapCacheLog.h"
#include "sfw/util/ApplicationServices.h"

#include "OEMDispatcher.h"
#include "alias_query.h"
#include "capability_query.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>

#include <limits>
#include <vector>

namespace Wexa {
namespace CapabilityCache {

// A const at namespace scope is local to its unit by default; the extern declaration in the
// included header is what lets other units link to it. It is constant-initialised, so an Offering
// built during static initialisation elsewhere already sees it.
const char* const OFFERING_PROTOCOL = "wexa";

namespace {

// No process has this identity: a host that leaves the record as it was
// handed over has not named the requester, and the offer is refused rather
// than judged as user, group and process 0.
constexpr uint32_t NO_IDENTITY = std::numeric_limits<uint32_t>::max();

// All three fields must have been written: {1000, 100, 4294967295} still counts as unnamed,
// because the process id is as it was handed over.
bool identityTouched(const WeXa_Ifc_ClientContext_t& context)
{
    return context.userID != NO_IDENTITY && context.groupID != NO_IDENTITY && context.processID != NO_IDENTITY;
}

// Gives for example [navigation]: "nav" @ 8080 via wexa. The log macro evaluates its text inside
// the priority test, so this is built only when trace lines are active.
std::string permissionText(const capability_query_if::QueryService& query)
{
    return "[" + query.domain + "]: \"" + query.service + "\" @ " + std::to_string(query.port) + " via " +
           query.protocol;
}

}  // namespace

// Members are initialised in the order of their declaration; if the second client's constructor
// throws, the SharedPtr already built releases the first.
CapabilityCache::CapabilityCache()
    : m_aliasManager(new alias_manager::AliasQueryClient()),
      m_capabilityCache(new capability_query_if::CapabilityQuery())
{
}

CapabilityCache::CapabilityCache(Poco::SharedPtr<alias_manager::AliasQueryClientIf> aliasManager,
                                 Poco::SharedPtr<capability_query_if::CapabilityQueryIf> capabilityCache)
    : m_aliasManager(std::move(aliasManager)), m_capabilityCache(std::move(capabilityCache))
{
}

CapabilityCache::~CapabilityCache()
{
    // Released in the reverse of the construction order. Each client is destroyed here only if no
    // other SharedPtr still holds it.
    m_capabilityCache = nullptr;
    m_aliasManager = nullptr;
}

bool CapabilityCache::isRemoteOfferAllowed(const Offering& offering)
{
    if (m_capabilityCache.isNull()) {
        SFW_CAPCACHE_LOG(Poco::Message::PRIO_ERROR, "isRemoteOfferAllowed: No CapabilityCache present!");
        return false;
    }
    capability_query_if::QueryService query;
    // The domain goes out as it came, an empty one too; the server's answer decides.
    query.domain = offering.domain;
    query.protocol = offering.protocol;
    query.service = offering.service;
    query.port = offering.port;
    SFW_CAPCACHE_LOG(Poco::Message::PRIO_TRACE,
                     "isRemoteOfferAllowed: Get Permission from CapabilityCache for " + permissionText(query));
    try {
        return m_capabilityCache->IsServiceOfferingAllowed(query);
    } catch (const std::exception& e) {
        SFW_CAPCACHE_PACED(m_remoteFailures, Poco::Message::PRIO_ERROR,
                           std::string("isRemoteOfferAllowed: ") + e.what());
        return false;
    }
}

bool CapabilityCache::isLocalOfferAllowed(const Offering& offering, const Poco::Net::HTTPServerRequest& request)
{
    // Tested before the domain lookup, so without a capability client neither the host nor the
    // alias server is troubled.
    if (m_capabilityCache.isNull()) {
        SFW_CAPCACHE_LOG(Poco::Message::PRIO_ERROR, "isLocalOfferAllowed: No CapabilityCache present!");
        return false;
    }
    capability_query_if::QueryService query;
    // The lookup writes straight into the query. The offering's domain is not read: an offering
    // marked "media" from a process whose alias is "navigation" is asked as "navigation".
    if (!getDomainFromRequest(request, query.domain)) {
        return false;
    }
    query.protocol = offering.protocol;
    query.service = offering.service;
    query.port = offering.port;
    SFW_CAPCACHE_LOG(Poco::Message::PRIO_TRACE,
                     "isLocalOfferAllowed: Get Permission from CapabilityCache for " + permissionText(query));
    try {
        return m_capabilityCache->IsServiceOfferingAllowed(query);
    } catch (const std::exception& e) {
        // Shares its pace with the catch block of getDomainFromRequest, so failures of both within
        // one period give at most one error line.
        SFW_CAPCACHE_PACED(m_localFailures, Poco::Message::PRIO_ERROR, std::string("isLocalOfferAllowed: ") + e.what());
        return false;
    }
}

bool CapabilityCache::getDomainFromRequest(const Poco::Net::HTTPServerRequest& request, std::string& domain)
{
    if (m_aliasManager.isNull()) {
        SFW_CAPCACHE_LOG(Poco::Message::PRIO_ERROR, "getDomainFromRequest: No AliasManager present!");
        return false;
    }
    if (m_capabilityCache.isNull()) {
        SFW_CAPCACHE_LOG(Poco::Message::PRIO_ERROR, "getDomainFromRequest: No CapabilityCache present!");
        return false;
    }
    try {
        // Another type under the dispatcher's key throws; that is a refusal too.
        Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher;
        // Without a locator the pointer stays null and meets the same refusal as a dispatcher that
        // is not registered.
        if (ApplicationServices::getLocator() != nullptr) {
            dispatcher = ApplicationServices::getService<OEMInterface::OEMDispatcher>();
        }
        if (dispatcher.isNull()) {
            SFW_CAPCACHE_LOG(Poco::Message::PRIO_ERROR, "getDomainFromRequest: No OEMDispatcher found!");
            return false;
        }
        const Poco::Net::SocketAddress client = request.clientAddress();
        const Poco::Net::SocketAddress server = request.serverAddress();
        SFW_CAPCACHE_LOG(Poco::Message::PRIO_TRACE, "getDomainFromRequest: Get ClientContext from OEM for " +
                                                        client.toString() + " -> " +
                                                        std::to_string(server.port()));
        // Must be a named string: the tuple keeps only the c_str() pointer, which would dangle
        // during the call if it came from a temporary. A client at [::1]:50000 on server port 80
        // gives {80, 50000, "::1"}.
        const std::string peerAddress = client.host().toString();
        const WeXa_Ifc_PortTuple_t tuple{server.port(), client.port(), peerAddress.c_str()};
        WeXa_Ifc_ClientContext_t context{NO_IDENTITY, NO_IDENTITY, NO_IDENTITY};
        // Whether the host answered is read from the record alone, which is why it was preset with
        // NO_IDENTITY.
        dispatcher->callSyncRequestGetClientContext(&tuple, &context);
        if (!identityTouched(context)) {
            SFW_CAPCACHE_PACED(m_unknownClients, Poco::Message::PRIO_ERROR,
                               std::string("getDomainFromRequest: No ClientContext returned by OEM!"));
            return false;
        }
        SFW_CAPCACHE_LOG(Poco::Message::PRIO_TRACE, "getDomainFromRequest: Get Domain from AliasManager for " +
                                                        std::to_string(context.userID) + "/" +
                                                        std::to_string(context.processID) + "/" +
                                                        std::to_string(context.groupID) +
                                                        " (userID/processID/groupID)");
        std::vector<std::string> names;
        // The order here is user, process, group, while the record is initialised as user, group,
        // process; swapped integers would still compile.
        m_aliasManager->AliasQuery(context.userID, static_cast<int32_t>(context.processID), context.groupID, names);
        // The client's user as the alias server knows it: a refusal the
        // registry says once per client, as often as that client asks.
        if (names.empty()) {
            SFW_CAPCACHE_LOG(Poco::Message::PRIO_DEBUG, "getDomainFromRequest: No Domain returned by AliasQuery!");
            return false;
        }
        if (names.size() > 1) {
            SFW_CAPCACHE_LOG(Poco::Message::PRIO_DEBUG,
                             "getDomainFromRequest: Multiple Domains (" + std::to_string(names.size()) +
                                 ") returned by AliasQuery, using first!");
        }
        // Written last, after every step that can fail, so the caller's string is unchanged on
        // false.
        domain = names.front();
        return true;
    } catch (const std::exception& e) {
        SFW_CAPCACHE_PACED(m_localFailures, Poco::Message::PRIO_ERROR,
                           std::string("getDomainFromRequest: ") + e.what());
        return false;
    }
}

}  // namespace CapabilityCache
}  // namespace Wexa
