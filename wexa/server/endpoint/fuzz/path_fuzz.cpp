// libFuzzer target over request paths into a published tree: the input's
// first byte picks the method (GET, HEAD, POST without a body, PUT, DELETE,
// OPTIONS, PATCH, TRACE, CONNECT or a websocket read), the rest is the
// request target, routed in-process through the server's router to the
// service "vehicle", its resource "doors" and eight doors (one holding a
// nested object). Every answer is one of the documented statuses, and since
// the tree's default callbacks refuse every change, no request changes it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/request_method.h"
#include "ara/rest/serialize/serializer.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "ara/rest/server_reply.h"
#include "ara/rest/server_request.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "event/request_simulator.h"
#include "http/http_server_request.h"
#include "wexa/server.h"
#include "wexa/server_element.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"

namespace {

constexpr int kDoors = 8;

[[noreturn]] void Fail(const std::string& what, const std::string& detail)
{
    std::fprintf(stderr, "path_fuzz: %s: %s\n", what.c_str(), detail.c_str());
    std::abort();
}

ara::rest::Uri MakeUri(const std::string& text)
{
    return ara::rest::Uri::Builder(text, ara::rest::GetDefaultAllocator()).ToUri();
}

struct Tree {
    std::shared_ptr<wexa::Server> server;
    std::shared_ptr<wexa::ServerResource> doors;
    std::vector<std::uint64_t> hashes;  // of the doors, in list order
};

std::vector<std::uint64_t> Hashes(wexa::ServerResource& doors)
{
    std::vector<std::uint64_t> hashes;
    for (const auto& door : doors.GetChildren()) {
        hashes.push_back(door->ToOGM()->GetHash());
    }
    return hashes;
}

Tree& Published()
{
    static Tree* tree = [] {
        auto* made = new Tree;
        made->server = wexa::Server::Make("127.0.0.1", 0);
        auto service = ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(),
                                                                         MakeUri("/vehicle"), "vehicle");
        made->doors = ara::rest::MakeSharedPointer<wexa::ServerResource>(ara::rest::Uuid::MakeV4(),
                                                                         MakeUri("/vehicle/doors"), "doors");
        made->doors->SetSpec(ara::rest::serialize::SerializerRegistry::Instance()
                                 .Get("application/json")
                                 ->Deserialize(R"({"kind":"door"})"));
        const auto* json = ara::rest::serialize::SerializerRegistry::Instance().Get("application/json");
        for (int n = 1; n <= kDoors; ++n) {
            // Fixed ids, so that seeds can name a door.
            const ara::rest::Uuid id("00000000-0000-4000-8000-00000000000" + std::to_string(n));
            auto door = made->doors->MakeElement(id, MakeUri("/vehicle/doors/" + id.ToString()),
                                                 "door-" + std::to_string(n));
            door->Update(*json->Deserialize(n == kDoors ? R"({"side":"left","lock":{"state":"closed"}})"
                                                        : R"({"side":"right","position":)" + std::to_string(n) +
                                                              "}"));
            made->doors->Add(door);
        }
        service->Add(made->doors);
        made->server->Add(service);
        made->server->SetupRoutes();
        made->hashes = Hashes(*made->doors);
        return made;
    }();
    return *tree;
}

constexpr ara::rest::RequestMethod kMethods[] = {
    ara::rest::RequestMethod::kGet,     ara::rest::RequestMethod::kHead,   ara::rest::RequestMethod::kPost,
    ara::rest::RequestMethod::kPut,     ara::rest::RequestMethod::kDelete, ara::rest::RequestMethod::kOptions,
    ara::rest::RequestMethod::kPatch,   ara::rest::RequestMethod::kTrace,  ara::rest::RequestMethod::kConnect,
    ara::rest::RequestMethod::kWebsocket,
};

const std::set<int> kAnswers = {200, 400, 403, 404, 409, 501};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    Tree& tree = Published();
    const auto method = kMethods[data[0] % (sizeof kMethods / sizeof kMethods[0])];
    const std::string target(reinterpret_cast<const char*>(data) + 1, size - 1);
    ara::rest::Uri uri;
    try {
        uri = MakeUri(target);
    } catch (...) {
        return 0;  // no request can carry it
    }
    ara::rest::impl::HttpServerRequest request(uri, method);
    ara::rest::event::FakeHttpResponse response(request);
    int status = 0;
    {
        const ara::rest::ServerRequest request_handle(request);
        ara::rest::ServerReply reply_handle(response);
        try {
            tree.server->GetRouter()(request_handle, reply_handle);
        } catch (const std::exception& error) {
            Fail("routing threw for " + target, error.what());
        }
        status = reply_handle.GetHeader().GetStatus();
    }
    if (kAnswers.count(status) == 0) {
        Fail("status " + std::to_string(status), target);
    }
    if (Hashes(*tree.doors) != tree.hashes) {
        Fail("the tree changed", target);
    }
    return 0;
}
