#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_OPTION_CONFIGURATION_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_OPTION_CONFIGURATION_H

// Free key=value text beside an entry: length-prefixed items closed by a
// zero byte.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option.h"

#include <istream>
#include <ostream>
#include <string>

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Option_Configuration_Pimpl;

class SOME_IP_SD_Option_Configuration : public SOME_IP_SD_Option {
public:
    using Ptr = Poco::SharedPtr<SOME_IP_SD_Option_Configuration>;

    // Reading constructor: the length field as received.
    explicit SOME_IP_SD_Option_Configuration(uint16_t length);
    // A ready string of `length` bytes; the byte at `length` must be zero.
    SOME_IP_SD_Option_Configuration(const uint8_t* string, uint16_t length);
    explicit SOME_IP_SD_Option_Configuration(const ConfigurationPairs& pairs);

    const uint8_t* getConfigurationString() const;
    uint16_t getConfigurationStringLength() const;
    ConfigurationPairs getConfigurationPairs() const;
    void getAllValues(const std::string& key, ConfigurationValues& values) const;

    static void extractAllValues(const ConfigurationPairs& pairs, const std::string& key, ConfigurationValues& values);
    static ConfigurationPairs::const_iterator findFirstPair(
        const ConfigurationPairs& pairs, const std::string& key, const ConfigurationValues& accepted);

    friend std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Option_Configuration& option);
    friend std::istream& operator>>(std::istream& in, SOME_IP_SD_Option_Configuration& option);

private:
    // Length field = stored string length + 2, set once the string is stored.
    void setStoredLength() const;

    SOME_IP_SD_Option_Configuration_Pimpl* m_thisImplementation;
};

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Option_Configuration& option);
std::istream& operator>>(std::istream& in, SOME_IP_SD_Option_Configuration& option);

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
