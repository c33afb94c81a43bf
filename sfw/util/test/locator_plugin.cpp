// Built twice (sides a and b); each side registers or looks up the shared
// type through the process-wide locator.

#include "locator_plugin_type.h"
#include "sfw/util/ApplicationServices.h"

#include <typeinfo>

extern "C" __attribute__((visibility("default"))) bool sfw_plugin_register(int value)
{
    return ApplicationServices::registerService(Poco::SharedPtr<sfw_util_test::Shared_thing>(new sfw_util_test::Shared_thing(value)));
}

extern "C" __attribute__((visibility("default"))) int sfw_plugin_lookup()
{
    Poco::SharedPtr<sfw_util_test::Shared_thing> thing = ApplicationServices::getService<sfw_util_test::Shared_thing>();
    return thing.isNull() ? -1 : thing->value();
}

// The address of this side's own run-time type information.
extern "C" __attribute__((visibility("default"))) const void* sfw_plugin_type_info()
{
    return &typeid(sfw_util_test::Shared_thing);
}

extern "C" __attribute__((visibility("default"))) bool sfw_plugin_unregister()
{
    return ApplicationServices::unregisterService<sfw_util_test::Shared_thing>();
}
