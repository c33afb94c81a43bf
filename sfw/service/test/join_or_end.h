#pragma once

// For the tests whose threads meet inside the service's own calls: once
// such threads wait for each other there, nothing can end them.

#include "nx/testing/wait.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace sfw_service_test {

// Joins `threads` once `done` holds. When it never does, they wait for each
// other for good and nothing can end them: the test program ends with the
// failure rather than hanging.
inline void joinOrEnd(const std::function<bool()>& done, const std::vector<std::thread*>& threads, const char* what)
{
    if (!nx::testing::eventually(done)) {
        ADD_FAILURE() << what;
        std::fflush(nullptr);
        std::_Exit(1);
    }
    for (std::thread* thread : threads) {
        thread->join();
    }
}

} // namespace sfw_service_test
