// A library that a test loads with dlopen, twice under two names: each
// reaches the REST configuration store through its own code.
#include <cstdint>

#include "ara/rest/config/configuration_manager.h"

using Store = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>;

extern "C" {

const void* plugin_configuration_store()
{
    return &Store::Instance();
}

void plugin_add_configuration(const char* id, std::uint16_t port)
{
    ara::rest::config::Configuration configuration(id);
    configuration.SetBindings(std::vector<ara::rest::config::Binding>{ara::rest::config::Binding("127.0.0.1", port)});
    Store::Instance().Add(configuration);
}

// The port of the first binding of the stored configuration, -1 when the
// store has none of that id.
int plugin_configured_port(const char* id)
{
    try {
        return Store::Instance().Get(id).GetBindings().at(0).GetPort();
    } catch (...) {
        return -1;
    }
}

} // extern "C"
