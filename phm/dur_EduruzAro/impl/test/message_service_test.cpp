// The client's message service against an in-process server end of the
// health socket: what a query waits for, what an answer that is not a
// message does, and the plain receive no client class uses.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ara/phm/exception/serialization_error.h"
#include "ara/phm/ipc/message_service.h"
#include "ara/phm/ipc/socket_handler.h"
#include "ara/phm/ipc/status_query_msg.h"
#include "nx/testing/net.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using ara::phm::SupervisionStatus;
using ara::phm::exception::Serialization_error;
using ara::phm::ipc::Message_service;
using ara::phm::ipc::Socket_handler;
using ara::phm::ipc::Socket_wrapper;
using ara::phm::ipc::Supervision_status_query_msg;
using namespace std::chrono_literals;

// The members are built from top to bottom: the server listens on the path before the service is
// made, and the folder goes last, after both ends of the socket.
class Message_service_test : public ::testing::Test {
protected:
    // Connects the service (its first send) and accepts it at the server.
    void connect()
    {
        service.send(query);
        // accept(0) does not wait and gives -1 while no client is there, so it is repeated until
        // the connection arrives.
        ASSERT_TRUE(nx::testing::eventually([&] { return (peer = server.accept(0)) != -1; }));
        // Reading the first query here leaves the stream empty, so a later next_request() sees
        // what the test itself sent.
        ASSERT_EQ(next_request(), query.serialize().dump());
    }
    std::string next_request()
    {
        std::string text;
        // An empty text means that no whole frame has come within these 10 ms, not that the
        // connection ended.
        nx::testing::eventually([&] { return !(text = server.receive_from(peer, 10000)).empty(); });
        return text;
    }

    nx::testing::Temp_dir folder{"phm_service_"};
    std::string path = nx::testing::socket_path(folder, "ara_PHM.socket");
    Socket_handler server{std::make_unique<Socket_wrapper>(), path, true};
    Message_service service{std::make_unique<Socket_handler>(std::make_unique<Socket_wrapper>(), path, false)};
    Supervision_status_query_msg query{"app", "other", 5, SupervisionStatus::kFailed};
    int peer = -1;
};

TEST_F(Message_service_test, QueryWithoutAnswerWaitsItsTimeOutAndAShortOneDoesNotWait)
{
    connect();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(service.send_and_receive(query, 500000), nullptr);
    // The time-out is in microseconds: 500000 is 500 ms, and the bound leaves 50 ms of tolerance.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 450ms);
    EXPECT_EQ(next_request(), query.serialize().dump());

    // Below one millisecond the wait rounds down to none.
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(service.send_and_receive(query, 999), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 400ms);
    // The query goes out even when there is no wait for its answer.
    EXPECT_EQ(next_request(), query.serialize().dump());
}

TEST_F(Message_service_test, AnAnswerThatIsNoMessageFailsOnlyThatQuery)
{
    connect();
    // The text is a well-formed frame, so only the parsing fails and the stream stays in step for
    // the next answer.
    server.send_to(peer, "not json");
    EXPECT_THROW(service.receive(1000000), Serialization_error);

    const Supervision_status_query_msg reply{"healthd", "other", 5, SupervisionStatus::kExpired, true};
    server.send_to(peer, reply.serialize().dump());
    const auto received = service.receive(1000000);
    const auto* status = dynamic_cast<const Supervision_status_query_msg*>(received.get());
    // The cast gives null both for no message and for one of another class, so this check covers
    // the two.
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->instance_id(), "healthd");
    EXPECT_EQ(status->queried_instance_id(), "other");
    EXPECT_EQ(status->supervision_entity_id(), 5);
    EXPECT_EQ(status->supervision_status(), SupervisionStatus::kExpired);
    EXPECT_EQ(service.receive(0), nullptr);
}

} // namespace
