// The client against the library's own demo server (one service "vehicle"
// with its resource "doors" and thirty doors), started as a child process
// on a dynamic loopback port.
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/net.h"
#include "nx/testing/wait.h"
#include "nx/testing/temp_dir.h"
#include "wexa/client.h"
#include "wexa/element.h"
#include "wexa/resource.h"
#include "wexa/service_registry.h"
#include "wexa/service.h"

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

TEST(WexaClientDemo, a_service_adds_and_removes_resources_in_its_own_list_only)
{
    const nx::testing::Temp_dir folder;
    const DemoServer demo(folder);
    ASSERT_FALSE(demo.Uri().empty()) << "the demo server did not start";
    const auto client = std::make_shared<wexa::Client>(ara::rest::Uri::Builder(demo.Uri()).ToUri());
    const auto vehicle = std::dynamic_pointer_cast<wexa::Service>(client->FindByNameRecursive("vehicle"));
    ASSERT_TRUE(vehicle);
    ASSERT_EQ(vehicle->GetSize(), 1u);
    const auto doors = vehicle->GetResources(false).at(0);
    ASSERT_EQ(doors->GetName(), "doors");
    std::vector<std::string> added;
    std::vector<std::string> removed;
    // The callbacks hold for the service's descendants too: the lookups
    // below fetch the doors, whose elements are reported as well.
    const auto record = [](std::vector<std::string>& names) {
        return [&names](std::shared_ptr<wexa::BaseXObject> child) {
            if (std::dynamic_pointer_cast<wexa::Resource>(child)) {
                names.push_back(child->GetName());
            }
        };
    };
    vehicle->SetPostAddCallback(record(added));
    vehicle->SetPostRemoveCallback(record(removed));
    const auto as_object = [](const auto& pointer) { return std::static_pointer_cast<wexa::BaseXObject>(pointer); };
    using Listed = std::vector<std::shared_ptr<wexa::Resource>>;
    const auto listed = [&vehicle] {
        const auto resources = vehicle->GetResources(false);
        return Listed(resources.begin(), resources.end());
    };

    EXPECT_FALSE(vehicle->Add(nullptr));
    EXPECT_FALSE(vehicle->Remove(std::shared_ptr<wexa::Resource>()));
    // A resource the application made, with no client and marked as a
    // removed one: listed after the server's, under the service, with its
    // client, its marks cleared and the add callback told once.
    const ara::rest::Uuid windows_id("00000000-0000-4000-8000-0000000000a1");
    const auto windows = ara::rest::MakeSharedPointer<wexa::Resource>(
        std::shared_ptr<ara::rest::Client>(), windows_id, ara::rest::Uri::Builder(demo.Uri() + "vehicle/windows").ToUri(),
        "windows");
    windows->SetNew(true);
    windows->SetDeleted(true);
    EXPECT_TRUE(vehicle->Add(windows));
    EXPECT_EQ(listed(), (Listed{doors, windows}));
    EXPECT_EQ(windows->GetParent(), as_object(vehicle));
    EXPECT_EQ(windows->GetClient(), vehicle->GetClient());
    EXPECT_FALSE(windows->IsNew());
    EXPECT_FALSE(windows->IsDeleted());
    EXPECT_EQ(vehicle->FindByUuidRecursive(windows_id.ToString()), as_object(windows));
    // Listed already: no second entry, no second callback.
    EXPECT_FALSE(vehicle->Add(windows));
    EXPECT_FALSE(vehicle->Add(doors));
    EXPECT_EQ(added, std::vector<std::string>{"windows"});
    EXPECT_EQ(vehicle->GetSize(), 2u);

    // Let go on purpose: out of the list, without parent or client, marked
    // new and deleted, and no remove callback.
    EXPECT_TRUE(vehicle->Remove(windows));
    EXPECT_EQ(listed(), Listed{doors});
    EXPECT_FALSE(windows->GetParent());
    EXPECT_FALSE(windows->GetClient());
    EXPECT_TRUE(windows->IsNew());
    EXPECT_TRUE(windows->IsDeleted());
    EXPECT_FALSE(vehicle->Remove(windows));
    EXPECT_FALSE(vehicle->FindByUuidRecursive(windows_id.ToString()));

    // By Uuid: one nobody has changes nothing; the server's own resource
    // goes the same way.
    EXPECT_FALSE(vehicle->Remove(windows_id));
    EXPECT_EQ(vehicle->GetSize(), 1u);
    EXPECT_TRUE(vehicle->Remove(doors->GetUuid()));
    EXPECT_TRUE(vehicle->GetResources(false).empty());
    EXPECT_FALSE(doors->GetParent());
    EXPECT_TRUE(doors->IsDeleted());
    EXPECT_FALSE(vehicle->Remove(doors->GetUuid()));
    EXPECT_TRUE(removed.empty());

    // Nothing of it went to the server: another client finds the service's
    // resource there still.
    const auto other = std::make_shared<wexa::Client>(ara::rest::Uri::Builder(demo.Uri()).ToUri());
    const auto seen = std::dynamic_pointer_cast<wexa::Service>(other->FindByNameRecursive("vehicle"));
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->GetSize(), 1u);
    EXPECT_EQ(seen->GetResources(false).at(0)->GetUuid(), doors->GetUuid());
    EXPECT_EQ(added, std::vector<std::string>{"windows"});
    EXPECT_TRUE(removed.empty());
}

