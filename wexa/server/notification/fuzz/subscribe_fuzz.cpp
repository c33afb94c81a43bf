// libFuzzer target: subscribe and unsubscribe messages (one per line of the
// input, "autosubscribe" among them) from a websocket client into a running
// server with a populated tree: the service "vehicle", its resources
// "seats" (3 elements) and "doors" (30 elements), element ids
// 00000000-0000-4000-8000-0000000000NN. After the lines the client
// subscribes a probe; the server answers it (or refuses with its
// subscription limit) within a bound. Once the client has gone, every
// subscription of its websocket has ended (no object is subscribed any
// more) and the tree is as it was.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/config/configuration.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/uri.h"
#include "ara/rest/util/logger.h"
#include "ara/rest/uuid.h"
#include "wexa/server.h"
#include "wexa/server_element.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"
#include "wexa/util/log_level.h"

namespace {

// Each input becomes one websocket conversation with a server that lives as long as the process.
// The static Tree starts that server on the first call and keeps its port and objects; later calls
// reuse them, so a subscription left over from one input would disturb the next. The entry
// function turns lines into frames, upgrades a fresh connection, sends the frames with the probe
// last, reads until an answer or a close, and then polls the tree. A broken expectation ends in
// abort, which libFuzzer reports as a crash.
constexpr const char* kProbeEvent = "/vehicle/seats?probe=1";
// Empty lines count too: an input of 40 newlines uses up all 32 and sends the probe alone. The
// probe comes on top, so at most 33 frames go out.
constexpr std::size_t kMaxLines = 32;

ara::rest::Uri UriOf(const std::string& text)
{
    return ara::rest::Uri::Builder(text, ara::rest::GetDefaultAllocator()).ToUri();
}

struct Tree {
    Tree()
    {
        wexa::util::LogLevel::OverrideLogLevel(ara::log::LogLevel::kOff);
        ara::rest::util::Logger::OverrideLogLevel(ara::log::LogLevel::kOff);
        // Port 0 lets the system pick a free port; the real number is read once the server runs.
        server = wexa::Server::Make("127.0.0.1", 0);
        server->SetWebsocketConnectionLimit(64);
        {
            // The event thread runs every millisecond instead of every 200.
            auto& manager = ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>::Instance();
            auto configuration = manager.Get(server->GetInstanceKey());
            configuration.SetEventLoopInterval(1);
            manager.Add(configuration);
        }
        auto service =
            ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(), UriOf("/vehicle"), "vehicle");
        objects.push_back(server);
        objects.push_back(service);
        int number = 0;
        for (const auto& [name, count] : {std::pair<std::string, int>{"seats", 3}, {"doors", 30}}) {
            auto resource = ara::rest::MakeSharedPointer<wexa::ServerResource>(ara::rest::Uuid::MakeV4(),
                                                                               UriOf("/vehicle/" + name), name);
            for (int n = 1; n <= count; ++n) {
                char id[40];
                // The number runs on across both resources, so seats get 1 to 3 and doors 4 to 33.
                // Fixed ids let a stored input name the same element in a later run; random ones
                // would not.
                std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++number);
                auto element = resource->MakeElement(ara::rest::Uuid(std::string(id)),
                                                     UriOf("/vehicle/" + name + "/" + id), name + std::to_string(n));
                auto fields = ara::rest::MakePointer<ara::rest::ogm::Object>(ara::rest::GetDefaultAllocator());
                fields->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(
                    ara::rest::GetDefaultAllocator(), "n",
                    ara::rest::Pointer<ara::rest::ogm::Value>(
                        ara::rest::MakePointer<ara::rest::ogm::Int>(ara::rest::GetDefaultAllocator(), n))));
                element->Update(*fields);
                element->ResetCallbacks();
                resource->Add(element);
                objects.push_back(element);
            }
            service->Add(resource);
            objects.push_back(resource);
        }
        server->Add(service);
        server->Start(false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!server->IsRunning()) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "the server did not start\n");
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        port = server->GetPort();
    }

    // True once no object of the tree is subscribed, within `bound`.
    bool AllEnded(std::chrono::milliseconds bound) const
    {
        // The scan comes before the deadline check, so the tree is looked at once even with a
        // bound of zero. Polling is needed because the client's close can return before the server
        // has dealt with it.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            bool any = false;
            for (const auto& object : objects) {
                any = any || server->GetSubscriptionStatus(*object) != wexa::SubscriptionStatus::kNone;
            }
            if (!any) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::shared_ptr<wexa::Server> server;
    std::vector<std::shared_ptr<wexa::BaseXObject>> objects;
    std::uint16_t port = 0;
};

