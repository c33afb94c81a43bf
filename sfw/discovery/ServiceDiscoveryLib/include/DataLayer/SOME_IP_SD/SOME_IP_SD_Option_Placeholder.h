#ifndef SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_OPTION_PLACEHOLDER_H
#define SFW_DISCOVERY_DATALAYER_SOME_IP_SD_SOME_IP_SD_OPTION_PLACEHOLDER_H

// Stands for a received option of a type this codec does not know, so the
// options after it keep their indices. Never valid.

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option.h"

namespace Wexa {
namespace ServiceDiscovery {

class SOME_IP_SD_Option_Placeholder_Pimpl;

class SOME_IP_SD_Option_Placeholder : public SOME_IP_SD_Option {
public:
    using Ptr = Poco::SharedPtr<SOME_IP_SD_Option_Placeholder>;

    explicit SOME_IP_SD_Option_Placeholder(uint16_t length);

private:
    SOME_IP_SD_Option_Placeholder_Pimpl* m_thisImplementation;
};

}  // namespace ServiceDiscovery
}  // namespace Wexa

#endif
