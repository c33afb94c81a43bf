#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_OPTION_PIMPL_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_OPTION_PIMPL_H

// The fields of the options and their wire form.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option.h"

#include <Poco/Net/IPAddress.h>

#include <istream>
#include <ostream>
#include <vector>

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Option_Pimpl {
public:
    SOME_IP_SD_Option_Pimpl(SOME_IP_SD_Types::OptionType::Type_t type, uint16_t length)
        : m_length(length), m_type(type)
    {
    }
    virtual ~SOME_IP_SD_Option_Pimpl() = default;
    SOME_IP_SD_Option_Pimpl(const SOME_IP_SD_Option_Pimpl&) = delete;
    SOME_IP_SD_Option_Pimpl& operator=(const SOME_IP_SD_Option_Pimpl&) = delete;

    // Writes the 4-byte common header; the kinds add their payload.
    virtual std::ostream& serialise(std::ostream& out) const;
    // Reads the reserved byte (length and type are the caller's) and marks the
    // option invalid; answers the bytes read.
    virtual std::streamsize deserialise(std::istream& in);

    bool m_valid = true;
    uint16_t m_length;
    SOME_IP_SD_Types::OptionType::Type_t m_type;
    uint8_t m_reserved00 = 0;
};

// The IPv4 and IPv6 options differ in address size and log texts only.
class SOME_IP_SD_Option_Address_Pimpl : public SOME_IP_SD_Option_Pimpl {
public:
    SOME_IP_SD_Option_Address_Pimpl(SOME_IP_SD_Types::OptionType::Type_t type, unsigned family);

    // Type and transport protocol check; stores port and protocol on success.
    bool initCommon(SOME_IP_SD_Types::OptionType::Type_t type, uint16_t port, uint8_t protocol);
    // Builds the address from the raw bytes; false when Poco refuses them.
    bool buildAddress();
    size_t addressBytes() const { return m_family == 4 ? 4 : 16; }

    std::ostream& serialise(std::ostream& out) const override;
    std::streamsize deserialise(std::istream& in) override;

    unsigned m_family;
    Poco::Net::IPAddress m_address;
    uint8_t m_addressBytes[16] = {};
    uint8_t m_reserved01 = 0;
    uint8_t m_l4Proto = 0;
    uint16_t m_portNumber = 0;
};

class SOME_IP_SD_Option_IPv4_Pimpl : public SOME_IP_SD_Option_Address_Pimpl {
public:
    explicit SOME_IP_SD_Option_IPv4_Pimpl(SOME_IP_SD_Types::OptionType::Type_t type)
        : SOME_IP_SD_Option_Address_Pimpl(type, 4)
    {
    }
};

class SOME_IP_SD_Option_IPv6_Pimpl : public SOME_IP_SD_Option_Address_Pimpl {
public:
    explicit SOME_IP_SD_Option_IPv6_Pimpl(SOME_IP_SD_Types::OptionType::Type_t type)
        : SOME_IP_SD_Option_Address_Pimpl(type, 6)
    {
    }
};

class SOME_IP_SD_Option_LoadBalancing_Pimpl : public SOME_IP_SD_Option_Pimpl {
public:
    SOME_IP_SD_Option_LoadBalancing_Pimpl()
        : SOME_IP_SD_Option_Pimpl(SOME_IP_SD_Types::OptionType::LOAD_BALANCING, SOME_IP_SD_Types::OptionLength::LOAD_BALANCING)
    {
    }
    std::ostream& serialise(std::ostream& out) const override;
    std::streamsize deserialise(std::istream& in) override;

    uint16_t m_priority = 0;
    uint16_t m_weight = 0;
};

class SOME_IP_SD_Option_Placeholder_Pimpl : public SOME_IP_SD_Option_Pimpl {
public:
    explicit SOME_IP_SD_Option_Placeholder_Pimpl(uint16_t length)
        : SOME_IP_SD_Option_Pimpl(SOME_IP_SD_Types::OptionType::NONE, length)
    {
        m_valid = false;
    }
    std::ostream& serialise(std::ostream& out) const override;
    std::streamsize deserialise(std::istream& in) override;
};

class SOME_IP_SD_Option_Configuration_Pimpl : public SOME_IP_SD_Option_Pimpl {
public:
    explicit SOME_IP_SD_Option_Configuration_Pimpl(uint16_t length)
        : SOME_IP_SD_Option_Pimpl(SOME_IP_SD_Types::OptionType::CONFIGURATION, length)
    {
    }

    // Item check: valid, and the position of the "=" (0 when none).
    static bool isValidSubstring(const uint8_t* item, size_t n, size_t& equalsAt);
    bool initFromString(const uint8_t* string, size_t n);
    bool initFromPairs(const ConfigurationPairs& pairs);
    bool copyConfigurationString(const uint8_t* string, size_t n);
    std::string prettyPrintConfigString() const;

    std::ostream& serialise(std::ostream& out) const override;
    std::streamsize deserialise(std::istream& in) override;

    ConfigurationPairs m_configurationPairs;
    // The items and their closing zero byte; empty until a string is set.
    std::vector<uint8_t> m_configurationString;
    bool m_hasString = false;
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
