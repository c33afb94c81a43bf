#ifndef SFW_DISCOVERY_DATALAYER_SDPACKETBUILDER_H
#define SFW_DISCOVERY_DATALAYER_SDPACKETBUILDER_H

// One discovery record into one SD message (an offer for an announced or
// discovered record, a find for a wanted one), and the sorting of a received
// entry's options into the slots the engine needs.

#include "DataLayer/SDService.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Header.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv4.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_LoadBalancing.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace Wexa {
namespace ServiceDiscovery {

struct SDPacketBuilder {
    // The largest discovery datagram the engine sends or accepts.
    static const size_t MaxDatagramSize = 1212;

    // Builds the message and only then takes its session id, so a refused
    // record uses none. Any failure (no record, a type that is neither
    // announced, discovered nor wanted, an address that is not IPv6, a
    // message larger than a datagram) is logged with its cause and thrown as
    // Poco::RuntimeException "Failed to create SD packet".
    static SOME_IP_SD_Header createSDPacket(const SDService::Ptr& service, const std::function<uint16_t()>& nextSessionID);

    // An offer: exactly one IPv6 and one configuration option, at most one
    // IPv4 and one load-balancing option, nothing else (2 to 4 options).
    static bool extractOfferServiceOptions(const std::vector<SOME_IP_SD_Option::Ptr>& serviceOptions,
        SOME_IP_SD_Option_IPv4::Ptr& out_ip4OptionPtr, SOME_IP_SD_Option_IPv6::Ptr& out_ip6OptionPtr,
        SOME_IP_SD_Option_Configuration::Ptr& out_configurationOptionPtr,
        SOME_IP_SD_Option_LoadBalancing::Ptr& out_loadBalancingOptionPtr);
    // A find: one configuration option, at most one load-balancing option.
    static bool extractFindServiceOptions(const std::vector<SOME_IP_SD_Option::Ptr>& serviceOptions,
        SOME_IP_SD_Option_Configuration::Ptr& out_configurationOptionPtr,
        SOME_IP_SD_Option_LoadBalancing::Ptr& out_loadBalancingOptionPtr);
};

// The entry's text, " | [", a blank and the text of each option, "]".
std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Header::EntryData& data);

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
