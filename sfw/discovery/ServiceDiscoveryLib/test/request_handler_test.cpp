// Received datagrams into entries: splitting, the checks of each message and
// entry, and a request handler thread that outlives what its delegates throw.

#include "LogicLayer/SDCommunicationHub.h"
#include "LogicLayer/SDRequestHandler.h"

#include "DataLayer/SDPacketBuilder.h"

#include "engine_fixture.h"
#include "log_capture_channel.h"
#include "sd_bytes.h"

#include <Poco/Delegate.h>

#include <nx/testing/gate.h>
#include <nx/testing/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

using namespace Wexa::ServiceDiscovery;
using SOME_IP_SD_Types::OptionL4Protocol;
using Datagram = Multicast::MulticastReceiver::MulticastDataPtr;
using sfw_util_test::Framework_log_capture;

// Builds a datagram as if it had come from the given source. The buffer is handed to MulticastData
// and not freed here. The extra byte keeps the allocation from being of size zero for empty input;
// it is not part of the stated length.
Datagram datagram(const std::string& bytes, const std::string& source = "fd00::2")
{
    char* raw = static_cast<char*>(std::malloc(bytes.size() + 1));
    std::memcpy(raw, bytes.data(), bytes.size());
    return new Multicast::MulticastReceiver::MulticastData(
        raw, uint32_t(bytes.size()), Poco::Net::SocketAddress(source, 30491));
}

// Gives the bytes of a complete, valid message that tests then damage on purpose. The endpoint
// matters for offers only, as a search has none. Instance 1 is the default because an entry with
// instance 0 is skipped by the handler.
std::string message(SDService::Type::Type_t type, uint32_t ttl, uint16_t instance = 1,
    const std::string& endpoint = "fd00::2")
{
    SDService::Ptr record = type == SDService::Type::WANTED
        ? new SDService("media")
        : new SDService(WexaServiceDescription(
              "media", {"1.0"}, {}, Poco::Net::IPAddress(endpoint), 8080, OptionL4Protocol::TCP, ""));
    record->setType(type);
    record->setInstanceId(instance);
    record->setTTL(ttl);
    return sd_test::written(SDPacketBuilder::createSDPacket(record, [] { return uint16_t(3); }));
}

// Counts what reaches the handler's events. The counters are atomic because in some tests the
// handler's thread raises them while the test thread reads them.
struct Delegates {
    void onFind(const void*, SDRequestHandler::FindServicePayload&) { ++finds; }
    void onOffer(const void*, SDRequestHandler::OfferServicePayload& p)
    {
        // Counted before the throw, so an offer whose delegate fails still shows up in offers.
        ++offers;
        if (throwOnOffer) {
            throw std::runtime_error("delegate failed");
        }
        ttl0 += p.entryData.entry->getTTL() == 0 ? 1 : 0;
    }
    std::atomic<int> finds{0};
    std::atomic<int> offers{0};
    std::atomic<int> ttl0{0};
    // A plain bool, so it has to be set before the handler's thread starts.
    bool throwOnOffer = false;
};

// Holds the request handler's thread inside the delegate of the first find.
struct Held_find {
    void onFind(const void*, SDRequestHandler::FindServicePayload&)
    {
        // Only the first find stops at the gate. Later ones would pass straight through and raise
        // the count, so a handler that wrongly goes on shows up as a wrong number and not as a
        // hang.
        if (++finds == 1) {
            gate.pass();
        }
    }
    nx::testing::Gate gate;
    std::atomic<int> finds{0};
};

class SdRequestHandler : public ::testing::Test {
protected:
    SdRequestHandler() : handler(queue)
    {
        handler.FindService += Poco::delegate(&delegates, &Delegates::onFind);
        handler.OfferService += Poco::delegate(&delegates, &Delegates::onOffer);
    }
    ~SdRequestHandler() override
    {
        // The handler holds pointers to delegates, which is destroyed before it, so they are taken
        // off here while both still exist.
        handler.FindService -= Poco::delegate(&delegates, &Delegates::onFind);
        handler.OfferService -= Poco::delegate(&delegates, &Delegates::onOffer);
    }
    // Runs the handler in the calling thread, so the counters and the log can be checked right
    // after it returns.
    void process(const std::string& bytes)
    {
        Datagram d = datagram(bytes);
        handler.processDatagram(d);
    }

    Framework_log_capture log{Poco::Message::PRIO_DEBUG};
    // The order of the members matters: the handler refers to the queue, so the queue has to be
    // built first and destroyed last. The log capture stands before both and so covers their whole
    // lifetime.
    Poco::NotificationQueue queue;
    SDRequestHandler handler;
    Delegates delegates;
};

