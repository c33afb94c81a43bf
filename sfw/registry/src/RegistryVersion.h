#ifndef SFW_REGISTRY_REGISTRYVERSION_H
#define SFW_REGISTRY_REGISTRYVERSION_H

#include "sfw/util/Versions.h"

namespace Wexa {
namespace ServiceRegistry {

// The library's build identification, as the build configured it.
class ServiceRegistryVersionInfo : public Wexa::VersionInfo {
public:
    ServiceRegistryVersionInfo();
};

}  // namespace ServiceRegistry
}  // namespace Wexa

#endif
