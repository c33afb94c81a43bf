// Daemon mode needs the RPC layer, the registry client and the inter-process
// path, which this build of libcomrt does not contain. A root in daemon mode
// is refused at start with a clear error instead of failing later.

#include <string>

#include "component_impl.h"
#include "oz/com/exceptions.h"
#include "oz/com/registry/component.h"

namespace oz::com::runtime {

namespace {

[[noreturn]] void throw_daemon_mode_unavailable(const char* operation, const char* missing)
{
    throw oz::com::Illegal_state_exception(std::string(operation) +
                                           ": daemon mode is not available in this build (no " + missing +
                                           "); use stub mode");
}

} // namespace

Proxy_component_factory default_proxy_component_factory()
{
    return [](oz::com::service::net::Endpoint, std::shared_ptr<oz::com::service::rpc::Connection_factory>,
              std::shared_ptr<oz::com::service::logging::Logger>) -> std::unique_ptr<oz::com::registry::Component> {
        throw_daemon_mode_unavailable("Component_impl: default registry client factory", "registry client");
    };
}

std::unique_ptr<oz::com::registry::Component> Component_impl::create_daemon_registry_component()
{
    throw_daemon_mode_unavailable("Component_impl::start", "RPC layer, registry client or inter-process path");
}

void Component_impl::post_daemon_start(std::shared_ptr<nx::com::Promise<void>> /*start_promise*/,
                                       std::shared_ptr<oz::com::Task_executor> /*executor*/)
{
    throw_daemon_mode_unavailable("Component_impl::start", "inter-process path");
}

} // namespace oz::com::runtime