TEST_F(SdRequestHandler, DatagramsAreSplitAndChecked)
{
    const std::string offer = message(SDService::Type::ANNOUNCED, 120);
    const std::string find = message(SDService::Type::WANTED, 120);
    std::string shortLength = offer;
    // The length field lies in bytes 4 to 7 and counts from byte 8 on. The value 8 covers just the
    // rest of the 16-byte SOME/IP header and leaves nothing for the SD part.
    shortLength[7] = 8;  // SOME/IP length 8
    std::string otherService = offer;
    otherService[0] = '\x12';  // service 0x12FF: not SD
    std::string otherMethod = offer;
    otherMethod[3] = '\x01';  // method 0x8101
    std::string reservedService = offer;
    reservedService[1] = '\x00';  // service 0xFF00
    std::string longerThanItsSd = offer;
    // Only the low byte is raised, so the message has to be short enough that adding 4 causes no
    // carry.
    longerThanItsSd[7] = char(longerThanItsSd[7] + 4);  // its length covers 4 bytes past its SD part
    longerThanItsSd += "\x01\x02\x03\x04";
    struct Case {
        const char* what;
        std::string bytes;
        int messages;
        bool result;
        const char* line;
    } cases[] = {
        {"two messages back to back", offer + find, 2, true, nullptr},
        {"trailing zero bytes", offer + std::string(4, '\0'), 1, false, "length-error detected: "},
        {"length field 8", shortLength, 0, false, "SOME_IP-SD message too short, length=8"},
        {"another service id", otherService, 0, false, "non-SD Service-ID/Method-ID received: 0x12ff/0x8100"},
        {"another method id", otherMethod, 0, false, "non-SD Service-ID/Method-ID received: 0xffff/0x8101"},
        {"valid, then cut", offer + offer.substr(0, 20), 1, false, nullptr},
        {"valid, then a reserved service id", offer + reservedService, 1, false,
            "SOME_IP-SD message with reserved Service-ID received: 0xff00!"},
        {"valid, then an SD part shorter than its length", offer + longerThanItsSd, 1, false,
            "SOME_IP-SD message payload length-error: "},
    };
    // A false result does not empty the list: messages read before the bad one stay in parsed. A
    // caller therefore has to handle them whatever the result is.
    for (const Case& c : cases) {
        // The rows share the fixture's log, so it is emptied to make each count belong to one row.
        log.channel().clear();
        Datagram d = datagram(c.bytes);
        std::vector<Poco::SharedPtr<SOME_IP_SD_Header>> parsed;
        EXPECT_EQ(SDRequestHandler::parsePacket(d, parsed), c.result) << c.what;
        EXPECT_EQ(parsed.size(), size_t(c.messages)) << c.what;
        if (c.line != nullptr) {
            EXPECT_EQ(log.count(c.line), 1u) << c.what;
        }
    }
}

TEST_F(SdRequestHandler, EntriesByTypeAndTtl)
{
    process(message(SDService::Type::ANNOUNCED, 120));
    // TTL 0 in an offer means that the service is withdrawn, and the handler passes it on like any
    // other offer.
    process(message(SDService::Type::ANNOUNCED, 0));
    EXPECT_EQ(delegates.offers, 2);
    EXPECT_EQ(delegates.ttl0, 1) << "a withdrawal reaches the offer delegates";
    // A find with TTL 0 has no such meaning: it is treated as an unknown entry type, logged as a
    // failure and not delivered.
    process(message(SDService::Type::WANTED, 0));
    EXPECT_EQ(delegates.finds, 0);
    EXPECT_EQ(log.count("SDRequestHandler - found unknown Entry type 0x1000."), 1u);
    EXPECT_EQ(log.count("SDRequestHandler - failed to handle Entry #1/1."), 1u);
    // Instance 0 is reserved, so the entry is skipped before the delegates are called and the
    // count stays at 2.
    process(message(SDService::Type::ANNOUNCED, 120, 0));
    EXPECT_EQ(delegates.offers, 2);
    EXPECT_EQ(log.count("found Entry with reserved Instance-ID 0x0, Entry #1 skipped!"), 1u);
}

