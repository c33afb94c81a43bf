#include "proxy/test/fake_resource_server.h"

#include <cstdio>
#include <string>

#include "ara/rest/client.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "registry/host_clients.h"

namespace wexa::test {

namespace {

// The server script sits beside the registry's fake in this library's tree.
std::string resource_server_script()
{
    std::string path = WEXACLI_FAKE_REGISTRY;
    const std::string tail = "registry/test/fake_registry.py";
    return path.substr(0, path.size() - tail.size()) + "proxy/test/fake_resource_server.py";
}

std::vector<std::string> resource_server_lines(const std::string& output, const std::string& prefix)
{
    std::vector<std::string> lines;
    for (const auto& line : nx::testing::split(output, '\n')) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line.substr(prefix.size()));
        }
    }
    return lines;
}

} // namespace

FakeResourceServer::FakeResourceServer(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"/usr/bin/python3", resource_server_script()});
    m_child = std::make_unique<nx::testing::Child_process>(arguments);
    const std::string ready = m_child->read_until("\n");
    const auto at = ready.find("READY ");
    if (at != std::string::npos) {
        m_port = static_cast<std::uint16_t>(std::stoi(ready.substr(at + 6)));
        m_control = detail::HostClients::MakeClient("127.0.0.1", m_port);
    }
}

FakeResourceServer::~FakeResourceServer() = default;

std::vector<std::string> FakeResourceServer::Requests() const
{
    return resource_server_lines(m_child->output(), "REQ ");
}

std::vector<std::string> FakeResourceServer::WaitForRequests(std::size_t count) const
{
    nx::testing::eventually([&] { return Requests().size() >= count; });
    return Requests();
}

std::vector<std::string> FakeResourceServer::WebsocketMessages() const
{
    return resource_server_lines(m_child->output(), "WS ");
}

bool FakeResourceServer::Control(const std::string& what, const std::string& json)
{
    auto body = ara::rest::serialize::SerializerRegistry::Instance().Get("application/json")->Deserialize(json);
    ara::rest::Request post(ara::rest::RequestMethod::kPost, Base() + "/control/" + what, body);
    const auto reply = m_control->Send(post).get();
    return reply && reply->GetHeader().GetStatus() == 200;
}

std::string ElementId(int index)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", index);
    return text;
}

} // namespace wexa::test
