#pragma once

// The python3 resource server of fake_resource_server.py (HTTP and the
// REST event websocket on one loopback port), its request and websocket
// logs, and its control requests.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "test/fake_server.h"

namespace ara::rest {
class Client;
}

namespace wexa::test {

class FakeResourceServer : public FakeServer {
public:
    explicit FakeResourceServer(std::vector<std::string> arguments = {});
    ~FakeResourceServer();

    // "<METHOD> <path> inm=<...> body=<...>" per request of a client.
    std::vector<std::string> Requests() const { return Lines("REQ ", true); }
    // Waits (bounded) until `count` requests were logged.
    std::vector<std::string> WaitForRequests(std::size_t count) const { return WaitForLines("REQ ", true, count); }
    // The JSON of every websocket message the server got.
    std::vector<std::string> WebsocketMessages() const { return Lines("WS ", true); }
    // "<count>" once a flood was written whole.
    std::vector<std::string> Flooded() const { return Lines("FLOODED ", true); }
    // POST /control/<what> with the JSON text; true on a 200.
    bool Control(const std::string& what, const std::string& json);

private:
    std::shared_ptr<ara::rest::Client> m_control;
};

// "00000000-0000-4000-8000-<index, 12 digits>", the server's element ids.
std::string ElementId(int index);

} // namespace wexa::test
