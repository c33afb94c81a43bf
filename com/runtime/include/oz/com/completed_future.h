#pragma once

#include "nx/com/future.h"

namespace oz::com {

// The result of an asynchronous start or stop that had nothing to wait for.
inline nx::com::Future<void> completed_future()
{
    nx::com::Promise<void> promise;
    promise.set_value();
    return promise.get_future();
}

} // namespace oz::com
