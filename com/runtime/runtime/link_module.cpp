// A plug-in that does not link libcomrt: every runtime symbol it uses must be
// resolved against the program that loads it, as the diagnostic plug-in that
// borrows its host's runtime does.
#include <string>

#include "nx/com/runtime/instance_id.h"
#include "oz/com/runtime/generator_version.h"
#include "oz/com/service/net/endpoint.h"

extern "C" const char* link_module_generator_version() { return oz::com::runtime::generator_version; }

extern "C" const char* link_module_any_instance() { return nx::com::runtime::Instance_id::any; }

extern "C" bool link_module_endpoint_round_trip(const char* text, char* out, unsigned long size)
{
    const std::string printed = oz::com::service::net::Endpoint::from_string(text).to_string();
    if (printed.size() + 1 > size) {
        return false;
    }
    printed.copy(out, printed.size());
    out[printed.size()] = '\0';
    return true;
}
