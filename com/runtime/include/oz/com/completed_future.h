#pragma once

#include <utility>

#include "nx/com/future.h"

namespace oz::com {

// The result of an asynchronous start or stop that had nothing to wait for.
inline nx::com::Future<void> completed_future() { return nx::com::make_ready_future<void>(); }

// A future that already holds `value`.
template <typename T>
nx::com::Future<T> completed_future(T value)
{
    return nx::com::make_ready_future<T>(std::move(value));
}

} // namespace oz::com
