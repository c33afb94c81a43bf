#pragma once

#include <utility>

#include "nx/com/future.h"

namespace oz::com {

// The result of an asynchronous start or stop that had nothing to wait for.
inline nx::com::Future<void> completed_future()
{
    nx::com::Promise<void> promise;
    promise.set_value();
    return promise.get_future();
}

// A future that already holds `value`.
template <typename T>
nx::com::Future<T> completed_future(T value)
{
    nx::com::Promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future();
}

} // namespace oz::com
