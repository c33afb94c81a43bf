#pragma once

// A python3 fake server of the client tests (test/fake_http.py and the
// scripts on it), started as a child on a free loopback port: the port it
// printed in "READY <port>" and its output read line by line.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"

namespace wexa::test {

class FakeServer {
public:
    FakeServer(const std::string& script, std::vector<std::string> arguments);

    bool Started() const { return m_port != 0; }
    std::uint16_t Port() const { return m_port; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::string Errors() const { return m_child->errors(); }

protected:
    // The output lines that start with `prefix`, in arrival order; with
    // `strip` without it.
    std::vector<std::string> Lines(const std::string& prefix, bool strip) const;
    // Waits (bounded) until `count` such lines were printed.
    std::vector<std::string> WaitForLines(const std::string& prefix, bool strip, std::size_t count) const;

private:
    std::unique_ptr<nx::testing::Child_process> m_child;
    std::uint16_t m_port = 0;
};

} // namespace wexa::test
