#ifndef SFW_REGISTRY_REGISTRYDISPATCHER_H
#define SFW_REGISTRY_REGISTRYDISPATCHER_H

#include "OEMDispatcher.h"

#include <Poco/SharedPtr.h>

// The library's own host dispatcher, created on first use and kept until the
// library is unloaded; every call returns a new pointer to the same object.
Poco::SharedPtr<OEMInterface::OEMDispatcher> serviceRegistryServiceOEMDispatcher();

#endif
