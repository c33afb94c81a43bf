#pragma once

// The python3 fake registry and services of service/test/fake_site.py on a
// free loopback port; its request log read line by line.

#include <cstddef>
#include <string>
#include <vector>

#include "test/fake_server.h"

namespace wexa::test {

class FakeSite : public FakeServer {
public:
    explicit FakeSite(std::vector<std::string> arguments = {});

    // "GET <path> inm=<If-None-Match or ->", in arrival order.
    std::vector<std::string> Requests() const { return Lines("GET ", false); }
    // Waits (bounded) until `count` requests were logged.
    std::vector<std::string> WaitForRequests(std::size_t count) const { return WaitForLines("GET ", false, count); }
    // Changes the first service's resource list (count and name prefix).
    void Control(const std::string& query) const;
};

} // namespace wexa::test
