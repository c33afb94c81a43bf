/*
 * Gives the readable names of entry types for output and defines the keys and values used in
 * configuration options. The strings are built during static initialisation, so static objects of
 * other source files must not rely on them in their own constructors.
 */
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Types.h"

#include "DataLayer/SdLog.h"

namespace Wexa {
namespace ServiceDiscovery {
namespace SOME_IP_SD_Types {

std::string entryTypeText(uint8_t type)
{
    switch (type) {
    case EntryType::FIND_SERVICE:
        return "FIND_SERVICE";
    case EntryType::OFFER_SERVICE:
        return "OFFER_SERVICE";
    case EntryType::SUBSCRIBE:
        return "SUBSCRIBE";
    case EntryType::SUBSCRIBE_ACK:
        return "SUBSCRIBE_ACK";
    default:
        // The number is added for diagnosis; an unlisted type 10 reads "UNKNOWN 0xa".
        return "UNKNOWN 0x" + sfw_discovery::hex(type);
    }
}

std::ostream& operator<<(std::ostream& out, const EntryType& type)
{
    return out << entryTypeText(type.type);
}

const std::string OptionKeywords::NonSOME_IP_ServiceName = "otherserv";
// Same text as NonSOME_IP_ServiceName, so a lookup by either constant finds the same pairs.
const std::string OptionKeywords::WeXa_Servicename = "otherserv";
const std::string OptionKeywords::WeXa_Version = "version";
const std::string OptionKeywords::WeXa_Category = "category";
const std::string OptionKeywords::WeXa_RecordVersionKey = "txtvers";
const std::string OptionKeywords::WeXa_RecordVersionValue = "1";
const std::string OptionKeywords::WeXa_ApplProtocolKey = "l6proto";
const std::string OptionKeywords::WeXa_ApplProtocolValue = "wexa";
const std::string OptionKeywords::Hostname = "hostname";
const std::string OptionKeywords::Instancename = "instancename";
const std::string OptionKeywords::Servicename = "servicename";

}  // namespace SOME_IP_SD_Types
}  // namespace ServiceDiscovery
}  // namespace Wexa