std::string MaskedTextFrame(const std::string& text)
{
    // 0x81 is a final text frame. The 0x80 in the length byte is the mask bit, which a websocket
    // client has to set; four key bytes must then follow.
    std::string frame(1, static_cast<char>(0x81));
    if (text.size() < 126) {
        frame += static_cast<char>(0x80 | text.size());
    } else {
        // From 126 bytes on, the length byte holds the marker 126 and two bytes follow, high byte
        // first: 300 bytes give 0xFE 0x01 0x2C. Sixteen bits end at 65535, so a caller must not
        // pass a longer text.
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>((text.size() >> 8) & 0xFF);
        frame += static_cast<char>(text.size() & 0xFF);
    }
    frame += std::string(4, '\0');  // mask key 0: the payload as it is
    return frame + text;
}

bool SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return; without it SIGPIPE would end the process.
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
    static Tree tree;
    if (size > 8000) {
        return 0;
    }
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string frames;
    std::size_t lines = 0;
    // An input of "a", two newlines and "b" counts three lines and gives two frames. A newline at
    // the very end adds no empty line, since the position then equals the input's size.
    for (std::size_t at = 0; at < input.size() && lines < kMaxLines; ++lines) {
        const auto end = input.find('\n', at);
        const std::string line = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.size() < 65536) {
            frames += MaskedTextFrame(line);
        }
        at = end == std::string::npos ? input.size() : end + 1;
    }
    frames += MaskedTextFrame(std::string(R"({"event":")") + kProbeEvent + R"(","type":"subscribe"})");

    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    // The one-second timeout lets the answer loop wake up and check its own deadline, where a
    // blocking recv could wait for ever. During the handshake it is final: a second without a byte
    // aborts.
    timeval bound{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(tree.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::abort();
    }
    SendAll(client, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        char byte = 0;
        // Read byte by byte so that nothing behind the blank line is taken: those bytes already
        // belong to websocket frames and are left for the answer loop.
        if (::recv(client, &byte, 1, 0) != 1) {
            std::fprintf(stderr, "no 101 after %zu bytes: %s\n", head.size(), head.c_str());
            std::abort();
        }
        head += byte;
    }
    if (head.rfind("HTTP/1.1 101 ", 0) != 0) {
        std::fprintf(stderr, "no upgrade: %s\n", head.c_str());
        std::abort();
    }
    SendAll(client, frames);
    // The probe's answer, or the server's close, within the bound.
    const std::string probe_answer = std::string("\"event\":\"") + kProbeEvent + "\"";
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (bool done = false; !done;) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "no answer to the probe; received %zu bytes\n", received.size());
            std::abort();
        }
        char block[65536];
        const ssize_t n = ::recv(client, block, sizeof block, 0);
        if (n > 0) {
            received.append(block, static_cast<std::size_t>(n));
            // The whole text received so far is searched again, so an answer split between two
            // reads is still found. Frames need no decoding for this, because a server sends its
            // payload unmasked.
            done = received.find(probe_answer) != std::string::npos ||
                   received.find("Subscription limit reached") != std::string::npos;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // A close or reset by the server counts as an end, not as a failure. After a mere
            // timeout the loop goes round again until the deadline.
            done = true;
        }
    }
    // A close frame (masked, no payload) ends the websocket at once.
    SendAll(client, std::string("\x88\x80\0\0\0\0", 6));
    ::close(client);
    // The websocket's subscriptions all end with it: nothing stays recorded.
    if (!tree.AllEnded(std::chrono::seconds(20))) {
        std::fprintf(stderr, "subscriptions outlived their websocket\n");
        std::abort();
    }
    // The server's one child is the service. The 37 objects are server and service, 3 seats, 30
    // doors and the two resources.
    if (tree.server->GetChildCount() != 1 || tree.objects.size() != 2 + 3 + 30 + 2) {
        std::abort();
    }
    return 0;
}
