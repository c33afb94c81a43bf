#pragma once

#include <memory>

#include "nx/com/future.h"
#include "nx/com/runtime/return_code.h"

namespace nx::com::runtime::detail {

// Completes `promise` with the outcome of a dispatcher's start: ok when the
// start went through, start_failed when it was refused or never ran. The
// program has no other way to learn that its instance was not registered.
inline void report_start(nx::com::Future<void> started, std::shared_ptr<nx::com::Promise<Return_code>> promise)
{
    started.then([promise = std::move(promise)](nx::com::Future<void>&& outcome) {
        try {
            outcome.get();
        } catch (...) {
            promise->set_value(Return_code::start_failed);
            return;
        }
        promise->set_value(Return_code::ok);
    });
}

} // namespace nx::com::runtime::detail
