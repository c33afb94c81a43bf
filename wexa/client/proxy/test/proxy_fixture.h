#pragma once

// The proxies' tests' fixture: the python3 resource server, a REST client
// for its host and port, the resource proxy of its /svc/doors, a record of
// the add and remove callbacks (names, in order) and the events the server
// was asked to subscribe.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/rest/allocator.h"
#include "ara/rest/client.h"
#include "nx/testing/wait.h"
#include "proxy/test/fake_resource_server.h"
#include "registry/host_clients.h"
#include "wexa/element.h"
#include "wexa/resource.h"

namespace wexa::test {

class ProxyTest : public ::testing::Test {
protected:
    void StartServer(std::vector<std::string> arguments = {})
    {
        m_server = std::make_unique<FakeResourceServer>(std::move(arguments));
        ASSERT_TRUE(m_server->Started()) << m_server->Errors();
        m_client = detail::HostClients::MakeClient("127.0.0.1", m_server->Port());
        m_resource = ara::rest::MakeSharedPointer<Resource>(
            m_client, ara::rest::Uuid("00000000-0000-4000-8000-100000000000"),
            ara::rest::Uri::Builder(m_server->Base() + "/svc/doors").ToUri(), "doors");
        m_resource->SetPostAddCallback([this](std::shared_ptr<BaseXObject> child) {
            std::lock_guard lock(m_mutex);
            m_added.push_back(child->GetName());
        });
        m_resource->SetPostRemoveCallback([this](std::shared_ptr<BaseXObject> child) {
            std::lock_guard lock(m_mutex);
            m_removed.push_back(child->GetName());
        });
    }

    // The "event" text of the server's logged subscribe message naming
    // `fragment`.
    std::string SubscribedEvent(const std::string& fragment) const
    {
        std::string event;
        nx::testing::eventually([&] {
            for (const auto& message : m_server->WebsocketMessages()) {
                if (message.find("\"type\":\"subscribe\"") == std::string::npos ||
                    message.find(fragment) == std::string::npos) {
                    continue;
                }
                const std::string key = "\"event\":\"";
                const auto at = message.find(key);
                event = message.substr(at + key.size(), message.find('"', at + key.size()) - at - key.size());
                return true;
            }
            return false;
        });
        return event;
    }

    std::vector<std::string> Added() const
    {
        std::lock_guard lock(m_mutex);
        return m_added;
    }
    std::vector<std::string> Removed() const
    {
        std::lock_guard lock(m_mutex);
        return m_removed;
    }

    std::shared_ptr<Element> Kept(const std::string& name) const
    {
        for (const auto& element : m_resource->GetChildren()) {
            if (element->GetName() == name) {
                return element;
            }
        }
        return {};
    }

    // An element the server holds but does not list, joined to the list.
    std::shared_ptr<Element> Join(const std::string& name, int index)
    {
        const std::string id = ElementId(index);
        auto element = m_resource->MakeElement(ara::rest::Uuid(id),
                                               ara::rest::Uri::Builder(m_server->Base() + "/svc/doors/" + id).ToUri(),
                                               name);
        element->SetNew(false);
        EXPECT_TRUE(m_resource->Add(element, false));
        return element;
    }

    std::unique_ptr<FakeResourceServer> m_server;
    std::shared_ptr<ara::rest::Client> m_client;
    std::shared_ptr<Resource> m_resource;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_added;
    std::vector<std::string> m_removed;
};

} // namespace wexa::test
