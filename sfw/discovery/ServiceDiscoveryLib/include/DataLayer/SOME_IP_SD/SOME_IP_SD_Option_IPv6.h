#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_OPTION_IPV6_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_OPTION_IPV6_H

// An IPv6 endpoint, multicast or SD-endpoint option: address, transport
// protocol and port.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option.h"

#include <Poco/Net/IPAddress.h>

#include <istream>
#include <ostream>
#include <string>

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Option_IPv6_Pimpl;

class SOME_IP_SD_Option_IPv6 : public SOME_IP_SD_Option {
public:
    using Ptr = Poco::SharedPtr<SOME_IP_SD_Option_IPv6>;

    // An empty option of that type for the reader, invalid until read.
    explicit SOME_IP_SD_Option_IPv6(SOME_IP_SD_Types::OptionType::Type_t type);
    // 16 address bytes in network order.
    SOME_IP_SD_Option_IPv6(SOME_IP_SD_Types::OptionType::Type_t type, const uint8_t* address, uint16_t port,
        SOME_IP_SD_Types::OptionL4Protocol::L4Protocol_t protocol);
    // An address text of this family; another family is refused.
    SOME_IP_SD_Option_IPv6(SOME_IP_SD_Types::OptionType::Type_t type, const std::string& address, uint16_t port,
        SOME_IP_SD_Types::OptionL4Protocol::L4Protocol_t protocol);

    const Poco::Net::IPAddress& getIP() const;
    const uint8_t* getIP_asBytes() const;
    uint16_t getPort() const;
    SOME_IP_SD_Types::OptionL4Protocol::L4Protocol_t getL4Protocol() const;

    // The 16 address bytes in network order; empty (and logged) for an
    // address of another family.
    static std::string toByteStream(const Poco::Net::IPAddress& address);

    friend std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Option_IPv6& option);
    friend std::istream& operator>>(std::istream& in, SOME_IP_SD_Option_IPv6& option);

private:
    SOME_IP_SD_Option_IPv6_Pimpl* m_thisImplementation;
};

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Option_IPv6& option);
std::istream& operator>>(std::istream& in, SOME_IP_SD_Option_IPv6& option);

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
