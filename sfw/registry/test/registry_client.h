#pragma once

// curl as the registry's HTTP client, from a chosen local port range so
// that the host can tell clients apart; and a client of the test's own
// thread, for requests that must be in flight at once.

#include "registry_rig.h"

#include "nx/testing/child_process.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sfw_registry_test {

struct Reply {
    bool ran = false;
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const
    {
        const auto found = headers.find(Poco::toLower(name));
        return found == headers.end() ? std::string() : found->second;
    }
};

inline Reply parseReply(const std::string& raw)
{
    Reply reply;
    const std::size_t end = raw.find("\r\n\r\n");
    const std::string head = raw.substr(0, end);
    reply.body = end == std::string::npos ? std::string() : raw.substr(end + 4);
    std::size_t start = 0;
    bool first = true;
    while (start < head.size()) {
        const std::size_t eol = head.find("\r\n", start);
        const std::string line = head.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
        start = eol == std::string::npos ? head.size() : eol + 2;
        if (first) {
            const std::size_t blank = line.find(' ');
            reply.status = blank == std::string::npos ? 0 : std::atoi(line.c_str() + blank + 1);
            first = false;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            reply.headers[Poco::toLower(line.substr(0, colon))] = Poco::trim(line.substr(colon + 1));
        }
    }
    return reply;
}

// One request to http://[::1]:<port><target>; `body` is sent as JSON
// (also when empty); `from` picks the client's port range.
inline Reply request(const std::string& method, const std::string& target,
                     const std::optional<std::string>& body = std::nullopt, std::optional<Client> from = std::nullopt,
                     const std::vector<std::string>& extra = {}, Poco::UInt16 port = 80)
{
    Reply reply;
    const std::string curl = nx::testing::find_program("curl");
    if (curl.empty()) {
        return reply;
    }
    // In the network namespace of the calling thread (a test thread that
    // entered the registry's): the test kit starts children from a thread
    // of its own, which stays in the program's namespace.
    const std::string nsenter = nx::testing::find_program("nsenter");
    if (nsenter.empty()) {
        return reply;
    }
    std::vector<std::string> command{nsenter,
                                     "--net=/proc/" + std::to_string(::getpid()) + "/task/" +
                                         std::to_string(::gettid()) + "/ns/net",
                                     curl, "-s", "-i", "-g", "--max-time", "20", "-H", "Expect:"};
    if (method == "HEAD") {
        command.push_back("-I");
    } else {
        command.insert(command.end(), {"-X", method});
    }
    if (body) {
        command.insert(command.end(), {"-H", "Content-Type: application/json", "--data-binary", *body});
    }
    if (from) {
        command.insert(command.end(),
                       {"--local-port", std::to_string(from->first) + "-" + std::to_string(from->last)});
    }
    command.insert(command.end(), extra.begin(), extra.end());
    command.push_back("http://[::1]:" + std::to_string(port) + target);
    nx::testing::Child_process child(command);
    reply.ran = child.started() && child.wait_for_exit();
    if (reply.ran) {
        reply = parseReply(child.output());
        reply.ran = true;
    }
    return reply;
}

// The same request on the calling thread, from the local port `from` (a
// port of a range the host identifies) on a connection that the server
// closes after its answer, so that the port is free again at once.
inline Reply requestOnThisThread(uint16_t from, const std::string& method, const std::string& target,
                                 const std::optional<std::string>& body = std::nullopt)
{
    Reply reply;
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n";
    if (body) {
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) + "\r\n";
    }
    text += "\r\n" + body.value_or("");
    try {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv6);
        socket.impl()->bind(Poco::Net::SocketAddress("::1", from), true);
        socket.connect(Poco::Net::SocketAddress("::1", 80), Poco::Timespan(20, 0));
        socket.setReceiveTimeout(Poco::Timespan(20, 0));
        for (std::size_t sent = 0; sent < text.size();) {
            sent += static_cast<std::size_t>(
                socket.sendBytes(text.data() + sent, static_cast<int>(text.size() - sent)));
        }
        std::string raw;
        char buffer[4096];
        for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
            raw.append(buffer, static_cast<std::size_t>(n));
        }
        reply = parseReply(raw);
        reply.ran = true;
    } catch (const Poco::Exception& e) {
        reply.body = e.displayText();
    }
    return reply;
}

}  // namespace sfw_registry_test
