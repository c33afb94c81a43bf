/*
 * Passes the build's identification texts to the base class when a ServiceRegistryVersionInfo is
 * constructed.
 */
#include "RegistryVersion.h"

// The build passes these in; a build without them still reports a record
// (numbers 0, the texts "unknown").
#ifndef SFW_REGISTRY_GIT_HASH
#define SFW_REGISTRY_GIT_HASH "unknown"
#endif
#ifndef SFW_REGISTRY_GIT_SHORT_HASH
#define SFW_REGISTRY_GIT_SHORT_HASH "unknown"
#endif
#ifndef SFW_REGISTRY_GIT_TAG
#define SFW_REGISTRY_GIT_TAG ""
#endif
#ifndef SFW_REGISTRY_GIT_BRANCH
#define SFW_REGISTRY_GIT_BRANCH ""
#endif
#ifndef SFW_REGISTRY_BUILD_PARAMETERS
#define SFW_REGISTRY_BUILD_PARAMETERS ""
#endif
#ifndef SFW_REGISTRY_PRODUCT
// The numbers are quoted text like the rest, so a build that sets one should keep the quotes.
#define SFW_REGISTRY_PRODUCT "0"
#endif
#ifndef SFW_REGISTRY_PLATFORM
#define SFW_REGISTRY_PLATFORM "0"
#endif
#ifndef SFW_REGISTRY_VARIANT
#define SFW_REGISTRY_VARIANT "0"
#endif
#ifndef SFW_REGISTRY_SERIAL
#define SFW_REGISTRY_SERIAL "0"
#endif

namespace Wexa {
namespace ServiceRegistry {

ServiceRegistryVersionInfo::ServiceRegistryVersionInfo()
{
    // The nine arguments are told apart by position alone, and a swapped pair would still compile.
    init(SFW_REGISTRY_GIT_HASH, SFW_REGISTRY_GIT_SHORT_HASH, SFW_REGISTRY_GIT_TAG, SFW_REGISTRY_GIT_BRANCH,
         SFW_REGISTRY_BUILD_PARAMETERS, SFW_REGISTRY_PRODUCT, SFW_REGISTRY_PLATFORM, SFW_REGISTRY_VARIANT,
         SFW_REGISTRY_SERIAL);
}

}  // namespace ServiceRegistry
}  // namespace Wexa
