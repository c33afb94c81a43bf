// The DELETE of an element on a running server while a python3 websockets
// client holds subscriptions: an element the client subscribed to is kept
// and answered 409; one it only follows through its resource's list
// (autosubscribed) is deleted.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "server/test/http_exchange.h"
#include "wexa/server.h"
#include "wexa/server_element.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"

#ifndef NX_WEXA_WS_HOLDER
#error "NX_WEXA_WS_HOLDER: the path of the subscriber script is a build setting"
#endif

namespace wexa_element_delete_test {

const std::string kPython = "/usr/bin/python3";

// The address built here goes through the default allocator. SetUp uses it for the service, the
// resource and each door, so the nested paths have to be spelled out in full by the caller.
ara::rest::Uri UriOf(const std::string& text)
{
    return ara::rest::Uri::Builder(text, ara::rest::GetDefaultAllocator()).ToUri();
}

// /vehicle/doors with three doors, each of which may be deleted as far as
// the application is concerned.
class ElementDelete : public ::testing::Test {
protected:
    // Builds the tree from the leaves up and starts the server only once the service is attached,
    // so the doors are already in place when the first request arrives. Port 0 lets the system
    // pick a free port, which is why later code asks GetPort instead of assuming a number.
    void SetUp() override
    {
        if (!nx::testing::exists(kPython)) {
            NX_SKIP_MISSING("python3 is not installed at " + kPython);
        }
        m_server = wexa::Server::Make("127.0.0.1", 0);
        auto service = ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(),
                                                                         UriOf("/vehicle"), "vehicle");
        m_doors = ara::rest::MakeSharedPointer<wexa::ServerResource>(ara::rest::Uuid::MakeV4(),
                                                                     UriOf("/vehicle/doors"), "doors");
        for (int n = 1; n <= 3; ++n) {
            const auto id = ara::rest::Uuid::MakeV4();
            auto door = m_doors->MakeElement(id, UriOf("/vehicle/doors/" + id.ToString()), "door-" + std::to_string(n));
            // A new object refuses removal, so without this callback each DELETE would end in 403
            // and the subscription rule could not be seen.
            door->SetPreRemoveCallback([](std::shared_ptr<wexa::BaseXObject>, wexa::ServerReply&) { return true; });
            m_doors->Add(door);
            // This second owner keeps a door alive after the resource drops it, so the test can
            // still read its path and deleted flag.
            m_elements.push_back(door);
        }
        service->Add(m_doors);
        m_server->Add(service);
        m_server->Start(false);
        ASSERT_TRUE(nx::testing::eventually([&] { return m_server->IsRunning(); }));
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp skipped or failed, and a test may never have
        // subscribed, so either pointer can still be null here. The client is ended before the
        // server stops.
        if (m_subscriber) {
            m_subscriber->close_stdin();
            m_subscriber->wait_for_exit();
        }
        if (m_server) {
            m_server->Stop(true);
        }
    }

    // A websocket client holding the subscriptions of `messages` (JSON).
    void subscribe(const std::vector<std::string>& messages)
    {
        std::vector<std::string> arguments{kPython, NX_WEXA_WS_HOLDER, std::to_string(m_server->GetPort())};
        // Each message travels as one whole argument after the port, so its JSON needs no shell
        // quoting.
        arguments.insert(arguments.end(), messages.begin(), messages.end());
        m_subscriber = std::make_unique<nx::testing::Child_process>(arguments);
        ASSERT_TRUE(m_subscriber->wait_for_output("subscribed\n")) << m_subscriber->output() << m_subscriber->errors();
    }

    static std::string path_of(const wexa::ServerElement& element) { return element.GetUri().ToString(false); }

    // Compares addresses, not ids or paths, so only this very object counts as listed.
    bool listed(const wexa::ServerElement& element) const
    {
        for (const auto& child : m_doors->GetChildren()) {
            if (child.get() == &element) {
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<wexa::Server> m_server;
    std::shared_ptr<wexa::ServerResource> m_doors;
    std::vector<std::shared_ptr<wexa::ServerElement>> m_elements;
    std::unique_ptr<nx::testing::Child_process> m_subscriber;
};

TEST_F(ElementDelete, AClientSubscriptionKeepsTheElementAndAnAutosubscriptionDoesNot)
{
    const auto& subscribed = *m_elements[0];
    const auto& followed = *m_elements[1];
    // The list with its elements followed, and one of them on its own too.
    subscribe({R"({"event":"/vehicle/doors","type":"subscribe","autosubscribe":true})",
               R"({"event":")" + path_of(subscribed) + R"(","type":"subscribe"})"});
    // A fatal assertion inside subscribe returns from that helper alone; this check stops the test
    // body as well.
    ASSERT_FALSE(HasFatalFailure());
    // Polls the server's own view of both doors, since the client's output alone does not prove
    // that the server has recorded each subscription.
    ASSERT_TRUE(nx::testing::eventually([&] {
        return wexa::IsSubscribed(m_server->GetSubscriptionStatus(subscribed)) &&
               m_server->GetSubscriptionStatus(followed) == wexa::SubscriptionStatus::kAutosubscribed;
    }));

    const int port = m_server->GetPort();
    // The application callback allows the removal, so 409 rather than 403 shows that the
    // subscription is what keeps the door.
    EXPECT_EQ(wexa::test::Http(port, "DELETE", path_of(subscribed)).status, 409);
    EXPECT_TRUE(listed(subscribed));
    EXPECT_EQ(wexa::test::Http(port, "GET", path_of(subscribed)).status, 200);

    EXPECT_EQ(wexa::test::Http(port, "DELETE", path_of(followed)).status, 200);
    EXPECT_FALSE(listed(followed));
    EXPECT_TRUE(followed.IsDeleted());
    EXPECT_EQ(wexa::test::Http(port, "GET", path_of(followed)).status, 404);

    // Its websocket gone, the subscribed element may be deleted too.
    m_subscriber->close_stdin();
    ASSERT_TRUE(m_subscriber->wait_for_exit());
    // The server may notice the closed websocket later than the client's exit, and a DELETE sent
    // before then could still be answered 409.
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return m_server->GetSubscriptionStatus(subscribed) == wexa::SubscriptionStatus::kNone; }));
    EXPECT_EQ(wexa::test::Http(port, "DELETE", path_of(subscribed)).status, 200);
    EXPECT_FALSE(listed(subscribed));
    // The door that no request named must survive both removals.
    EXPECT_TRUE(listed(*m_elements[2]));
}

} // namespace wexa_element_delete_test
