#pragma once

// The python3 fake registry and services of service/test/fake_site.py on a
// free loopback port; its request log read line by line.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"

namespace wexa::test {

class FakeSite {
public:
    explicit FakeSite(std::vector<std::string> arguments = {});

    bool Started() const { return m_port != 0; }
    std::uint16_t Port() const { return m_port; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // "GET <path> inm=<If-None-Match or ->", in arrival order.
    std::vector<std::string> Requests() const;
    // Waits (bounded) until `count` requests were logged.
    std::vector<std::string> WaitForRequests(std::size_t count) const;
    // Changes the first service's resource list (count and name prefix).
    void Control(const std::string& query) const;

private:
    std::unique_ptr<nx::testing::Child_process> m_child;
    std::uint16_t m_port = 0;
};

} // namespace wexa::test
