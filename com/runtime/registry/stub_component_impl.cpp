/*
 * Completes start and stop at once and hands out stub registries, so callers can use the component
 * interface without waiting for anything.
 */
#include "stub_component_impl.h"

#include "oz/com/completed_future.h"
#include "oz/com/registry/stub_component.h"
#include "stub_server.h"

namespace oz::com::registry {

nx::com::Future<void> Stub_component_impl::start(std::unique_ptr<oz::com::bridge::ipc::Component> /*ipc*/)
{
    return oz::com::completed_future();
}

nx::com::Future<void> Stub_component_impl::stop() { return oz::com::completed_future(); }

// The component keeps no reference, so the caller alone decides how long the registry lives.
std::shared_ptr<Registry> Stub_component_impl::get_registry() const { return std::make_shared<Stub_server>(); }

std::unique_ptr<Component> create_stub_component() { return std::make_unique<Stub_component_impl>(); }

} // namespace oz::com::registry
