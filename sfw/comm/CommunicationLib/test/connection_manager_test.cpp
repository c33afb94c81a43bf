/*
 * Tests the records that the connection manager keeps of its clients: the limits on adding them,
 * how they are found, updated and removed, and how the host fills in who a client is. A record is
 * added with its two addresses; the first getClientInfo asks the host when the client is not yet
 * identified, and later calls use the stored answer. Host from the fixture publishes the
 * dispatcher that these requests go through and counts them. Several tests run threads against one
 * manager, to show that limits hold at the same moment and that a waiting host request blocks
 * nobody else.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include "ClientConnectionManager.h"
#include "comm_fixture.h"
#include "nx/testing/at_once.h"
#include "nx/testing/gate.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

using Poco::Net::SocketAddress;
using Wexa::Net::ClientConnectionInformation;
using Wexa::Net::ClientConnectionManager;

namespace sfw_comm_test {
namespace {

// Parses both ends from text and copies the port from the server end, so the two cannot disagree.
// All other fields keep their defaults, which leaves the client unidentified.
ClientConnectionInformation record(const std::string& client, const std::string& server = "[::1]:80")
{
    ClientConnectionInformation info;
    info.clientAddr = SocketAddress(client);
    info.serverAddr = SocketAddress(server);
    info.serverPort = info.serverAddr.port();
    return info;
}

// Sets the total alone; the limits per address and per local user stay at their defaults.
ClientConnectionManager::ConnectionLimits limit(uint32_t n)
{
    ClientConnectionManager::ConnectionLimits limits;
    limits.maxConnectionCountTotal = n;
    return limits;
}

using ConnectionManagerTest = CommTest;

TEST_F(ConnectionManagerTest, the_limit_refuses_the_record_beyond_it_and_keeps_it_out)
{
    ClientConnectionManager manager(limit(2));
    EXPECT_FALSE(manager.isReadyForConnections());
    // A manager made without limits allows 200 connections.
    EXPECT_EQ(ClientConnectionManager().getMaxConnectionCountTotal(), 200u);
    EXPECT_TRUE(manager.addConnection(record("[::1]:40001")));
    // With a limit of 2 the first record leaves one place, the second takes the last one, and the
    // third is refused with a warning.
    EXPECT_FALSE(manager.isMaxConnectionCountReached());
    EXPECT_TRUE(manager.addConnection(record("[::1]:40002")));
    EXPECT_TRUE(manager.isMaxConnectionCountReached());
    EXPECT_FALSE(manager.addConnection(record("[::1]:40003")));
    EXPECT_EQ(log.count("Warning: ClientConnectionManager.addClient: reached maximum number of total connections"), 1u);
    ClientConnectionInformation out;
    // The refused client must not be found either: a refusal leaves no trace in the records.
    EXPECT_FALSE(manager.getClientInfo(SocketAddress("[::1]:40003"), out));
    EXPECT_EQ(manager.connectionCount(), 2u);
}

// Connections of one peer, or of one local user, recorded by the servers of
// several services at the same moment: each server's acceptor checked the
// share before any of them was recorded, so the recording itself keeps to it.
TEST_F(ConnectionManagerTest, records_made_at_once_keep_to_the_share_of_their_address_and_local_user)
{
    struct Row {
        const char* name;
        bool localUser;
    };
    for (const Row row : {Row{"one address", false}, Row{"one local user", true}}) {
        SCOPED_TRACE(row.name);
        for (int round = 0; round < nx::testing::rounds(5, 100); ++round) {
            // A new manager for each round, so every race starts from empty counts.
            ClientConnectionManager::ConnectionLimits limits;
            // All twelve records come from ::1. For the local user row the address share is
            // therefore raised to 100, which leaves the user's share of 4 as the one that binds.
            limits.maxConnectionCountPerAddress = row.localUser ? 100 : 4;
            limits.maxConnectionCountPerLocalUser = 4;
            ClientConnectionManager manager(limits);
            std::atomic<int> taken{0};
            // The twelve threads use client ports 41000 to 41011 and, through t % 3, the server
            // ports 80 to 82, four threads to each. A share counted per server port would admit
            // all twelve; the expected 4 shows that it spans the ports.
            const std::string problem = nx::testing::at_once(12, [&](int t, std::string&) {
                ClientConnectionInformation info = record("[::1]:" + std::to_string(41000 + t),
                                                          "[::1]:" + std::to_string(80 + t % 3));
                // The value -1 stands for no known local user, so that row is counted by its
                // address.
                info.localUser = row.localUser ? 1000 : -1;
                taken += manager.addConnection(info) ? 1 : 0;
                // A refused record is an expected outcome and not a failure of the thread, so the
                // result goes into the counter alone.
                return true;
            });
            ASSERT_EQ(problem, "");
            EXPECT_EQ(taken, 4) << "round " << round;
            EXPECT_EQ(manager.connectionCount(), 4u) << "round " << round;
        }
    }
}

TEST_F(ConnectionManagerTest, a_record_is_named_by_both_of_its_ends)
{
    ClientConnectionManager manager(limit(10));
    ClientConnectionInformation first = record("[fd00::9]:40000", "[fd00::1]:80");
    first.swid = "A";
    EXPECT_TRUE(manager.addConnection(first));
    // The same client end again keeps the first record.
    ClientConnectionInformation again = first;
    again.swid = "other";
    // Adding a known pair of ends succeeds but takes no second place, as the count of 2 below
    // confirms.
    EXPECT_TRUE(manager.addConnection(again));
    // The same client end towards another local address is another connection.
    EXPECT_TRUE(manager.addConnection(record("[fd00::9]:40000", "[fd00::2]:80")));
    EXPECT_EQ(manager.connectionCount(), 2u);

    // Both ends are given, because the client end alone would fit two records here.
    manager.removeConnection(SocketAddress("[fd00::9]:40000"), SocketAddress("[fd00::2]:80"));
    ClientConnectionInformation out;
    EXPECT_EQ(manager.connectionCount(), 1u);
    // Removing the same pair again finds nothing; it is logged and does no harm to the record that
    // remains.
    manager.removeConnection(SocketAddress("[fd00::9]:40000"), SocketAddress("[fd00::2]:80"));
    EXPECT_EQ(log.count("Debug: No connection information found."), 1u);
}

TEST_F(ConnectionManagerTest, a_swid_once_recorded_never_changes)
{
    ClientConnectionManager manager(limit(10));
    ASSERT_TRUE(manager.addConnection(record("[::1]:40000")));
    // An update finds its record by the addresses, so it is built with the same ones.
    ClientConnectionInformation update = record("[::1]:40000");
    update.clientData = {InternalClient, 17};
    update.username = "17";
    update.swid = "A";
    // The record had no swid yet, so this update may set it.
    EXPECT_TRUE(manager.updateClientData(update));
    update.username = "changed";
    // With an equal swid the other fields may still change.
    EXPECT_TRUE(manager.updateClientData(update));

    ClientConnectionInformation other = update;
    other.swid = "B";
    other.username = "sneaky";
    // A different swid turns down the whole update, so "sneaky" must not be stored as the name
    // either.
    EXPECT_FALSE(manager.updateClientData(other));
    EXPECT_EQ(log.count("Debug: Unable to overwrite SWID! Deny update of connection info for [::1]:40000"), 1u);

    ClientConnectionInformation out;
    // No host is registered in this test, and a request would throw. The read works because the
    // first update identified the client with id 17.
    ASSERT_TRUE(manager.getClientInfo(SocketAddress("[::1]:40000"), out));
    EXPECT_EQ(out.swid, "A");
    EXPECT_EQ(out.username, "changed");
    EXPECT_EQ(out.toString(), "[::1]:40000 - id changed, type 1, srv port 80");
    // An update does not create a record: a client that was never added gets false.
    EXPECT_FALSE(manager.updateClientData(record("[::1]:49999")));
}

TEST_F(ConnectionManagerTest, the_host_is_asked_once_per_connection)
{
    const WeXa_Ifc_ClientData_t answer{InternalClient, 17};
    Host host(&sfwhost_answer_client_data, &answer);
    ClientConnectionManager manager(limit(10));
    ASSERT_TRUE(manager.addConnection(record("[::1]:40000")));
    ClientConnectionInformation out;
    // The first call asks the host and stores the answer; the other two must be served from the
    // record.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(manager.getClientInfo(SocketAddress("[::1]:40000"), out));
    }
    EXPECT_EQ(host.clientTypeRequests(), 1u);
    EXPECT_EQ(out.clientData.clientType, InternalClient);
    // The name is the text of the id that the host returned.
    EXPECT_EQ(out.username, "17");
    EXPECT_EQ(log.count("Info: ClientConnectionManager.getClientInfo: Received client info - [::1]:40000 - id 17, "
                        "type 1, srv port 80"),
              1u);
}

TEST_F(ConnectionManagerTest, a_host_without_answer_leaves_the_client_unknown_and_is_not_asked_again)
{
    Host host(&sfwhost_answer_nothing, nullptr);
    ClientConnectionManager manager(limit(10));
    ClientConnectionInformation external = record("[fd00::9]:40000");
    // An id of 0 counts as not identified even though a type is set, so the host is still asked
    // about this client.
    external.clientData = {SystemExternalClient, 0};
    external.username = "unidentified external client";
    ASSERT_TRUE(manager.addConnection(external));
    ClientConnectionInformation out;
    ASSERT_TRUE(manager.getClientInfo(SocketAddress("[fd00::9]:40000"), out));
    // Having no answer replaces what was recorded before: the type becomes unknown and the name
    // becomes "0", the text of the id.
    EXPECT_EQ(out.clientData.clientType, UnknownClient);
    EXPECT_EQ(out.clientData.internalClientId, 0u);
    EXPECT_EQ(out.username, "0");
    ASSERT_TRUE(manager.getClientInfo(SocketAddress("[fd00::9]:40000"), out));
    // The record still looks unidentified after the first call, so the manager has to remember
    // that it already asked; otherwise each call would ask again.
    EXPECT_EQ(host.clientTypeRequests(), 1u);
}

TEST_F(ConnectionManagerTest, an_identified_record_is_not_asked_for)
{
    Host host(&sfwhost_answer_nothing, nullptr);
    ClientConnectionManager manager(limit(10));
    ClientConnectionInformation known = record("[::1]:40000");
    known.clientData = {InternalClient, 17};
    known.username = "seventeen";
    ASSERT_TRUE(manager.addConnection(known));
    ClientConnectionInformation out;
    ASSERT_TRUE(manager.getClientInfo(SocketAddress("[::1]:40000"), out));
    // A request would have replaced the name, so "seventeen" confirms the count of 0 below.
    EXPECT_EQ(out.username, "seventeen");
    EXPECT_EQ(host.clientTypeRequests(), 0u);
}

TEST_F(ConnectionManagerTest, a_client_type_out_of_range_throws_and_leaves_the_lock_free)
{
    const WeXa_Ifc_ClientData_t answer{static_cast<WeXa_Ifc_ClientType_t>(6), 3};
    Host host(&sfwhost_answer_client_data, &answer);
    ClientConnectionManager manager(limit(10));
    ASSERT_TRUE(manager.addConnection(record("[::1]:40000")));
    ClientConnectionInformation out;
    EXPECT_THROW(manager.getClientInfo(SocketAddress("[::1]:40000"), out), Poco::InvalidArgumentException);
    // The add runs in a thread of its own because a lock left behind by the exception would belong
    // to this one, and retaking it here might not show the fault. If it were still held, the join
    // would hang.
    std::thread other([&] { EXPECT_TRUE(manager.addConnection(record("[::1]:40001"))); });
    other.join();
    EXPECT_EQ(manager.connectionCount(), 2u);
}

TEST_F(ConnectionManagerTest, without_a_dispatcher_the_request_throws_and_is_asked_again_later)
{
    ClientConnectionManager manager(limit(10));
    ASSERT_TRUE(manager.addConnection(record("[::1]:40000")));
    ClientConnectionInformation out;
    try {
        manager.getClientInfo(SocketAddress("[::1]:40000"), out);
        ADD_FAILURE() << "no exception";
    } catch (const Poco::NotFoundException& e) {
        EXPECT_EQ(e.message(), "No Access to OEM Dispatcher");
    }
    const WeXa_Ifc_ClientData_t answer{InternalClientSuperuser, 5};
    // The failed attempt must not count as having asked: once a dispatcher is there, the next call
    // gets its answer.
    Host host(&sfwhost_answer_client_data, &answer);
    ASSERT_TRUE(manager.getClientInfo(SocketAddress("[::1]:40000"), out));
    EXPECT_EQ(out.username, "5");
    EXPECT_EQ(host.clientTypeRequests(), 1u);
}

TEST_F(ConnectionManagerTest, the_device_identification_is_the_hosts_text)
{
    // The call is static and needs no record, but it does need a dispatcher, and none is
    // registered yet.
    EXPECT_THROW(ClientConnectionManager::requestClientDeviceIdentification(40000, "::1", 80),
                 Poco::NotFoundException);
    {
        // The scope unregisters this host before the loop below registers its own.
        Host silent(&sfwhost_answer_nothing, nullptr, GetExternalClientDeviceIdentification);
        EXPECT_EQ(ClientConnectionManager::requestClientDeviceIdentification(40000, "::1", 80), "");
    }
    // A text longer than the buffer is cut at its last byte.
    for (const std::string& text : {std::string("device-7"), std::string(2000, 'd')}) {
        Host host(&sfwhost_answer_device_ident, text.c_str(), GetExternalClientDeviceIdentification);
        // At most 1023 characters come back: "device-7" is returned whole, and of the 2000 letters
        // the first 1023.
        EXPECT_EQ(ClientConnectionManager::requestClientDeviceIdentification(40000, "::1", 80), text.substr(0, 1023));
        // Each pass has a new host, so the count starts from zero and the single call is the one
        // just made.
        ASSERT_EQ(sfwhost_sync_call_count(host.sync.get()), 1u);
        EXPECT_EQ(sfwhost_sync_call_type(host.sync.get(), 0), GetExternalClientDeviceIdentification);
    }
}

TEST_F(ConnectionManagerTest, a_slow_host_holds_up_no_accept_and_no_close)
{
    const sfwhost_slow_client_data answer{{InternalClient, 9}, 3000};
    Host host(&sfwhost_answer_client_data_slow, &answer);
    ClientConnectionManager manager(limit(10));
    ASSERT_TRUE(manager.addConnection(record("[::1]:40000")));
    std::atomic<bool> answered{false};
    std::thread asking([&] {
        ClientConnectionInformation out;
        EXPECT_TRUE(manager.getClientInfo(SocketAddress("[::1]:40000"), out));
        EXPECT_EQ(out.username, "9");
        answered = true;
    });
    // Waits until the host has been asked, so that the steps below happen during the request and
    // not before it.
    ASSERT_TRUE(nx::testing::eventually([&] { return host.clientTypeRequests() == 1; }));
    // While the host thinks, other connections come and go.
    EXPECT_TRUE(manager.addConnection(record("[::1]:40001")));
    manager.removeConnection(SocketAddress("[::1]:40001"));
    EXPECT_TRUE(manager.addConnection(record("[::1]:40002")));
    // Still unanswered at this point, so the adds and the removal above finished without waiting
    // for the host.
    EXPECT_FALSE(answered.load());
    // A second caller for the same connection takes the first one's answer.
    ClientConnectionInformation second;
    ASSERT_TRUE(manager.getClientInfo(SocketAddress("[::1]:40000"), second));
    EXPECT_EQ(second.username, "9");
    asking.join();
    // Two callers wanted the same client, yet the host saw one request.
    EXPECT_EQ(host.clientTypeRequests(), 1u);
}

// A host whose first answer about a client waits until the test lets it go
// (client 17); every later one comes at once (client 42).
struct HeldHost {
    nx::testing::Gate gate;
    std::atomic<int> asked{0};
    static void answer(const void* data, const void*, void* responseData)
    {
        // The data pointer is the HeldHost that the test passed to Host; that object is not const
        // itself, so the cast may be written through.
        auto& host = *static_cast<HeldHost*>(const_cast<void*>(data));
        auto& out = *static_cast<WeXa_Ifc_ClientData_t*>(responseData);
        // The atomic increment lets exactly one call see 0, so one call waits at the gate and
        // later ones cannot hang there.
        if (host.asked++ == 0) {
            host.gate.pass();
            out = {InternalClient, 17};
        } else {
            out = {InternalClient, 42};
        }
    }
};

// The connection goes and another one comes with the same two ends while the
// host is asked about the first: the late answer is the first one's, so it
// fills nothing of the newcomer's record, and the caller that asked learns
// that its connection is gone.
TEST_F(ConnectionManagerTest, an_answer_about_a_connection_that_went_is_not_the_next_ones)
{
    HeldHost held;
    Host host(&HeldHost::answer, &held);
    ClientConnectionManager manager(limit(10));
    ASSERT_TRUE(manager.addConnection(record("[::1]:40000")));
    // Starts as true, so a false at the end must come from the call itself.
    std::atomic<bool> firstFound{true};
    std::thread asking([&] {
        ClientConnectionInformation out;
        firstFound = manager.getClientInfo(SocketAddress("[::1]:40000"), out);
    });
    // A failed ASSERT leaves the test early, and destroying a joinable thread ends the process.
    // This guard is declared after the thread and so runs before its destruction; it opens the
    // gate first, since the join would otherwise wait for the held answer.
    struct JoinOnExit {
        nx::testing::Gate& gate;
        std::thread& thread;
        ~JoinOnExit()
        {
            gate.open();
            if (thread.joinable()) {
                thread.join();
            }
        }
    } joinOnExit{held.gate, asking};
    // From here the host holds the request, so the removal and the new record surely fall between
    // question and answer.
    ASSERT_TRUE(held.gate.wait_held());
    manager.removeConnection(SocketAddress("[::1]:40000"));
    ASSERT_TRUE(manager.addConnection(record("[::1]:40000")));
    held.gate.open();
    asking.join();
    asking = std::thread();
    EXPECT_FALSE(firstFound.load()) << "the answer about the connection that went was taken";

    ClientConnectionInformation out;
    ASSERT_TRUE(manager.getClientInfo(SocketAddress("[::1]:40000"), out));
    // The newcomer was asked about on its own and has 42; a 17 would be the late answer of its
    // predecessor. That makes two requests in all.
    EXPECT_EQ(out.username, "42");
    EXPECT_EQ(host.clientTypeRequests(), 2u);
}

// Acceptors, connection threads and the websocket side use the records at
// once: several threads add at the limit together (exactly the limit gets
// in), then each adds, completes from the host, updates and removes records
// of its own while a watcher reads the count, which never passes the limit.
TEST_F(ConnectionManagerTest, records_are_used_by_several_threads_at_once)
{
    const WeXa_Ifc_ClientData_t answer{InternalClient, 7};
    Host host(&sfwhost_answer_client_data, &answer);
    constexpr uint32_t places = 4;
    ClientConnectionManager manager(limit(places));
    std::atomic<int> admitted{0};
    EXPECT_EQ(nx::testing::at_once(8, [&](int t, std::string&) {
                  admitted += manager.addConnection(record("[::1]:" + std::to_string(41000 + t))) ? 1 : 0;
                  return true;
              }),
              "");
    // Eight threads compete for 4 places, so exactly 4 must get in; more would mean that checking
    // and recording are not one step.
    EXPECT_EQ(admitted.load(), static_cast<int>(places));
    EXPECT_EQ(manager.connectionCount(), places);
    // All eight addresses are removed, without tracking which four were admitted; removing an
    // absent one changes nothing.
    for (int t = 0; t < 8; ++t) {
        manager.removeConnection(SocketAddress("[::1]:" + std::to_string(41000 + t)));
    }
    ASSERT_EQ(manager.connectionCount(), 0u);

    std::atomic<bool> done{false};
    std::atomic<std::size_t> most{0};
    std::thread watcher([&] {
        while (!done.load()) {
            const std::size_t now = manager.connectionCount();
            std::size_t seen = most.load();
            // Raises the maximum without losing a higher value: a failed exchange reloads seen,
            // and the loop ends once now is no longer above it.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
        }
    });
    const int rounds = nx::testing::rounds(200, 5000);
    const std::string problem = nx::testing::at_once(4, [&](int t, std::string& why) {
        for (int i = 0; i < rounds; ++i) {
            // Four threads with one address each can fill the 4 places but not exceed them, so a
            // refusal here is an error.
            const std::string client = "[::1]:" + std::to_string(42000 + t);
            if (!manager.addConnection(record(client))) {
                why = "refused below the limit";
                return false;
            }
            ClientConnectionInformation info;
            // The name "7" can come from the host alone, as the record was added without one.
            if (!manager.getClientInfo(SocketAddress(client), info) || info.username != "7") {
                why = "not completed from the host";
                return false;
            }
            info.swid = "sw" + std::to_string(t);
            manager.updateClientData(info);
            // Removing the record makes the next pass start with a new one that must be completed
            // from the host again.
            manager.removeConnection(SocketAddress(client));
        }
        return true;
    });
    // The watcher is stopped after the workers have finished, so it has watched the whole run; its
    // maximum is read after the join.
    done = true;
    watcher.join();
    EXPECT_EQ(problem, "");
    EXPECT_LE(most.load(), static_cast<std::size_t>(places));
    EXPECT_EQ(manager.connectionCount(), 0u);
}

TEST_F(ConnectionManagerTest, the_record_predicates)
{
    struct Case {
        WeXa_Ifc_ClientType_t type;
        bool internal;
        bool wsLimited;
    };
    // The two flags are independent: the proxy and container clients are internal and also
    // limited, an external client is limited without being internal, and an unknown one is
    // neither.
    const Case cases[] = {{UnknownClient, false, false},        {InternalClient, true, false},
                          {InternalClientSuperuser, true, false}, {ProxyAppClient, true, true},
                          {ContainerAppClient, true, true},       {SystemExternalClient, false, true}};
    for (const Case& c : cases) {
        ClientConnectionInformation info;
        info.clientData = {c.type, 0};
        EXPECT_EQ(info.isSystemInternal(), c.internal) << c.type;
        EXPECT_EQ(info.isWSLimited(), c.wsLimited) << c.type;
        // With the id 0 no type counts as initialised; with the id 1 all do except the unknown
        // one.
        EXPECT_FALSE(info.isInitialised());
        info.clientData.internalClientId = 1;
        EXPECT_EQ(info.isInitialised(), c.type != UnknownClient);
    }
}

// Who holds a connection's places: on loopback the user the host named (the
// superuser with its process), else the address; at another address of
// this host the user the kernel named; a client of another host its address.
TEST_F(ConnectionManagerTest, the_peer_identity_of_a_record)
{
    struct Case {
        const char* client;
        WeXa_Ifc_ClientData_t data;
        uint32_t processId;
        int64_t localUser;
        const char* identity;
    };
    // The third row is on loopback but unnamed by the host, so its address is used even though a
    // local user is set. The fifth is not on loopback, so the host's id 7 is passed over for the
    // local user. That user is 0, which is a valid one; -1 in the last row means none, and the
    // address remains.
    const Case cases[] = {
        {"[::1]:40001", {InternalClient, 1000}, 0, 1000, "user 1000"},
        {"127.0.0.1:40001", {InternalClientSuperuser, 0}, 42, 0, "user 0 process 42"},
        {"[::1]:40001", {UnknownClient, 0}, 0, 1000, "::1"},
        {"[fd00:84::1]:40001", {SystemExternalClient, 0}, 0, 1000, "local user 1000"},
        {"10.84.0.1:40001", {InternalClient, 7}, 0, 0, "local user 0"},
        {"[fd00:84::2]:40001", {SystemExternalClient, 0}, 0, -1, "fd00:84::2"},
    };
    for (const Case& c : cases) {
        ClientConnectionInformation info = record(c.client);
        info.clientData = c.data;
        info.processId = c.processId;
        info.localUser = c.localUser;
        EXPECT_EQ(info.peerIdentity(), c.identity) << c.client;
    }
}

} // namespace
} // namespace sfw_comm_test
