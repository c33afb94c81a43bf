#pragma once

// The python3 resource server of fake_resource_server.py (HTTP and the
// REST event websocket on one loopback port), its request and websocket
// logs, and its control requests.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"

namespace ara::rest {
class Client;
}

namespace wexa::test {

class FakeResourceServer {
public:
    explicit FakeResourceServer(std::vector<std::string> arguments = {});
    ~FakeResourceServer();

    bool Started() const { return m_port != 0; }
    std::uint16_t Port() const { return m_port; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // "<METHOD> <path> inm=<...> body=<...>" per request of a client.
    std::vector<std::string> Requests() const;
    // Waits (bounded) until `count` requests were logged.
    std::vector<std::string> WaitForRequests(std::size_t count) const;
    // The JSON of every websocket message the server got.
    std::vector<std::string> WebsocketMessages() const;
    // POST /control/<what> with the JSON text; true on a 200.
    bool Control(const std::string& what, const std::string& json);
    std::string Errors() const { return m_child->errors(); }

private:
    std::unique_ptr<nx::testing::Child_process> m_child;
    std::uint16_t m_port = 0;
    std::shared_ptr<ara::rest::Client> m_control;
};

// "00000000-0000-4000-8000-<index, 12 digits>", the server's element ids.
std::string ElementId(int index);

} // namespace wexa::test
