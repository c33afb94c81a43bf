#include "service/test/fake_site.h"

#include <stdexcept>

#include "ara/rest/client.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "registry/host_clients.h"

namespace wexa::test {

FakeSite::FakeSite(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"/usr/bin/python3", WEXACLI_FAKE_SITE});
    m_child = std::make_unique<nx::testing::Child_process>(arguments);
    const std::string ready = m_child->read_until("\n");
    const auto at = ready.find("READY ");
    if (at != std::string::npos) {
        m_port = static_cast<std::uint16_t>(std::stoi(ready.substr(at + 6)));
    }
}

std::vector<std::string> FakeSite::Requests() const
{
    std::vector<std::string> requests;
    for (const auto& line : nx::testing::split(m_child->output(), '\n')) {
        if (line.rfind("GET ", 0) == 0) {
            requests.push_back(line);
        }
    }
    return requests;
}

std::vector<std::string> FakeSite::WaitForRequests(std::size_t count) const
{
    nx::testing::eventually([&] { return Requests().size() >= count; });
    return Requests();
}

void FakeSite::Control(const std::string& query) const
{
    const auto client = detail::HostClients::MakeClient("127.0.0.1", m_port);
    ara::rest::Request get(ara::rest::RequestMethod::kGet,
                           ara::rest::Uri::Builder(Base() + "/control?" + query).ToUri());
    const auto reply = client->Send(get).get();
    if (!reply || reply->GetHeader().GetStatus() != 200) {
        throw std::runtime_error("the fake site refused " + query);
    }
}

} // namespace wexa::test
