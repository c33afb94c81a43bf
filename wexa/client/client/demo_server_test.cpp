// The client against the library's own demo server (one service "vehicle"
// with its resource "doors" and thirty doors), started as a child process
// on a dynamic loopback port.
#include <csignal>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/net.h"
#include "nx/testing/wait.h"
#include "nx/testing/temp_dir.h"
#include "wexa/client.h"
#include "wexa/resource.h"

namespace {

class DemoServer {
public:
    explicit DemoServer(const nx::testing::Temp_dir& folder)
    {
        const auto file = folder.write("demo.json", R"([{"id": "wexasrv_example", "bindings": [{"host": "127.0.0.1", "port": )" +
                                                        std::to_string(nx::testing::free_tcp_port()) +
                                                        R"(}], "wexa_versions": ["1.0"]}])");
        m_child = std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{WEXACLI_DEMO_SERVER, file}, folder.file("demo.err"));
        // Log lines may come first: the Uri is the rest of the line.
        std::string::size_type at = std::string::npos;
        nx::testing::eventually([&] {
            const std::string out = m_child->output();
            at = out.find("serving ");
            return at != std::string::npos && out.find('\n', at) != std::string::npos;
        });
        const std::string out = m_child->output();
        if (at != std::string::npos) {
            m_uri = out.substr(at + 8, out.find('\n', at) - at - 8);
        }
    }
    ~DemoServer()
    {
        if (m_child && m_child->started()) {
            m_child->kill(SIGTERM);
            m_child->wait_for_exit();
        }
    }
    const std::string& Uri() const { return m_uri; }

private:
    std::unique_ptr<nx::testing::Child_process> m_child;
    std::string m_uri;
};

TEST(WexaClientDemo, lists_the_vehicle_its_doors_resource_and_thirty_doors_over_two_pages)
{
    const nx::testing::Temp_dir folder;
    const DemoServer demo(folder);
    ASSERT_FALSE(demo.Uri().empty()) << "the demo server did not start";
    const auto client = std::make_shared<wexa::Client>(ara::rest::Uri::Builder(demo.Uri()).ToUri());

    ASSERT_EQ(client->GetSize(), 1u);
    const auto vehicle = std::dynamic_pointer_cast<wexa::Service>(client->FindByNameRecursive("vehicle"));
    ASSERT_TRUE(vehicle);
    EXPECT_EQ(vehicle->GetDescription(), "a vehicle and its doors");
    ASSERT_EQ(vehicle->GetSize(), 1u);
    const auto doors = std::dynamic_pointer_cast<wexa::Resource>(vehicle->FindByNameRecursive("doors"));
    ASSERT_TRUE(doors);
    EXPECT_EQ(doors->GetParent(), std::static_pointer_cast<wexa::BaseXObject>(vehicle));
    EXPECT_EQ(doors->GetSize(), 30u);
    // The same objects are found from the client's side, by Uuid and Uri.
    EXPECT_EQ(client->FindByUuidRecursive(doors->GetUuid()), std::static_pointer_cast<wexa::BaseXObject>(doors));
    const auto door = doors->GetElements(false).at(0);
    EXPECT_EQ(client->FindByUriRecursive(door->GetUri()), std::static_pointer_cast<wexa::BaseXObject>(door));
}

} // namespace
