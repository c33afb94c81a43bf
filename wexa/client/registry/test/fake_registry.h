#pragma once

// The python3 fake service registry of test/fake_registry.py, started on a
// free loopback port; its request log read line by line.

#include <cstddef>
#include <string>
#include <vector>

#include "test/fake_server.h"

namespace wexa::test {

class FakeRegistry : public FakeServer {
public:
    explicit FakeRegistry(std::vector<std::string> arguments = {});

    // The request lines so far ("GET <path> inm=<...> accept=<...>").
    std::vector<std::string> Requests() const { return Lines("GET ", false); }
    // Waits (bounded) until `count` requests were logged.
    std::vector<std::string> WaitForRequests(std::size_t count) const { return WaitForLines("GET ", false, count); }
    // Per request so far, its Authorization field or "-".
    std::vector<std::string> Credentials() const { return Lines("AUTH ", true); }
};

} // namespace wexa::test
