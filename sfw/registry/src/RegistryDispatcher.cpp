#include "RegistryDispatcher.h"

// One dispatcher for the library's whole life: the host registers its
// callbacks once and they stay across every start and stop. The function-local
// static is initialised once even when first calls race.
Poco::SharedPtr<OEMInterface::OEMDispatcher> serviceRegistryServiceOEMDispatcher()
{
    static const Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher(new OEMInterface::OEMDispatcher());
    return dispatcher;
}
