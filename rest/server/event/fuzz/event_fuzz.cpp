// libFuzzer target: bytes from a websocket client into the server's event
// machinery, through a real server on loopback and a fake application that
// accepts subscriptions under /ok (notifying at once) and refuses the rest
// with 404. The first byte picks the form: even, the rest is cut at 0xFF
// bytes into text messages, each sent as one masked frame, then a probe
// subscribe; odd, the rest goes as raw frame bytes. Whatever arrives, the
// server answers the probe or closes the websocket, within a bound.
// (Raw bytes may also leave it silent: a partial frame waits for more.)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/server.h"
#include "ara/rest/util/logger.h"

namespace {

using namespace ara::rest;

const char* const kProbe = R"({"event":"/ok/probe","type":"subscribe"})";

struct Application {
    Application()
    {
        util::Logger::OverrideLogLevel(ara::log::LogLevel::kOff);
        config::Configuration configuration("fuzz_events");
        configuration.SetEventLoopInterval(1);
        configuration.SetMaxClientSubscriptions(16);
        config::Binding binding("127.0.0.1");
        binding.SetDynamicPort(true);
        configuration.SetBindings(std::vector<config::Binding>{binding});
        config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
        server = std::make_unique<Server>("fuzz_events", [](const ServerRequest&, ServerReply& reply) {
            reply.Send(std::string("state"));
        });
        server->ObserveSubscriptions(
            [this](ServerEvent event) {
                if (event.GetUri().ToString(false).rfind("/ok", 0) != 0) {
                    event.SendError(404, "no such resource");
                    return;
                }
                std::lock_guard lock(mutex);
                if (kept.size() > 64) {
                    kept.clear();
                }
                kept.push_back(std::move(event));
            },
            [this](ServerEvent& event, SubscriptionState state) {
                if (event.GetUri().ToString(false).rfind("/ok", 0) == 0) {
                    event.SetSubscriptionState(state);
                    if (state == SubscriptionState::kSubscribed) {
                        event.Notify();
                    }
                }
            });
        port = config::ConfigurationManagerType<config::Configuration>::Instance()
                   .Get("fuzz_events")
                   .GetBindings()
                   .at(0)
                   .GetPort();
        running = server->Start(StartupPolicy::kDetached);
    }
    std::mutex mutex;
    std::vector<ServerEvent> kept;
    std::unique_ptr<Server> server;
    std::future<void> running;
    std::uint16_t port = 0;
};

std::string masked_text_frame(const std::string& text)
{
    std::string frame(1, static_cast<char>(0x81));
    if (text.size() < 126) {
        frame += static_cast<char>(0x80 | text.size());
    } else {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>((text.size() >> 8) & 0xFF);
        frame += static_cast<char>(text.size() & 0xFF);
    }
    frame += std::string(4, '\0');  // mask key 0: the payload as it is
    return frame + text;
}

// How long the server has for the upgrade's answer, and then for the
// probe's answer or its close: a bound for a machine under load, not a
// pace the server must keep.
constexpr auto kAnswerBound = std::chrono::seconds(10);

// Ends the run with what failed, the last errno and the time since the
// connection began, so that a round cut short on a busy machine tells a
// slow server from a silent one.
[[noreturn]] void fail(const char* what, int error, std::chrono::steady_clock::time_point began,
                       const std::string& received)
{
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "%s after %lld ms (errno %d: %s); received %zu bytes: %s\n", what,
                 static_cast<long long>(elapsed), error, std::strerror(error), received.size(), received.c_str());
    std::abort();
}

bool send_all(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Application application;
    if (size == 0 || size > 60000) {
        return 0;
    }
    const auto began = std::chrono::steady_clock::now();
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // Each read waits a second at most; the bounds below are the deadlines.
    timeval slice{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(application.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("no connection", errno, began, "");
    }
    send_all(client, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // A client sends nothing more before the server's 101 (RFC 6455 section 4.1).
    std::string head;
    const auto upgrade_deadline = began + kAnswerBound;
    while (head.find("\r\n\r\n") == std::string::npos) {
        char byte = 0;
        const ssize_t n = ::recv(client, &byte, 1, 0);
        if (n == 1) {
            head += byte;
            continue;
        }
        const int error = n == 0 ? 0 : errno;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) &&
            std::chrono::steady_clock::now() < upgrade_deadline) {
            continue;
        }
        fail(n == 0 ? "no 101, the server closed" : "no 101", error, began, head);
    }
    if (head.rfind("HTTP/1.1 101 ", 0) != 0) {
        fail("not a 101", 0, began, head);
    }
    const bool framed = (data[0] & 1) == 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (framed) {
        std::string frames;
        std::size_t at = 0;
        while (at <= rest.size()) {
            const auto end = rest.find('\xFF', at);
            frames += masked_text_frame(rest.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) {
                break;
            }
            at = end + 1;
        }
        send_all(client, frames + masked_text_frame(kProbe));
    } else {
        send_all(client, rest);
    }
    // The probe's answer, or the server's close, within the bound.
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + kAnswerBound;
    bool done = false;
    while (!done) {
        if (std::chrono::steady_clock::now() > deadline) {
            fail("neither the probe's answer nor a close", errno, began, received);
        }
        char block[65536];
        const ssize_t n = ::recv(client, block, sizeof block, 0);
        if (n > 0) {
            received.append(block, static_cast<std::size_t>(n));
            done = !framed || received.find("/ok/probe\",\"status\":\"ok\"") != std::string::npos ||
                   received.find("Subscription limit reached") != std::string::npos;
        } else if (errno == EINTR) {
            continue;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            done = true;
        } else if (!framed) {
            done = true;  // raw bytes: silence is an answer too
        }
    }
    ::close(client);
    return 0;
}
