// The websocket limit per client process of a started server: the value
// its instance configures, else the server's own setting (one by default),
// for a server made by host and port and for one made from an instance
// file, at every start; a limit used by one run never sticks to the
// instance for the next run or the next server of the same instance.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "wexa/server.h"

namespace wexa_websocket_limit_test {

using wexa::Server;

// One websocket of this process to the server on loopback, each read
// bounded.
class Websocket {
public:
    explicit Websocket(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval bound{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("no connection to the server");
        }
        Write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        std::size_t end;
        while ((end = m_input.find("\r\n\r\n")) == std::string::npos) {
            if (!ReadMore()) {
                throw std::runtime_error("no upgrade answer");
            }
        }
        if (m_input.rfind("HTTP/1.1 101", 0) != 0) {
            throw std::runtime_error("upgrade refused: " + m_input.substr(0, end));
        }
        m_input.erase(0, end + 4);
    }
    ~Websocket() { ::close(m_fd); }
    Websocket(const Websocket&) = delete;
    Websocket& operator=(const Websocket&) = delete;

    // A subscription to a path nobody serves and the server's first text
    // message after it: the subscription's refusal for a websocket the
    // server took, the limit's error for one it did not. Nothing when the
    // server sent none within the bound.
    std::optional<std::string> FirstAnswer()
    {
        const std::string subscribe = R"({"event":"/none","type":"subscribe"})";
        std::string frame{static_cast<char>(0x81), static_cast<char>(0x80 | subscribe.size())};
        Write(frame + std::string(4, '\0') + subscribe);
        for (;;) {
            if (m_input.size() >= 2 && m_input.size() >= 2 + static_cast<std::size_t>(m_input[1] & 0x7F)) {
                const auto length = static_cast<std::size_t>(m_input[1] & 0x7F);
                const bool text = (m_input[0] & 0x0F) == 0x1;
                std::string payload = m_input.substr(2, length);
                m_input.erase(0, 2 + length);
                if (text) {
                    return payload;
                }
                continue;
            }
            if (!ReadMore()) {
                return std::nullopt;
            }
        }
    }

private:
    void Write(const std::string& bytes)
    {
        if (::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("write to the server failed");
        }
    }
    bool ReadMore()
    {
        char chunk[1024];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        m_input.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_input;
};

// Opens websockets one after another, each kept open, until the server
// refuses one with the limit's error; how many it took before (at most
// `most`, then one more is tried).
std::size_t TakenWebsockets(std::uint16_t port, std::size_t most)
{
    std::vector<std::unique_ptr<Websocket>> open;
    for (std::size_t n = 0; n <= most; ++n) {
        open.push_back(std::make_unique<Websocket>(port));
        const auto answer = open.back()->FirstAnswer();
        if (!answer) {
            ADD_FAILURE() << "websocket " << n + 1 << " got no answer";
            return n;
        }
        if (answer->find("Subscription uri invalid") != std::string::npos) {
            continue;
        }
        EXPECT_NE(answer->find(R"("code":409)"), std::string::npos) << *answer;
        EXPECT_NE(answer->find(Server::kDefaultWebsocketLimitErrorMessage), std::string::npos) << *answer;
        return n;
    }
    return most + 1;
}

void StartAndWait(Server& server)
{
    server.Start(false);
    ASSERT_TRUE(nx::testing::eventually([&] { return server.IsRunning(); }));
}

struct LimitRun {
    std::optional<std::uint64_t> setting; // SetWebsocketConnectionLimit before the start
    bool new_server; // a new server of the same instance for this run
    std::size_t taken; // websockets of this process the run takes
};

struct Kind {
    const char* name;
    const char* file_limit; // "ws_connection_limit" of the instance file, nullptr: a server by host and port
    std::vector<LimitRun> runs;
};

TEST(ServerWebsocketLimit, TheInstancesValueElseTheServersOwnAtEveryStart)
{
    const std::vector<Kind> kinds = {
        {"host and port",
         nullptr,
         {{std::nullopt, true, 1}, {3, false, 3}, {2, false, 2}, {std::nullopt, true, 1}, {4, true, 4}}},
        {"instance file without a limit",
         "",
         {{std::nullopt, true, 1}, {3, false, 3}, {2, true, 2}, {std::nullopt, true, 1}}},
        {"instance file with a limit of 2", R"("ws_connection_limit":2,)", {{std::nullopt, true, 2}, {4, false, 2}}},
    };
    nx::testing::Temp_dir folder("wexa_ws_limit_");
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::string file;
        if (kind.file_limit != nullptr) {
            file = folder.write("instance.json",
                                std::string(R"([{"id":"wexa_ws_limit","event_loop_interval":10,)") + kind.file_limit +
                                    R"("bindings":[{"host":"127.0.0.1","use_dynamic_port":true,)"
                                    R"("dynamic_port_min":40000,"dynamic_port_max":60000}]}])");
        }
        std::shared_ptr<Server> server;
        for (std::size_t n = 0; n < kind.runs.size(); ++n) {
            const LimitRun& run = kind.runs[n];
            SCOPED_TRACE("run " + std::to_string(n + 1));
            if (run.new_server || !server) {
                server.reset();
                server = file.empty() ? Server::Make("127.0.0.1", 0) : Server::Make("wexa_ws_limit", file);
            }
            if (run.setting) {
                server->SetWebsocketConnectionLimit(*run.setting);
            }
            StartAndWait(*server);
            EXPECT_EQ(TakenWebsockets(server->GetPort(), 5), run.taken);
            server->Stop(true);
        }
    }
}

// A client of one websocket per process that closes its websocket cleanly
// and reconnects at once gets the new one: the place is free from the
// close on. The registry admits at most one pass in an interval of a
// second, so the close and the reconnect meet within one pass.
TEST(ServerWebsocketLimit, AWebsocketClosedCleanlyFreesItsPlaceForTheReconnect)
{
    if (!nx::testing::exists("/usr/bin/python3")) {
        NX_SKIP_MISSING("python3 is not installed at /usr/bin/python3");
    }
    nx::testing::Temp_dir folder("wexa_ws_reconnect_");
    const std::string file =
        folder.write("instance.json", R"([{"id":"wexa_ws_reconnect","event_loop_interval":1000,)"
                                      R"("bindings":[{"host":"127.0.0.1","use_dynamic_port":true,)"
                                      R"("dynamic_port_min":40000,"dynamic_port_max":60000}]}])");
    auto server = Server::Make("wexa_ws_reconnect", file);
    StartAndWait(*server);
    constexpr int kWebsockets = 3;
    nx::testing::Child_process peer(
        {"/usr/bin/python3", NX_WEXA_RECONNECT_PEER, std::to_string(server->GetPort()), std::to_string(kWebsockets)});
    EXPECT_TRUE(peer.wait_for_exit(std::chrono::seconds(60)));
    EXPECT_TRUE(peer.exited_with(0)) << peer.errors();
    std::istringstream lines(peer.output());
    std::string line;
    int taken = 0;
    while (std::getline(lines, line)) {
        EXPECT_NE(line.find("Subscription uri invalid"), std::string::npos) << "websocket " << taken + 1 << ": " << line;
        ++taken;
    }
    EXPECT_EQ(taken, kWebsockets) << peer.output();
    server->Stop(true);
}

} // namespace wexa_websocket_limit_test