// The lookups of every level of the tree, the kind each proxy reports, and a
// registry or service taken out of the client on purpose.
TEST(WexaClientDemo, every_level_finds_its_children_and_lets_go_of_a_registry_or_service)
{
    const nx::testing::Temp_dir folder;
    const DemoServer demo(folder);
    ASSERT_FALSE(demo.Uri().empty()) << "the demo server did not start";
    const auto as_object = [](const auto& pointer) { return std::static_pointer_cast<wexa::BaseXObject>(pointer); };
    const auto client = std::make_shared<wexa::Client>(ara::rest::Uri::Builder(demo.Uri()).ToUri());
    ASSERT_EQ(client->GetServiceRegistries().size(), 1u);
    const auto registry = client->GetServiceRegistries().at(0);

    // Nothing is fetched yet: the Uri lookup without refresh finds nothing
    // and leaves the merged list empty.
    EXPECT_FALSE(client->FindByUriRecursive(demo.Uri() + "vehicle", false));
    EXPECT_FALSE(client->FindByUriRecursive(demo.Uri() + "vehicle"));
    EXPECT_TRUE(client->GetChildren().empty());

    const auto vehicle = std::dynamic_pointer_cast<wexa::Service>(client->FindByUriRecursive(demo.Uri() + "vehicle", true));
    ASSERT_TRUE(vehicle);
    EXPECT_EQ(vehicle->GetName(), "vehicle");
    const auto doors = vehicle->GetResources(false).at(0);
    EXPECT_EQ(doors->GetDescription(), "the doors of the vehicle");
    const auto elements = doors->GetElements(false);
    ASSERT_EQ(elements.size(), 30u);
    // The first reply's next link told the offset of the second page.
    EXPECT_FALSE(doors->GetNextPageOffset().empty());
    const auto door = elements.at(17);
    EXPECT_EQ(doors->FindByNameRecursive(door->GetName()), as_object(door));
    EXPECT_EQ(doors->FindByUuidRecursive(door->GetUuid()), as_object(door));
    EXPECT_EQ(doors->FindByUriRecursive(door->GetUri().ToString(false)), as_object(door));
    EXPECT_FALSE(doors->FindByUriRecursive(demo.Uri() + "vehicle/doors/none"));
    EXPECT_FALSE(doors->FindByUriRecursive("::no uri::"));
    EXPECT_FALSE(doors->FindByNameRecursive("none"));
    // An element that fetches itself reads the same object back.
    EXPECT_TRUE(door->Fetch());
    EXPECT_EQ(door->GetUuid(), elements.at(17)->GetUuid());

    const struct {
        std::shared_ptr<wexa::BaseXObject> object;
        int kind;
    } kinds[] = {{as_object(registry), 1}, {as_object(vehicle), 2}, {as_object(doors), 3}, {as_object(door), 4}};
    for (const auto& k : kinds) {
        EXPECT_EQ(k.object->GetObjectType(), k.kind) << k.object->GetName();
    }

    // A service the registry lets go leaves the client's merged list too,
    // without a remove callback; an id nobody holds changes nothing.
    int removed = 0;
    registry->SetPostRemoveCallback([&removed](std::shared_ptr<wexa::BaseXObject>) { ++removed; });
    EXPECT_FALSE(registry->Remove(ara::rest::Uuid("00000000-0000-4000-8000-0000000000a1")));
    EXPECT_EQ(client->GetChildren().size(), 1u);
    EXPECT_TRUE(registry->Remove(vehicle->GetUuid()));
    EXPECT_FALSE(vehicle->GetParent());
    EXPECT_TRUE(registry->GetChildren().empty());
    EXPECT_TRUE(client->GetChildren().empty());
    EXPECT_FALSE(registry->Remove(vehicle->GetUuid()));
    // Added back: the registry is its parent again, once, with one callback.
    int added = 0;
    registry->SetPostAddCallback([&added](std::shared_ptr<wexa::BaseXObject>) { ++added; });
    EXPECT_FALSE(registry->Add(nullptr));
    EXPECT_TRUE(registry->Add(vehicle));
    EXPECT_FALSE(registry->Add(vehicle));
    EXPECT_EQ(added, 1);
    EXPECT_EQ(vehicle->GetParent(), as_object(registry));
    EXPECT_EQ(removed, 0);

    // The registry taken out of the client: its services go with it; one
    // that is not held is refused.
    EXPECT_FALSE(client->Remove(std::make_shared<wexa::ServiceRegistry>(ara::rest::Uri::Builder(demo.Uri()).ToUri())));
    EXPECT_TRUE(client->Remove(registry));
    EXPECT_TRUE(client->GetServiceRegistries().empty());
    EXPECT_FALSE(client->FindByNameRecursive("vehicle"));
    EXPECT_FALSE(client->Remove(registry));
}

} // namespace
