// The checks a received find or offer passes before the state machine sees
// it: the entry's class, its options, the configuration items, and for an
// offer an endpoint that is the datagram's own source. What fails is logged
// at debug priority and named in the payload's refusal: the request handler
// says once a period that it dropped such entries (see SDRequestHandler.h).

#include "LogicLayer/SDCommunicationHub.h"

#include "DataLayer/SdLog.h"

#include <Poco/Exception.h>

#include <cstring>

namespace Wexa {
namespace ServiceDiscovery {

using SOME_IP_SD_Types::OptionKeywords;

using sfw_discovery::quoted;

namespace {

// The scope id is left out: fe80::1 with scope 0 equals fe80::1 with scope 2. Family and length
// are compared first, so memcmp reads no more bytes than both addresses have, and an IPv4 address
// does not equal an IPv6 one.
bool sameBytes(const Poco::Net::IPAddress& a, const Poco::Net::IPAddress& b)
{
    return a.family() == b.family() && a.length() == b.length() && std::memcmp(a.addr(), b.addr(), a.length()) == 0;
}

}  // namespace

// Takes offers and withdrawals alike and leaves its outcome in `payload`: `result` turns true only
// after the state machine was given the event, and `refusal` says why an entry is unusable. A
// return with both untouched means the offer was merely skipped, which the request handler does
// not report as dropped.
void SDCommunicationHub::onOfferServiceReceived(SDRequestHandler::OfferServicePayload& payload)
{
    SD_TRACE("onOfferServiceReceived - origin(" << payload.origin.toString() << ")  OfferService: "
                                                << payload.entryData);
    const auto entry = payload.entryData.entry.cast<SOME_IP_SD_Entry_Service>();
    if (entry.isNull()) {
        SD_ERROR("Failed to handle OFFER_SERVICE due to Entry being of wrong class!");
        payload.refusal = "an offer entry of the wrong class";
        return;
    }
    SOME_IP_SD_Option_IPv4::Ptr ip4;
    SOME_IP_SD_Option_IPv6::Ptr ip6;
    SOME_IP_SD_Option_Configuration::Ptr configuration;
    SOME_IP_SD_Option_LoadBalancing::Ptr loadBalancing;
    // `ip6` and `configuration` are dereferenced below without a null check, so a true return has
    // to mean that both are set. `ip4` and `loadBalancing` are not used after this call.
    if (!SDPacketBuilder::extractOfferServiceOptions(payload.entryData.options, ip4, ip6, configuration, loadBalancing)) {
        payload.refusal = "an offer without the options it needs";
        return;
    }
    ConfigurationValues values;
    configuration->getAllValues(OptionKeywords::WeXa_ApplProtocolKey, values);
    // Exactly one value is accepted: with none or with two the offer is skipped. This check and
    // the three after it leave `refusal` empty, so an offer with another protocol or record
    // version shows up at debug priority only.
    if (values.size() != 1) {
        SD_DEBUG("Skip processing OFFER_SERVICE due to invalid number Applicationprotocols: " << values.size() << "!");
        return;
    }
    if (values.front() != OptionKeywords::WeXa_ApplProtocolValue) {
        SD_DEBUG("Skip processing OFFER_SERVICE due to invalid Applicationprotocol: " << quoted(values.front()) << "!");
        return;
    }
    // Emptied so that the count below covers the version values alone and not the protocol value
    // read before.
    values.clear();
    configuration->getAllValues(OptionKeywords::WeXa_RecordVersionKey, values);
    if (values.size() != 1) {
        SD_DEBUG("Skip processing OFFER_SERVICE due to invalid number TXT-record versions: " << values.size() << "!");
        return;
    }
    if (values.front() != OptionKeywords::WeXa_RecordVersionValue) {
        SD_DEBUG("Skip processing OFFER_SERVICE due to invalid TXT-record version: " << quoted(values.front()) << "!");
        return;
    }
    try {
        SDService::Ptr record = new SDService(*entry, *ip6, *configuration);
        record->setTTL(entry->getTTL());
        const Poco::Net::IPAddress endpoint = record->getWexaDescription().getIpAddress();
        if (endpoint.isWildcard() || endpoint.isLoopback()) {
            SD_DEBUG("Failed to handle OFFER_SERVICE due to invalid IP address " << quoted(endpoint.toString()) << ".");
            payload.refusal = "an offer of the invalid address " + quoted(endpoint.toString());
            return;
        }
        // An offer or a withdrawal speaks only for the node that sent it:
        // its endpoint must be the datagram's source.
        const Poco::Net::IPAddress source = payload.origin.host();
        // The two may differ in scope, hence the comparison of bytes alone. An offer of fe80::2 in
        // a datagram from fe80::1 is refused here, whatever its TTL.
        if (!sameBytes(endpoint, source)) {
            SD_DEBUG("Failed to handle OFFER_SERVICE due to endpoint "
                     << quoted(endpoint.toString()) << " not being its source " << quoted(source.toString()) << ".");
            payload.refusal = "an offer of the endpoint " + quoted(endpoint.toString()) + ", not its source";
            return;
        }
        if (endpoint.isLinkLocal() && source.scope() != 0) {
            // A link-local endpoint is reachable only through the interface
            // it came in on: keep that zone.
            WexaServiceDescription description = record->getWexaDescription();
            // The bytes already match, so taking over `source` changes the scope alone. The URI
            // holds the address as text and is rebuilt from the same source so that the two agree;
            // the changed copy then goes back into the record.
            description.setIpAddress(source);
            description.setUri(
                WexaServiceDescription::generateUri(description.getName(), source.toString(), description.getPort()));
            record->setWexaDescription(description);
        }
        SDService::Ptr event = record;
        // The request handler raises one event for both kinds, so the TTL decides here: 0 makes a
        // SOMEIP_STOPOFFER, 3 or another non-zero value a SOMEIP_OFFER.
        SDStateMachine::ExternalEvent external(
            entry->getTTL() != 0 ? SDStateMachine::SOMEIP_OFFER : SDStateMachine::SOMEIP_STOPOFFER, event);
        m_statemachine.onExternalEvent(external);
        payload.result = true;
    } catch (const Poco::InvalidArgumentException& e) {
        // Only this exception type becomes a refusal here. Another std::exception leaves through
        // the event's notify and is caught for this one entry in processDatagram.
        SD_DEBUG("ServiceDiscovery failed to add Service due to " << e.displayText());
        payload.refusal = "an offer that is no valid service record";
    }
}

// A find passes fewer checks than an offer: neither the application protocol nor the record
// version is looked at, and the origin is only traced, not compared with anything.
void SDCommunicationHub::onFindServiceReceived(SDRequestHandler::FindServicePayload& payload)
{
    SD_TRACE("onFindServiceReceived - origin(" << payload.origin.toString() << ") FindService: " << payload.entryData);
    const auto entry = payload.entryData.entry.cast<SOME_IP_SD_Entry_Service>();
    if (entry.isNull()) {
        SD_ERROR("Failed to handle FIND_SERVICE due to Entry being of wrong class!");
        payload.refusal = "a find entry of the wrong class";
        return;
    }
    SOME_IP_SD_Option_Configuration::Ptr configuration;
    SOME_IP_SD_Option_LoadBalancing::Ptr loadBalancing;
    if (!SDPacketBuilder::extractFindServiceOptions(payload.entryData.options, configuration, loadBalancing)) {
        payload.refusal = "a find without the options it needs";
        return;
    }
    ConfigurationValues names;
    configuration->getAllValues(OptionKeywords::WeXa_Servicename, names);
    if (names.empty()) {
        SD_DEBUG("Failed to handle FIND_SERVICE due to missing name record in Configuration Option!");
        payload.refusal = "a find without a name";
        return;
    }
    // Several names are no reason to refuse: with "a" and "b" the find goes on for "a" and the
    // second is ignored.
    if (names.size() > 1) {
        SD_DEBUG("Found multiple names while handling FIND_SERVICE Configuration Option, using first: "
                 << quoted(names.front()) << " !");
    }
    try {
        SDService::Ptr record = new SDService(names.front());
        SDStateMachine::ExternalEvent event(SDStateMachine::SOMEIP_FIND, record);
        m_statemachine.onExternalEvent(event);
        payload.result = true;
    } catch (const Poco::InvalidArgumentException& e) {
        SD_DEBUG("ServiceDiscovery failed to add Service due to " << e.displayText());
        payload.refusal = "a find that is no valid service record";
    }
}

}  // namespace ServiceDiscovery
}  // namespace Wexa
