/*
 * Defines the numbers that entries and options carry, as enums and constants as wide as their
 * fields, and the containers for configuration text. The pairs are a multimap because a key may
 * occur several times, as the version and category keys do in SDService, and the order of equal
 * keys is kept.
 */
#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_TYPES_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_TYPES_H

// Constants of discovery entries and options, and the key/value containers
// of configuration options and discovery records.

#include "DataLayer/SOME_IP/SOME_IP_Types.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Wexa {
namespace ServiceDiscovery {

using ConfigurationPairs = std::multimap<std::string, std::string>;
using ConfigurationValues = std::vector<std::string>;

// (index of the run's first option, number of options: 0 to 15)
using OptionRun = std::pair<uint8_t, uint8_t>;

namespace SOME_IP_SD_Types {

struct EntryType {
    enum Type_t : uint8_t {
        FIND_SERVICE = 0,
        OFFER_SERVICE = 1,
        SUBSCRIBE = 6,
        SUBSCRIBE_ACK = 7,
        INVALID = 255,
    };
    // Keeps the raw byte instead of a Type_t, so a value outside the enum, such as 3, survives and
    // can still be printed.
    explicit EntryType(uint8_t value) : type(value) {}
    uint8_t type;
};
// The name for the known types, else "UNKNOWN 0x" and the value.
std::ostream& operator<<(std::ostream& out, const EntryType& type);
std::string entryTypeText(uint8_t type);

// The Any values have every bit of their field set: 16, 8 or 32 bits.
struct EntryValues {
    static const uint16_t ServiceID_Any = 0xFFFF;
    static const uint16_t ServiceID_Non_SOMEIP_SD = 0xFFFE;
    static const uint16_t InstanceID_Reserved = 0x0000;
    static const uint16_t InstanceID_Any = 0xFFFF;
    static const uint8_t MajorVersion_Any = 0xFF;
    static const uint32_t MinorVersion_Any = 0xFFFFFFFF;
};

struct OptionType {
    enum Type_t : uint8_t {
        NONE = 0x00,
        CONFIGURATION = 0x01,
        LOAD_BALANCING = 0x02,
        IP4_ENDPOINT = 0x04,
        IP6_ENDPOINT = 0x06,
        IP4_MULTICAST = 0x14,
        IP6_MULTICAST = 0x16,
        IP4_SD_ENDPOINT = 0x24,
        IP6_SD_ENDPOINT = 0x26,
    };
};

struct OptionL4Protocol {
    enum L4Protocol_t : uint8_t {
        NONE = 0,
        TCP = 6,
        UDP = 17,
    };
};

// Values of the length field, which leaves out 3 of the option's bytes: an IP6 option has 21 here
// and occupies 24.
struct OptionLength {
    enum Length_t : uint16_t {
        MIN = 1,
        LOAD_BALANCING = 5,
        IP4 = 9,
        IP6 = 21,
    };
};

// Defined in a source file, so a static object of another source file must not read them in its
// initialiser: the order between the two is not fixed.
struct OptionKeywords {
    static const std::string NonSOME_IP_ServiceName;
    static const std::string WeXa_Servicename;
    static const std::string WeXa_Version;
    static const std::string WeXa_Category;
    static const std::string WeXa_RecordVersionKey;
    static const std::string WeXa_RecordVersionValue;
    static const std::string WeXa_ApplProtocolKey;
    static const std::string WeXa_ApplProtocolValue;
    static const std::string Hostname;
    static const std::string Instancename;
    static const std::string Servicename;
};

}  // namespace SOME_IP_SD_Types

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
