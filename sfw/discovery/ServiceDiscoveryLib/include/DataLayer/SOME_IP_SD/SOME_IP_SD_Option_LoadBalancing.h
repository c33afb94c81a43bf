/*
 * Declares the option that carries two 16-bit numbers on top of the common option part, with a
 * constructor that takes both and stream operators that are friends, so they can reach the private
 * implementation pointer.
 */
#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_OPTION_LOADBALANCING_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_OPTION_LOADBALANCING_H

// How an instance weighs against others: priority and weight.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option.h"

#include <istream>
#include <ostream>

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Option_LoadBalancing_Pimpl;

class SOME_IP_SD_Option_LoadBalancing : public SOME_IP_SD_Option {
public:
    using Ptr = Poco::SharedPtr<SOME_IP_SD_Option_LoadBalancing>;

    SOME_IP_SD_Option_LoadBalancing();
    SOME_IP_SD_Option_LoadBalancing(uint16_t priority, uint16_t weight);

    uint16_t getPriority() const;
    uint16_t getWeight() const;

    friend std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Option_LoadBalancing& option);
    friend std::istream& operator>>(std::istream& in, SOME_IP_SD_Option_LoadBalancing& option);

private:
    // The base class deletes copying, so this class cannot be copied either, and no second handle
    // gets hold of this raw pointer that way.
    SOME_IP_SD_Option_LoadBalancing_Pimpl* m_thisImplementation;
};

std::ostream& operator<<(std::ostream& out, const SOME_IP_SD_Option_LoadBalancing& option);
std::istream& operator>>(std::istream& in, SOME_IP_SD_Option_LoadBalancing& option);

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