TEST_F(SdRequestHandler, EventgroupEntriesAreSkippedAndEntriesAreNumberedFromOne)
{
    // An SD message is 16 bytes of SOME/IP header, 4 of flags, the entries'
    // length (4) and then the 16-byte entries.
    std::string subscribe = message(SDService::Type::ANNOUNCED, 120);
    // Byte 24 is the first byte of the first entry, its type; all else in the message stays valid.
    subscribe[24] = '\x06';
    process(subscribe);
    EXPECT_EQ(delegates.offers, 0);
    EXPECT_EQ(log.count("found not (yet) supported EventgroupEntry, skipping."), 1u);
    // Skipping an eventgroup entry is not a failure, so the second log line must not appear.
    EXPECT_EQ(log.count("failed to handle Entry"), 0u);

    // Finds with TTL 0 are used because each one fails and so logs its own number.
    std::string tenFinds = message(SDService::Type::WANTED, 0);
    const std::string entry = tenFinds.substr(24, 16);
    std::string entries;
    for (int i = 0; i < 10; ++i) {
        entries += entry;
    }
    // The one entry becomes ten copies, 160 bytes in place of 16. They all point at the same
    // option, so the options part needs no change.
    tenFinds.replace(24, 16, entries);
    // Writes four bytes, highest first, by filling them from the last one backwards: 160 becomes
    // 00 00 00 a0.
    const auto putLength = [&](size_t at, uint32_t value) {
        for (int i = 3; i >= 0; --i, value >>= 8) {
            tenFinds[at + size_t(i)] = char(value & 0xFF);
        }
    };
    // Both length fields have to follow the growth, the entries' length at byte 20 and the SOME/IP
    // length at byte 4. The second is taken from the new size, so this has to come after the
    // replacement.
    putLength(20, 160);
    putLength(4, uint32_t(tenFinds.size() - 8));
    log.channel().clear();
    process(tenFinds);
    EXPECT_EQ(log.count("found unknown Entry type 0x1000."), 10u);
    EXPECT_EQ(log.count("failed to handle Entry #1/10."), 1u);
    EXPECT_EQ(log.count("failed to handle Entry #10/10."), 1u);
    EXPECT_EQ(log.count("failed to handle Entry #0/"), 0u);
}

TEST_F(SdRequestHandler, ThreadSurvivesDelegateExceptionsAndEndsOnShutdown)
{
    delegates.throwOnOffer = true;
    // arm() comes before the thread starts, and running does not repeat it; otherwise a shutdown
    // that arrives early would be lost.
    handler.arm();
    Poco::Thread thread;
    thread.start(handler);
    for (int i = 0; i < 3; ++i) {
        queue.enqueueNotification(new SDCommunicationHub::SDMessageNotification(
            datagram(message(SDService::Type::ANNOUNCED, 120))));
    }
    // The find is queued behind the three failing offers. Once it is counted, the one thread has
    // got past all of them, so the exact checks below need no waiting.
    queue.enqueueNotification(
        new SDCommunicationHub::SDMessageNotification(datagram(message(SDService::Type::WANTED, 120))));
    EXPECT_TRUE(nx::testing::eventually([&] { return delegates.finds == 1; }));
    EXPECT_EQ(delegates.offers, 3);
    EXPECT_EQ(log.count("raised an exception: delegate failed"), 3u);
    handler.shutdown();
    // The wait has a limit, so a thread that does not end fails the test and does not block it for
    // good.
    EXPECT_TRUE(thread.tryJoin(5000));
}

// The stop comes while the thread is busy with a datagram: it finishes that
// one, handles nothing more of what is queued, and ends.
TEST_F(SdRequestHandler, ShutdownWhileADatagramIsHandledFinishesOnlyThatOne)
{
    Held_find held;
    handler.FindService += Poco::delegate(&held, &Held_find::onFind);
    handler.arm();
    Poco::Thread thread;
    thread.start(handler);
    for (int i = 0; i < 3; ++i) {
        queue.enqueueNotification(
            new SDCommunicationHub::SDMessageNotification(datagram(message(SDService::Type::WANTED, 120))));
    }
    // The order decides the test: wait until the thread is inside the delegate, ask for the stop,
    // and only then open the gate. With the gate opened first, the thread could already have taken
    // the next datagram.
    EXPECT_TRUE(held.gate.wait_held());
    handler.shutdown();
    held.gate.open();
    EXPECT_TRUE(thread.tryJoin(5000));
    // held is a local object, so its delegate has to go before the test returns, and after the
    // join, when the thread can no longer call it.
    handler.FindService -= Poco::delegate(&held, &Held_find::onFind);
    EXPECT_EQ(held.finds.load(), 1);
    EXPECT_EQ(delegates.finds.load(), 1) << "the datagram in hand was finished";
    EXPECT_EQ(queue.size(), 2) << "what was still queued stays there";
}

