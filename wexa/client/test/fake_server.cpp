/*
 * Starts a python3 script as a child, learns its port from the first line it prints, and later
 * filters the child's collected output by line prefix.
 */
#include "test/fake_server.h"

#include "nx/testing/text.h"
#include "nx/testing/wait.h"

namespace wexa::test {

FakeServer::FakeServer(const std::string& script, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"/usr/bin/python3", script});
    m_child = std::make_unique<nx::testing::Child_process>(arguments);
    const std::string ready = m_child->read_until("\n");
    const auto at = ready.find("READY ");
    // Without the marker the port stays 0 and Started() is false; "READY 8123" gives 8123.
    if (at != std::string::npos) {
        m_port = static_cast<std::uint16_t>(std::stoi(ready.substr(at + 6)));
    }
}

std::vector<std::string> FakeServer::Lines(const std::string& prefix, bool strip) const
{
    std::vector<std::string> lines;
    for (const auto& line : nx::testing::split(m_child->output(), '\n')) {
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(strip ? line.substr(prefix.size()) : line);
        }
    }
    return lines;
}

std::vector<std::string> FakeServer::WaitForLines(const std::string& prefix, bool strip, std::size_t count) const
{
    // A timeout is no error here: the caller may get fewer than `count` lines.
    nx::testing::eventually([&] { return Lines(prefix, strip).size() >= count; });
    return Lines(prefix, strip);
}

} // namespace wexa::test
