/*
 * Runs the Python resource server as a child of the shared fake-server base and drives it over
 * HTTP: the constructor starts the script and makes a client for its port, which later control
 * requests use.
 */
#include "proxy/test/fake_resource_server.h"

#include <cstdio>
#include <string>
#include <utility>

#include "ara/rest/client.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "registry/host_clients.h"

namespace wexa::test {

namespace {

// The server script sits beside the registry's fake in this library's tree.
std::string resource_server_script()
{
    std::string path = WEXACLI_FAKE_REGISTRY;
    const std::string tail = "registry/test/fake_registry.py";
    // Only the length of the tail counts, so the registry path must end in exactly this text.
    return path.substr(0, path.size() - tail.size()) + "proxy/test/fake_resource_server.py";
}

} // namespace

FakeResourceServer::FakeResourceServer(std::vector<std::string> arguments)
    : FakeServer(resource_server_script(), std::move(arguments))
{
    // Without a started server the control client stays null, so check Started() before calling
    // Control.
    if (Started()) {
        m_control = detail::HostClients::MakeClient("127.0.0.1", Port());
    }
}

FakeResourceServer::~FakeResourceServer() = default;

bool FakeResourceServer::Control(const std::string& what, const std::string& json)
{
    auto body = ara::rest::serialize::SerializerRegistry::Instance().Get("application/json")->Deserialize(json);
    ara::rest::Request post(ara::rest::RequestMethod::kPost, Base() + "/control/" + what, body);
    // Blocks until the reply is there; a null reply counts as failure.
    const auto reply = m_control->Send(post).get();
    return reply && reply->GetHeader().GetStatus() == 200;
}

std::string ElementId(int index)
{
    char text[40];
    // Zero-padded to 12 digits: index 7 ends in 000000000007, 36 characters in all, which fit with
    // the terminator.
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", index);
    return text;
}

} // namespace wexa::test
