#include "registry/test/fake_registry.h"

#include "nx/testing/text.h"
#include "nx/testing/wait.h"

namespace wexa::test {

FakeRegistry::FakeRegistry(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"/usr/bin/python3", WEXACLI_FAKE_REGISTRY});
    m_child = std::make_unique<nx::testing::Child_process>(arguments);
    const std::string ready = m_child->read_until("\n");
    const auto at = ready.find("READY ");
    if (at != std::string::npos) {
        m_port = static_cast<std::uint16_t>(std::stoi(ready.substr(at + 6)));
    }
}

std::vector<std::string> FakeRegistry::Requests() const
{
    std::vector<std::string> requests;
    for (const auto& line : nx::testing::split(m_child->output(), '\n')) {
        if (line.rfind("GET ", 0) == 0) {
            requests.push_back(line);
        }
    }
    return requests;
}

std::vector<std::string> FakeRegistry::WaitForRequests(std::size_t count) const
{
    nx::testing::eventually([&] { return Requests().size() >= count; });
    return Requests();
}

} // namespace wexa::test
