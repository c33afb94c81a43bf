// The resource and element proxies against the web-service demo server
// (wexasrv_example: service "vehicle", resource "doors", thirty doors),
// started on a dynamic loopback port.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "registry/host_clients.h"
#include "wexa/element.h"
#include "wexa/property.h"
#include "wexa/resource.h"

namespace {

class DemoServerProxies : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef WEXACLI_DEMO_SERVER
        FAIL() << "the demo server wexasrv_example is not part of this build";
#else
        const std::string config = m_dir.write("demo.json", R"([{"id": "wexasrv_example",
            "bindings": [{"host": "127.0.0.1", "use_dynamic_port": true,
                          "dynamic_port_min": 40000, "dynamic_port_max": 60000}],
            "wexa_versions": ["1.0"]}])");
        m_demo = std::make_unique<nx::testing::Child_process>(std::vector<std::string>{WEXACLI_DEMO_SERVER, config});
        // Log lines (a port already taken) may come first.
        const std::string serving = "serving http://127.0.0.1:";
        ASSERT_TRUE(nx::testing::eventually([&] {
            const auto output = m_demo->output();
            const auto at = output.find(serving);
            return at != std::string::npos && output.find('\n', at) != std::string::npos;
        })) << m_demo->output() << m_demo->errors();
        const auto output = m_demo->output();
        m_port = static_cast<std::uint16_t>(std::stoi(output.substr(output.find(serving) + serving.size())));
        m_client = wexa::detail::HostClients::MakeClient("127.0.0.1", m_port);
        m_doors = ara::rest::MakeSharedPointer<wexa::Resource>(
            m_client, ara::rest::Uuid("00000000-0000-4000-8000-100000000009"),
            ara::rest::Uri::Builder("http://127.0.0.1:" + std::to_string(m_port) + "/vehicle/doors").ToUri(), "doors");
        m_doors->SetPostRemoveCallback([this](std::shared_ptr<wexa::BaseXObject> child) {
            m_removed.push_back(child->GetName());
        });
#endif
    }

    std::shared_ptr<wexa::Element> Named(const std::string& name) const
    {
        for (const auto& element : m_doors->GetChildren()) {
            if (element->GetName() == name) {
                return element;
            }
        }
        return {};
    }

    nx::testing::Temp_dir m_dir{"wexacli_demo_"};
    std::unique_ptr<nx::testing::Child_process> m_demo;
    std::uint16_t m_port = 0;
    std::shared_ptr<ara::rest::Client> m_client;
    std::shared_ptr<wexa::Resource> m_doors;
    std::vector<std::string> m_removed;
};

std::string demo_text(const wexa::BaseXObject& object, const char* name)
{
    return ara::rest::ogm::Get<ara::rest::ogm::String>(*object.ToOGM(), name).GetValue();
}

TEST_F(DemoServerProxies, thirty_doors_over_two_pages_are_changed_created_and_deleted)
{
    ASSERT_EQ(m_doors->GetSize(), 30u);
    EXPECT_TRUE(m_removed.empty());
    const auto door1 = Named("door-01");
    ASSERT_TRUE(door1);
    EXPECT_EQ(door1->GetUri().GetHost(), "127.0.0.1");
    EXPECT_EQ(door1->GetUri().GetPort(), m_port);

    // One POST of the changed field; a refresh of the door shows it.
    EXPECT_TRUE(wexa::SetStringProperty(*door1, "color", "black", false));
    EXPECT_TRUE(door1->GetChangedFields()->IsEmpty());
    EXPECT_TRUE(door1->Refresh(false));
    EXPECT_EQ(demo_text(*door1, "color"), "black");

    // A new door: PUT, 201 and the absolute Location as its Uri.
    auto door31 = m_doors->MakeElement(ara::rest::Uuid("00000000-0000-4000-8000-000000000031"),
                                       ara::rest::Uri::Builder("/vehicle/doors/new").ToUri(), "door-31");
    EXPECT_TRUE(m_doors->Add(door31, false));
    EXPECT_NE(door31->GetUri().ToString(false), "/vehicle/doors/new");
    EXPECT_EQ(door31->GetUri().GetPort(), m_port);

    // Deleted on the server and let go without a remove callback (the
    // caller asked for it); a refreshed list still lacks it and reports
    // nothing either; the other thirty keep their objects.
    EXPECT_TRUE(m_doors->Remove(door1));
    EXPECT_TRUE(m_doors->Refresh(true));
    EXPECT_EQ(m_doors->GetSize(), 30u);
    EXPECT_FALSE(Named("door-01"));
    EXPECT_EQ(Named("door-31")->GetUri(), door31->GetUri());
    EXPECT_TRUE(m_removed.empty());
}

} // namespace
