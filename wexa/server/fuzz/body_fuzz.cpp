// libFuzzer target over the bodies of creations and updates: the input's
// first byte picks the request (POST or PUT to the resource, PUT to a fresh
// id below it, POST to an element, POST with a query), the rest is the JSON
// body, sent over loopback to a running server whose resource allows every
// change. Every answer is one of the documented ones with a JSON body;
// a creation (201) adds exactly one element at its absolute Location,
// anything else adds none; no body ever changes an element's "id" or "uri".

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "ara/rest/allocator.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "server/test/raw_http.h"
#include "wexa/server.h"
#include "wexa/server_element.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"

namespace {

constexpr std::size_t kKeptElements = 8;
constexpr std::size_t kMostElements = 64;

[[noreturn]] void Fail(const std::string& what, const std::string& detail)
{
    std::fprintf(stderr, "body_fuzz: %s: %s\n", what.c_str(), detail.c_str());
    std::abort();
}

ara::rest::Uri MakeUri(const std::string& text)
{
    return ara::rest::Uri::Builder(text, ara::rest::GetDefaultAllocator()).ToUri();
}

bool Allow(std::shared_ptr<wexa::BaseXObject>, const ara::rest::ogm::Object&, wexa::ServerReply&)
{
    return true;
}

// Its elements follow the resource, which allows every change.
class OpenResource : public wexa::ServerResource {
public:
    using wexa::ServerResource::ServerResource;
    std::shared_ptr<wexa::ServerElement> MakeElement(const ara::rest::Uuid& id, const ara::rest::Uri& uri,
                                                     std::string name) override
    {
        auto element = wexa::ServerResource::MakeElement(id, uri, std::move(name));
        element->ResetCallbacks();
        return element;
    }
};

struct Tree {
    std::shared_ptr<wexa::Server> server;
    std::shared_ptr<OpenResource> doors;
    std::set<std::string> kept;
    std::uint16_t port = 0;
};

Tree& Served()
{
    static Tree* tree = [] {
        auto* made = new Tree;
        made->server = wexa::Server::Make("127.0.0.1", 0);
        auto service = ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(),
                                                                         MakeUri("/vehicle"), "vehicle");
        made->doors =
            ara::rest::MakeSharedPointer<OpenResource>(ara::rest::Uuid::MakeV4(), MakeUri("/vehicle/doors"), "doors");
        made->doors->SetPreAddCallback(Allow);
        made->doors->SetPreUpdateCallback(Allow);
        for (std::size_t i = 0; i < kKeptElements; ++i) {
            const auto id = ara::rest::Uuid::MakeV4();
            auto door = made->doors->MakeElement(id, MakeUri("/vehicle/doors/" + id.ToString()),
                                                 "door-" + std::to_string(i));
            made->doors->Add(door);
            made->kept.insert(id.ToString());
        }
        service->Add(made->doors);
        made->server->Add(service);
        made->server->Start(false);
        for (int i = 0; i < 5000 && !made->server->IsRunning(); ++i) {
            struct timespec pause {0, 1000000};
            nanosleep(&pause, nullptr);
        }
        if (!made->server->IsRunning()) {
            Fail("start", "the server did not run within 5 s");
        }
        made->port = made->server->GetPort();
        // Registered after the libraries' statics were made, so it runs before
        // they go: a server thread left running would use them destroyed.
        std::atexit([] { Served().server->Stop(true); });
        return made;
    }();
    return *tree;
}

ara::rest::test::Raw_reply Send(const Tree& tree, const std::string& method, const std::string& target,
                                const std::string& body)
{
    ara::rest::test::Raw_http http("127.0.0.1", tree.port);
    http.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(tree.port) +
              "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
    return http.read_reply();
}

// Every element keeps the identity the resource gave it.
void CheckIdentities(Tree& tree)
{
    for (const auto& element : tree.doors->GetChildren()) {
        const auto object = nlohmann::json::parse(element->ToString());
        const auto id = element->GetUuid().ToString();
        if (object.value("id", "") != id || object.value("uri", "") != "/vehicle/doors/" + id) {
            Fail("identity changed", object.dump());
        }
    }
}

// Back to the kept elements, so the list stays small.
void Trim(Tree& tree)
{
    if (tree.doors->GetChildCount() <= kMostElements) {
        return;
    }
    for (const auto& element : tree.doors->GetChildren()) {
        if (tree.kept.count(element->GetUuid().ToString()) == 0) {
            tree.doors->Remove(element->GetUuid());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    Tree& tree = Served();
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto first = tree.doors->GetChildren().at(0);
    std::string method = "POST";
    std::string target = "/vehicle/doors";
    switch (data[0] % 5) {
    case 0:
        break;
    case 1:
        method = "PUT";
        target += "/" + ara::rest::Uuid::MakeV4().ToString();
        break;
    case 2:
        method = "PUT";
        break;
    case 3:
        target += "/" + first->GetUuid().ToString();
        break;
    default:
        target += "?name=door-1%,door-2";
        break;
    }
    const auto before = tree.doors->GetChildCount();
    const auto reply = Send(tree, method, target, body);
    const int status = reply.status();
    switch (status) {
    case 200:
    case 201:
    case 400:
    case 404:
    case 413:
    case 415:
        break;
    default:
        Fail("status " + std::to_string(status), method + " " + target + " " + reply.body);
    }
    if (!reply.body.empty() && !nlohmann::json::accept(reply.body)) {
        Fail("answer is no JSON", reply.body);
    }
    const auto after = tree.doors->GetChildCount();
    if (status == 201) {
        const auto location = reply.field("Location");
        const std::string prefix = "http://127.0.0.1:" + std::to_string(tree.port) + "/vehicle/doors/";
        if (after != before + 1 || location.rfind(prefix, 0) != 0 ||
            !tree.doors->FindByUuidRecursive(location.substr(prefix.size()))) {
            Fail("creation", location + " with " + std::to_string(before) + " -> " + std::to_string(after));
        }
    } else if (after != before) {
        Fail("element count changed without a creation", std::to_string(status));
    }
    CheckIdentities(tree);
    Trim(tree);
    return 0;
}
