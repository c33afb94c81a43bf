#pragma once

#include <memory>

#include "oz/com/registry/component.h"

namespace oz::com::registry {

// Stateless, so it may be started, stopped and asked for its registry in any
// order and any number of times.
class Stub_component_impl final : public Component {
public:
    // The inter-process path is not needed without a daemon; it is dropped
    // unstarted.
    nx::com::Future<void> start(std::unique_ptr<oz::com::bridge::ipc::Component> ipc) override;
    nx::com::Future<void> stop() override;
    // A new stub registry on every call.
    std::shared_ptr<Registry> get_registry() const override;
};

} // namespace oz::com::registry
