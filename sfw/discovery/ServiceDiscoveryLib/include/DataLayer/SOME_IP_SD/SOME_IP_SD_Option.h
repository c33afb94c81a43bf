#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_OPTION_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_OPTION_H

// The common part of a discovery option (length, type, reserved byte): a
// handle that owns its implementation; the option kinds derive from it and
// are told apart by dynamic type test.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Types.h"

#include <Poco/SharedPtr.h>

#include <cstdint>
#include <string>

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Option_Pimpl;

class SOME_IP_SD_Option {
public:
    using Ptr = Poco::SharedPtr<SOME_IP_SD_Option>;

    virtual ~SOME_IP_SD_Option();
    SOME_IP_SD_Option(const SOME_IP_SD_Option&) = delete;
    SOME_IP_SD_Option& operator=(const SOME_IP_SD_Option&) = delete;

    bool isValid() const;
    SOME_IP_SD_Types::OptionType::Type_t getType() const;
    uint16_t getLength() const;
    // The bytes the option occupies in a message: length + 3.
    uint32_t getSize() const;
    std::string toString(unsigned int indent) const;

protected:
    explicit SOME_IP_SD_Option(SOME_IP_SD_Option_Pimpl* implementation);
    void setLength(uint16_t length) const;

    SOME_IP_SD_Option_Pimpl* m_implementation;
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