// Datagrams that cannot be used, each kind sent far more often than a
// period holds and from ever other sources, through the real checks of the
// hub: one warning tells of them, with the first one's reason and the count
// of the rest; the details are at debug priority.
TEST(SdReceivePath, DroppedDatagramsAreSaidOnceAPeriod)
{
    std::string findWithoutName = message(SDService::Type::WANTED, 120);
    const size_t name = findWithoutName.find("otherserv");
    ASSERT_NE(name, std::string::npos);
    // Changes the last letter of the key, "otherserv" to "otherserX". The item keeps its length,
    // so the message still parses and only the name is missing.
    findWithoutName[name + 8] = 'X';
    std::string otherService = message(SDService::Type::ANNOUNCED, 120);
    otherService[0] = '\x12';
    const struct Row {
        const char* what;
        std::string bytes;
        const char* reason;
    } rows[] = {
        {"another service's message", otherService, "bytes that are no SD message"},
        {"a header cut short", message(SDService::Type::ANNOUNCED, 120).substr(0, 10), "bytes that are no SD message"},
        {"a find with TTL 0", message(SDService::Type::WANTED, 0), "an entry of an unknown type"},
        {"an offer of another endpoint", message(SDService::Type::ANNOUNCED, 120, 1, "fd00::2"),
            "an offer of the endpoint \"fd00::2\", not its source"},
        {"an offer of the wildcard address", message(SDService::Type::ANNOUNCED, 120, 1, "::"),
            "an offer of the invalid address \"::\""},
        {"a find without a name", findWithoutName, "a find without a name"},
    };
    const int flood = 300;
    // Log, hub and handler are new for each row, so the one warning allowed per period is
    // available again and belongs to that row.
    for (const Row& row : rows) {
        Framework_log_capture log{Poco::Message::PRIO_DEBUG};
        sd_test::Published_dispatcher host;
        ServiceDiscovery facade;
        sd_test::Recording_hub hub(facade);
        // Poco::delegate takes the object's type from both arguments, so the pointer has to be of
        // the class that declares the methods.
        SDCommunicationHub* base = &hub;
        // Accepts each remote offer, so that the offer rows are dropped for their endpoint and not
        // by this check.
        hub.setRemoteOfferCheck([](const WexaServiceDescription&) { return true; });
        Poco::NotificationQueue queue;
        SDRequestHandler handler(queue);
        handler.OfferService += Poco::delegate(base, &SDCommunicationHub::onOfferServiceReceived);
        handler.FindService += Poco::delegate(base, &SDCommunicationHub::onFindServiceReceived);
        for (int i = 0; i < flood; ++i) {
            char source[32];
            // Sources run from fd00::1:0 to fd00::1:12b (299), so a limit kept for each source
            // would let 300 warnings through.
            std::snprintf(source, sizeof(source), "fd00::1:%x", i);
            Datagram d = datagram(row.bytes, source);
            handler.processDatagram(d);
        }
        handler.OfferService -= Poco::delegate(base, &SDCommunicationHub::onOfferServiceReceived);
        handler.FindService -= Poco::delegate(base, &SDCommunicationHub::onFindServiceReceived);
        hub.stateMachine().stop();

        size_t severe = 0;
        for (const auto& line : log.channel().lines()) {
            // Poco gives more severe priorities smaller numbers, so this counts warnings and
            // anything worse.
            severe += line.priority <= Poco::Message::PRIO_WARNING ? 1 : 0;
        }
        EXPECT_EQ(severe, 1u) << row.what;
        // The warning names the first source, the one with i = 0, since the later ones are only
        // counted.
        const auto said = log.containing("SDRequestHandler - dropped from [fd00::1:0]:30491: ");
        ASSERT_EQ(said.size(), 1u) << row.what;
        EXPECT_NE(said.front().text.find(row.reason), std::string::npos) << row.what << ": " << said.front().text;
        // More lines than datagrams shows that the details are still logged for each drop, below
        // warning level.
        EXPECT_GT(log.channel().lines().size(), size_t(flood)) << row.what << ": the details at debug priority";
    }
}

TEST_F(SdRequestHandler, ShutdownBeforeTheThreadRunsStillEndsIt)
{
    handler.arm();
    // The stop comes before the thread has run at all. It has to be remembered, or the thread
    // would wait on the empty queue and the join would time out.
    handler.shutdown();
    Poco::Thread thread;
    thread.start(handler);
    EXPECT_TRUE(thread.tryJoin(5000));
}

}  // namespace
