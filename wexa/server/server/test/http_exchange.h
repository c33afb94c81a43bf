#pragma once

// One HTTP exchange with a server on loopback for the server half's tests:
// a request written as given (Host and "Connection: close" added), its
// reply read with the bounded reads of the REST server's test client.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/test/raw_http.h"

namespace wexa::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Exchange {
    int status = 0;
    ara::rest::test::Raw_reply reply;

    std::string field(const std::string& name) const { return reply.field(name); }
    bool has(const std::string& name) const { return reply.fields.count(name) > 0; }
    // The body as JSON; null for a body that is none.
    nlohmann::json json() const { return nlohmann::json::parse(reply.body, nullptr, false); }
};

inline Exchange Http(std::uint16_t port, const std::string& method, const std::string& target,
                     const Fields& fields = {}, const std::string& body = "")
{
    ara::rest::test::Raw_http client("127.0.0.1", port);
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\n";
    for (const auto& [name, value] : fields) {
        request += name + ": " + value + "\r\n";
    }
    if (!body.empty()) {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    client.send(request + "\r\n" + body);
    Exchange exchange;
    exchange.reply = client.read_reply();
    exchange.status = exchange.reply.status();
    return exchange;
}

} // namespace wexa::test
