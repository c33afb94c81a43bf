#pragma once

#include <memory>

#include "nx/com/future.h"

namespace nx::com::runtime::detail {

// Stops the dispatcher a connector holds in `member` and forgets it once the
// stop has completed. The connector is held weakly: one that its owner lets go
// before the stop completes must not be written to afterwards.
template <typename Connector, typename Dispatcher>
nx::com::Future<void> stop_dispatcher(Connector& connector, std::shared_ptr<Dispatcher> Connector::*member)
{
    auto promise = std::make_shared<nx::com::Promise<void>>();
    auto result = promise->get_future();
    const auto& dispatcher = connector.*member;
    if (!dispatcher) {
        promise->set_value();
        return result;
    }
    dispatcher->stop().then([weak_connector = connector.weak_from_this(), member, promise](nx::com::Future<void>&&) {
        if (auto self = weak_connector.lock()) {
            ((*self).*member).reset();
        }
        promise->set_value();
    });
    return result;
}

} // namespace nx::com::runtime::detail
