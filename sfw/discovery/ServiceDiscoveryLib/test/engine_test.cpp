// The discovery engine without sockets: requests of the registry and entries
// from the network against the state machine and its workers, with the
// announcements recorded where the hub would send them.

#include "engine_fixture.h"
#include "log_capture_channel.h"

#include "DataLayer/SDPacketBuilder.h"

#include <Poco/Delegate.h>

#include <test_rounds.h>

#include <gtest/gtest.h>

#include <atomic>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace Wexa::ServiceDiscovery;
using SOME_IP_SD_Types::OptionL4Protocol;
using Payload = ServiceDiscovery::ServiceListEventPayload;
using sd_test::Recording_hub;
using sd_test::Registry_stub;
using sfw_util_test::Framework_log_capture;

WexaServiceDescription description(const std::string& name, const std::string& address, uint16_t port,
    const std::string& uuid = "")
{
    return WexaServiceDescription(name, {"1.0"}, {}, Poco::Net::IPAddress(address), port, OptionL4Protocol::TCP, uuid);
}

// What another node's offer of `name` at [address]:port looks like when it
// arrives from `source`.
SDRequestHandler::OfferServicePayload offer(const std::string& name, const std::string& address, uint16_t port,
    uint32_t ttl, const std::string& source = "")
{
    SDService::Ptr record = new SDService(description(name, address, port));
    record->setType(SDService::Type::ANNOUNCED);
    record->setInstanceId(1);
    record->setTTL(ttl);
    SOME_IP_SD_Header message = SDPacketBuilder::createSDPacket(record, [] { return uint16_t(1); });
    return SDRequestHandler::OfferServicePayload(
        message.getEntryData(0), Poco::Net::SocketAddress(source.empty() ? address : source, 30491));
}

SDRequestHandler::FindServicePayload find(const std::string& name, const std::string& source = "fd00::9")
{
    SDService::Ptr record = new SDService(name);
    record->setType(SDService::Type::WANTED);
    SOME_IP_SD_Header message = SDPacketBuilder::createSDPacket(record, [] { return uint16_t(1); });
    return SDRequestHandler::FindServicePayload(message.getEntryData(0), Poco::Net::SocketAddress(source, 30491));
}

class SdEngine : public ::testing::Test {
protected:
    SdEngine() : hub(facade)
    {
        facade.ServiceListChanged += Poco::delegate(&registry, &Registry_stub::onChanged);
    }
    ~SdEngine() override
    {
        hub.stateMachine().stop();
        facade.ServiceListChanged -= Poco::delegate(&registry, &Registry_stub::onChanged);
    }

    bool put(const WexaServiceDescription& d)
    {
        SDService::Ptr record = new SDService(d);
        return hub.addService(record);
    }
    bool get(const std::string& name)
    {
        SDService::Ptr record = new SDService(name);
        return hub.findService(record);
    }
    void allowAll()
    {
        hub.setRemoteOfferCheck([](const WexaServiceDescription&) { return true; });
    }
    SDStateMachine::ServicesContainer periodic()
    {
        SDStateMachine::ServicesContainer a, p;
        hub.stateMachine().snapshot(a, p);
        return p;
    }
    SDStateMachine::ServicesContainer aperiodic()
    {
        SDStateMachine::ServicesContainer a, p;
        hub.stateMachine().snapshot(a, p);
        return a;
    }
    static long ms(std::chrono::steady_clock::duration d)
    {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    }

    Framework_log_capture log{Poco::Message::PRIO_TRACE};
    sd_test::Published_dispatcher host;
    ServiceDiscovery facade;
    Recording_hub hub;
    Registry_stub registry;
};

TEST_F(SdEngine, OfferGoesOutFourTimesThenOnceASecond)
{
    ASSERT_TRUE(put(description("media", "fd00::1", 8080, "u1")));
    EXPECT_TRUE(hub.sent().empty()) << "nothing is sent while the state machine is stopped";
    hub.stateMachine().start();
    ASSERT_TRUE(hub.waitFor("media", 6));
    const auto sent = hub.sentFor("media");
    for (const auto& s : sent) {
        EXPECT_EQ(s.type, SDService::Type::ANNOUNCED);
        EXPECT_EQ(s.ttl, 120u);
        EXPECT_EQ(s.instance, 1);
    }
    // Repetitions double their gap; the main phase keeps the periodic
    // worker's own rhythm of one second. A send is stamped after its tick,
    // late by as much as the machine delays the worker, so a gap may look
    // shorter than its nominal length by that much: the bounds leave a
    // fifth of each.
    EXPECT_GE(ms(sent[1].at - sent[0].at), 80);
    EXPECT_GE(ms(sent[2].at - sent[1].at), 160);
    EXPECT_GE(ms(sent[3].at - sent[2].at), 320);
    EXPECT_GE(ms(sent[5].at - sent[4].at), 800);
    ASSERT_EQ(periodic().size(), 1u);
    EXPECT_EQ(periodic().front()->getState(), SDService::State::MAIN_PHASE);
    EXPECT_TRUE(aperiodic().empty());
}

// The periodic worker is driven by its timer alone: asked to update, it
// only says so and leaves its workload as it was.
TEST_F(SdEngine, PeriodicUpdatesOnlyWarn)
{
    SDStateMachine::ServicesContainer workload{new SDService(std::string("kept"))};
    Poco::FastMutex mutex;
    SDStateMachine::PeriodicWorker worker(hub.stateMachine(), 1000, workload, mutex);
    worker.update();
    worker.unsafe_update();
    EXPECT_EQ(log.count("Warning: PeriodicWorker::update: not needed, should not be called!"), 1u);
    EXPECT_EQ(log.count("Warning: PeriodicWorker::unsafe_update: not needed, should not be called!"), 1u);
    ASSERT_EQ(workload.size(), 1u);
    EXPECT_EQ(workload.front()->getWexaDescription().getName(), "kept");
    EXPECT_TRUE(hub.sent().empty());
}

TEST_F(SdEngine, SearchSendsFourFindsThenEnds)
{
    hub.stateMachine().start();
    ASSERT_TRUE(get("printer"));
    ASSERT_TRUE(hub.waitFor("printer", 4));
    EXPECT_TRUE(nx::testing::eventually([&] { return aperiodic().empty(); }, 5s));
    std::this_thread::sleep_for(300ms);  // a fifth find would be due by now
    const auto sent = hub.sentFor("printer");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].type, SDService::Type::WANTED);
    EXPECT_EQ(sent[0].instance, 0xFFFF);
    EXPECT_TRUE(periodic().empty());
}

TEST_F(SdEngine, RegistrationsOfOneName)
{
    // While still repeating, an equal registration is a duplicate.
    ASSERT_TRUE(put(description("media", "fd00::1", 8080, "u1")));
    EXPECT_FALSE(put(description("media", "fd00::1", 8080, "u2")));
    EXPECT_EQ(log.count("SDStateMachine::handlePUT found 1 duplicate Service(s)!"), 1u);
    // Another port is another instance.
    ASSERT_TRUE(put(description("media", "fd00::1", 8081, "u3")));
    const auto queued = aperiodic();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued.back()->getInstanceId(), 2);
    // A waiting search of the name ends when the name is offered here.
    ASSERT_TRUE(get("printer"));
    ASSERT_TRUE(put(description("printer", "fd00::1", 631, "u4")));
    size_t wanted = 0;
    for (const auto& r : aperiodic()) {
        wanted += r->getType() == SDService::Type::WANTED ? 1 : 0;
    }
    EXPECT_EQ(wanted, 0u);
}

TEST_F(SdEngine, RemovalSendsThreeWithdrawalsFromTheMainPhase)
{
    hub.stateMachine().start();
    ASSERT_TRUE(put(description("media", "fd00::1", 8080, "u1")));
    ASSERT_TRUE(nx::testing::eventually([&] { return periodic().size() == 1; }, 10s));
    ASSERT_TRUE(hub.removeService("u1"));
    ASSERT_TRUE(nx::testing::eventually([&] { return periodic().empty(); }, 10s));
    size_t withdrawals = 0;
    for (const auto& s : hub.sentFor("media")) {
        withdrawals += s.ttl == 0 ? 1 : 0;
    }
    EXPECT_EQ(withdrawals, 3u);
    // Withdrawn again while being withdrawn: the id is unknown, true.
    EXPECT_TRUE(hub.removeService("u1"));
}

TEST_F(SdEngine, RemovalWithoutIdIsRefusedByTheFacade)
{
    EXPECT_FALSE(facade.removeService(""));
    EXPECT_EQ(log.count("ServiceDiscovery failed to remove Service due to Invalid argument - "), 1u);
    EXPECT_TRUE(facade.shutdown()) << "shutdown before startup";
}

TEST_F(SdEngine, OtherNodesOffersNeedTheInstalledCheck)
{
    // None installed: refused, the registry never hears of it.
    auto first = offer("media", "fd00::2", 8080, 120);
    hub.onOfferServiceReceived(first);
    EXPECT_EQ(log.count("handleOFFER: adding \"media\" not authorized."), 1u);
    EXPECT_EQ(registry.events().size(), 0u);

    // A check that refuses one name refuses it on every path that stores:
    // a new name, a second instance, the answer to a search of this node.
    hub.setRemoteOfferCheck([](const WexaServiceDescription& d) { return d.getPort() != 9999; });
    auto allowed = offer("media", "fd00::2", 8080, 120);
    hub.onOfferServiceReceived(allowed);
    ASSERT_EQ(registry.count(Payload::SERVICE_DISCOVERED), 1u);
    auto secondInstance = offer("media", "fd00::3", 9999, 120);
    hub.onOfferServiceReceived(secondInstance);
    ASSERT_TRUE(get("printer"));
    auto answer = offer("printer", "fd00::3", 9999, 120);
    hub.onOfferServiceReceived(answer);
    ASSERT_TRUE(put(description("scanner", "fd00::1", 7000, "u1")));
    auto nameOfferedHere = offer("scanner", "fd00::3", 9999, 120);
    hub.onOfferServiceReceived(nameOfferedHere);
    EXPECT_EQ(registry.count(Payload::SERVICE_DISCOVERED), 1u);
    EXPECT_EQ(periodic().size(), 1u);

    // The check that throws refuses too.
    hub.setRemoteOfferCheck([](const WexaServiceDescription&) -> bool { throw std::runtime_error("down"); });
    auto thrown = offer("camera", "fd00::2", 8080, 120);
    hub.onOfferServiceReceived(thrown);
    EXPECT_EQ(registry.count(Payload::SERVICE_DISCOVERED), 1u);
}

TEST_F(SdEngine, OfferMustComeFromItsEndpoint)
{
    allowAll();
    auto spoofed = offer("media", "fd00::2", 8080, 120, "fd00::66");
    hub.onOfferServiceReceived(spoofed);
    EXPECT_FALSE(spoofed.result);
    EXPECT_EQ(log.count("Failed to handle OFFER_SERVICE due to endpoint \"fd00::2\" not being its source"), 1u);
    EXPECT_EQ(registry.events().size(), 0u);

    auto genuine = offer("media", "fd00::2", 8080, 120);
    hub.onOfferServiceReceived(genuine);
    EXPECT_TRUE(genuine.result);
    ASSERT_EQ(registry.count(Payload::SERVICE_DISCOVERED), 1u);

    // Withdrawals: only the endpoint that offered it removes it, also when
    // the name has a single instance.
    auto otherPort = offer("media", "fd00::2", 8081, 0);
    hub.onOfferServiceReceived(otherPort);
    auto otherSource = offer("media", "fd00::2", 8080, 0, "fd00::66");
    hub.onOfferServiceReceived(otherSource);
    EXPECT_EQ(registry.count(Payload::SERVICE_GONE), 0u);
    EXPECT_EQ(periodic().size(), 1u);
    auto withdrawal = offer("media", "fd00::2", 8080, 0);
    hub.onOfferServiceReceived(withdrawal);
    ASSERT_EQ(registry.count(Payload::SERVICE_GONE), 1u);
    EXPECT_EQ(registry.events().back().uuid, "id-1");
    EXPECT_TRUE(periodic().empty());
}

TEST_F(SdEngine, LinkLocalEndpointKeepsTheZoneItCameIn)
{
    allowAll();
    auto local = offer("media", "fe80::2", 8080, 120, "fe80::2%1");
    hub.onOfferServiceReceived(local);
    ASSERT_EQ(registry.count(Payload::SERVICE_DISCOVERED), 1u);
    const auto learned = periodic().front()->getWexaDescription();
    EXPECT_NE(learned.getIpAddress().scope(), 0u);
    EXPECT_NE(learned.getUri().find("%"), std::string::npos) << learned.getUri();
}

TEST_F(SdEngine, RegistryThatGivesNoIdDropsTheService)
{
    allowAll();
    registry.refuse = true;
    auto first = offer("media", "fd00::2", 8080, 120);
    hub.onOfferServiceReceived(first);
    EXPECT_EQ(log.count("Failed to handle OFFER_SERVICE due Service Registry Notification not returning a UUID!"), 1u);
    EXPECT_TRUE(periodic().empty());
    registry.refuse = false;
    auto again = offer("media", "fd00::2", 8080, 120);
    hub.onOfferServiceReceived(again);
    EXPECT_EQ(periodic().size(), 1u) << "the next offer is tried again";
}

TEST_F(SdEngine, RepeatedOfferRenewsAndShortTtlExpires)
{
    allowAll();
    hub.stateMachine().start();
    auto first = offer("media", "fd00::2", 8080, 1);
    hub.onOfferServiceReceived(first);
    ASSERT_EQ(registry.count(Payload::SERVICE_DISCOVERED), 1u);
    auto renewal = offer("media", "fd00::2", 8080, 1);
    hub.onOfferServiceReceived(renewal);
    EXPECT_EQ(registry.count(Payload::SERVICE_DISCOVERED), 1u);
    EXPECT_EQ(log.count("re-set TTL of Discovered \"media\" with instance #1."), 1u);
    ASSERT_TRUE(nx::testing::eventually([&] { return registry.count(Payload::SERVICE_GONE) == 1; }, 10s));
    EXPECT_GE(ms(registry.events().back().at - registry.events().front().at), 900);
    EXPECT_EQ(log.count("SDStateMachine - TTL of service timed out: media"), 1u);
}

TEST_F(SdEngine, FindIsAnsweredOnceAfterFiftyMilliseconds)
{
    hub.stateMachine().start();
    // Two services, so the periodic offers go out two at a time and an
    // answer, announced alone, stands apart.
    ASSERT_TRUE(put(description("media", "fd00::1", 8080, "u1")));
    ASSERT_TRUE(put(description("clock", "fd00::1", 4000, "u2")));
    ASSERT_TRUE(nx::testing::eventually([&] { return periodic().size() == 2; }, 10s));
    const size_t before = hub.sentFor("media").size();
    const auto asked = std::chrono::steady_clock::now();
    // A burst of finds owes one answer at a time, not one per find: one
    // for each 50 ms the burst lasts, however many finds came.
    for (int i = 0; i < 200; ++i) {
        auto f = find("media");
        hub.onFindServiceReceived(f);
        ASSERT_TRUE(f.result);
    }
    const long burst = ms(std::chrono::steady_clock::now() - asked);
    ASSERT_TRUE(hub.waitFor("media", before + 1));
    std::this_thread::sleep_for(200ms);
    std::vector<sd_test::Sent> answers;
    for (const auto& s : hub.sentFor("media")) {
        if (s.at > asked && s.batch == 1) {
            answers.push_back(s);
        }
    }
    ASSERT_GE(answers.size(), 1u);
    EXPECT_LE(answers.size(), size_t(1 + burst / 45)) << "burst of " << burst << " ms";
    EXPECT_GE(ms(answers[0].at - asked), 45);
    // An unknown name is not answered.
    auto unknown = find("nothing");
    hub.onFindServiceReceived(unknown);
    EXPECT_EQ(log.count("SD received FIND_SERVICE for \"nothing\", which is unknown."), 1u);
}

TEST_F(SdEngine, StopWithdrawsOffersInTheMainPhaseAtOnce)
{
    hub.stateMachine().start();
    ASSERT_TRUE(put(description("media", "fd00::1", 8080, "u1")));
    ASSERT_TRUE(nx::testing::eventually([&] { return periodic().size() == 1; }, 10s));
    hub.stateMachine().stop();
    const auto sent = hub.sentFor("media");
    EXPECT_EQ(sent.back().ttl, 0u);
    EXPECT_TRUE(periodic().empty());
    // Offers added while stopped wait for the next start.
    ASSERT_TRUE(put(description("late", "fd00::1", 8081, "u2")));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(hub.sentFor("late").empty());
    hub.stateMachine().start();
    EXPECT_TRUE(hub.waitFor("late", 1));
}

// The registry's requests, entries from the network and both workers' ticks
// run on their own threads, and the stop comes while all of them go on.
// Announcing stays one thread at a time, and once the stop has returned
// nothing is announced any more, whatever still arrives.
TEST_F(SdEngine, RequestsEntriesTicksAndTheStopMeet)
{
    allowAll();
    hub.stateMachine().start();
    // Expired by a tick of the periodic worker while the others run.
    auto once = offer("once", "fd00::3", 7000, 1);
    hub.onOfferServiceReceived(once);
    const int rounds = nx::testing::rounds(300, 3000);
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};
    std::atomic<int> steps{0};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Each side runs its rounds, then goes on until some repetitions and
    // main-phase ticks have come between its calls, and past the stop.
    auto keepGoing = [&] {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (stopped) {
            return ++afterStop < 3 * 200;
        }
        return true;
    };
    auto side = [&](const std::function<void(int)>& step) {
        return std::thread([&, step] {
            for (int i = 0; keepGoing(); ++i) {
                step(i);
                ++steps;
            }
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(side([&](int i) {  // registrations and removals
        const std::string n = std::to_string(i % 6);
        if (i % 2 == 0) {
            put(description("own" + n, "fd00::1", static_cast<uint16_t>(8000 + i % 6), "u" + n));
        } else {
            hub.removeService("u" + n);
        }
    }));
    threads.push_back(side([&](int i) {  // searches
        get("wanted" + std::to_string(i % 4));
    }));
    threads.push_back(side([&](int i) {  // another node's offers, withdrawals and finds
        const std::string n = std::to_string(i % 4);
        auto o = offer("remote" + n, "fd00::2", static_cast<uint16_t>(9000 + i % 4), i % 3 == 2 ? 0 : 1);
        hub.onOfferServiceReceived(o);
        auto f = find("own" + std::to_string(i % 6));
        hub.onFindServiceReceived(f);
    }));
    // Past the rounds, until the ticks of both workers have done their work.
    EXPECT_TRUE(nx::testing::eventually(
        [&] {
            return steps >= rounds && hub.sent().size() >= 40
                && log.count("SDStateMachine - TTL of service timed out: once") == 1;
        },
        20s))
        << hub.sent().size() << " announcements";
    hub.stateMachine().stop();
    hub.closed = true;
    stopped = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(hub.overlaps.load(), 0) << "two threads announced at once";
    EXPECT_EQ(hub.late.load(), 0) << "announced after the stop returned";
}

TEST_F(SdEngine, SessionIdsSkipZeroAndTheRebootFlagClearsAfterTheWrap)
{
    SDService::Ptr record = new SDService(description("media", "fd00::1", 8080));
    record->setType(SDService::Type::ANNOUNCED);
    EXPECT_EQ(hub.createSDPacket(record).getSomeIP_SD().getFlags(), 0xE0);
    for (unsigned i = 2; i < 0xFFFE; ++i) {
        hub.nextSessionID();
    }
    const SOME_IP_SD_Header last = hub.createSDPacket(record);
    EXPECT_EQ(last.getSomeIP().getSessionID(), 0xFFFE);
    EXPECT_EQ(last.getSomeIP_SD().getFlags(), 0xE0);
    const SOME_IP_SD_Header wrapped = hub.createSDPacket(record);
    EXPECT_EQ(wrapped.getSomeIP().getSessionID(), 1);
    EXPECT_EQ(wrapped.getSomeIP_SD().getFlags(), 0x60);
}

TEST_F(SdEngine, PacketsArePackedPerListWithinOneDatagram)
{
    // Forty offers fill several datagrams, none over 1212 bytes and none
    // with a message cut in two; a record that cannot be built is left out
    // and the others still go.
    Multicast::MulticastSender::MulticastData datagrams;
    char* raw = nullptr;
    Poco::SharedPtr<Poco::MemoryOutputStream> stream;
    size_t stored = 0;
    for (int i = 0; i < 40; ++i) {
        SDService::Ptr record = new SDService(description("service-" + std::to_string(i), "fd00::1", 8000 + i));
        record->setType(i == 7 ? SDService::Type::NONE : SDService::Type::ANNOUNCED);
        stored += hub.storeServiceInBuffer(record, raw, stream, datagrams) ? 1 : 0;
    }
    datagrams.emplace_back(raw, uint64_t(stream->charsWritten()));
    EXPECT_EQ(stored, 39u);
    EXPECT_GT(datagrams.size(), 1u);
    size_t messages = 0;
    for (const auto& d : datagrams) {
        EXPECT_LE(d.second, 1212u);
        Multicast::MulticastReceiver::MulticastDataPtr copy = new Multicast::MulticastReceiver::MulticastData(
            static_cast<char*>(std::malloc(d.second)), uint32_t(d.second), Poco::Net::SocketAddress("fd00::1", 1));
        std::memcpy(copy->buffer.begin(), d.first, d.second);
        std::vector<Poco::SharedPtr<SOME_IP_SD_Header>> parsed;
        EXPECT_TRUE(SDRequestHandler::parsePacket(copy, parsed));
        messages += parsed.size();
    }
    EXPECT_EQ(messages, 39u);
    for (const auto& d : datagrams) {
        hub.releaseBlock(d.first);
    }
}

TEST_F(SdEngine, SearchesAndWithdrawalsInEachState)
{
    // A second search while the first waits for its first send: false.
    ASSERT_TRUE(get("printer"));
    EXPECT_FALSE(get("printer"));
    // A search of a name offered here while the offer repeats: refused.
    ASSERT_TRUE(put(description("media", "fd00::1", 8080, "u1")));
    EXPECT_FALSE(get("media"));
    EXPECT_EQ(log.count("SDStateMachine::handleGET found 1 aperiodic Services in unexpected State x Type!"), 1u);
    EXPECT_EQ(log.count("SDStateMachine::handleGET found 0 periodic Services"), 0u);
    // A withdrawal while an answer to a find is owed: the answer is dropped
    // unsent and the offer moves to its withdrawal.
    hub.stateMachine().start();
    ASSERT_TRUE(nx::testing::eventually([&] { return periodic().size() == 1; }, 10s));
    auto f = find("media");
    hub.onFindServiceReceived(f);
    ASSERT_TRUE(hub.removeService("u1"));
    size_t owed = 0;
    for (const auto& r : aperiodic()) {
        owed += r->getState() == SDService::State::ONCE ? 1 : 0;
    }
    EXPECT_EQ(owed, 0u);
    ASSERT_EQ(periodic().size(), 1u);
    EXPECT_EQ(periodic().front()->getState(), SDService::State::SHUTDOWN_PHASE);
    // Offered again while being withdrawn: taken, with the same instance id.
    ASSERT_TRUE(put(description("media", "fd00::1", 8080, "u2")));
    EXPECT_TRUE(periodic().empty());
    EXPECT_EQ(log.count("shutting down with new Service but same instance #1."), 1u);
}

TEST_F(SdEngine, RequestsForANameOfferedHereInItsMainPhase)
{
    allowAll();
    hub.stateMachine().start();
    ASSERT_TRUE(put(description("media", "fd00::1", 8080, "u1")));
    ASSERT_TRUE(nx::testing::eventually([&] { return periodic().size() == 1; }, 10s));
    // The equal registration again: refused, and not as a duplicate.
    EXPECT_FALSE(put(description("media", "fd00::1", 8080, "u2")));
    EXPECT_EQ(log.count("SDStateMachine::handlePUT found"), 0u);
    // A search of it: refused with both lines.
    EXPECT_FALSE(get("media"));
    EXPECT_EQ(log.count("SDStateMachine::handleGET found 0 aperiodic Services in unexpected State x Type!"), 1u);
    EXPECT_EQ(log.count("SDStateMachine::handleGET found 1 periodic Services in unexpected State x Type!"), 1u);

    // Another node offering the same name is another instance.
    auto other = offer("media", "fd00::2", 8080, 120);
    hub.onOfferServiceReceived(other);
    ASSERT_EQ(periodic().size(), 2u);
    EXPECT_EQ(periodic().back()->getType(), SDService::Type::DISCOVERED);
    EXPECT_EQ(periodic().back()->getInstanceId(), 2);
    EXPECT_EQ(registry.count(Payload::SERVICE_DISCOVERED), 1u);

    // A find of a name known only as another node's: refused with both
    // lines (the payload's result says only that the hub handled it).
    auto radio = offer("radio", "fd00::2", 8081, 120);
    hub.onOfferServiceReceived(radio);
    auto askRadio = find("radio");
    hub.onFindServiceReceived(askRadio);
    EXPECT_EQ(log.count("SDStateMachine::handleFIND found 0 aperiodic Services in unexpected State x Type!"), 1u);
    EXPECT_EQ(log.count("SDStateMachine::handleFIND found 1 periodic Services in unexpected State x Type!"), 1u);

    // A find of an offer being withdrawn: taken, and no answer is owed.
    ASSERT_TRUE(hub.removeService("u1"));
    auto askMedia = find("media");
    hub.onFindServiceReceived(askMedia);
    for (const auto& r : aperiodic()) {
        EXPECT_NE(r->getState(), SDService::State::ONCE);
    }
    EXPECT_EQ(log.count("SD received FIND_SERVICE for \"media\", which is in shutdown."), 1u);
}

// Another node's offer whose configuration the receiver does not take: each
// is skipped with its line and never reaches the node's list.
TEST_F(SdEngine, OffersWithAForeignConfigurationOrAnUnusableAddressAreSkipped)
{
    allowAll();
    using Pairs = ConfigurationPairs;
    const struct Case {
        const char* what;
        std::function<void(Pairs&)> change;
        const char* address;
        const char* line;
    } cases[] = {
        {"l6proto twice", [](Pairs& p) { p.emplace("l6proto", "wexa"); }, "fd00::2",
            "Skip processing OFFER_SERVICE due to invalid number Applicationprotocols: 2!"},
        {"another l6proto", [](Pairs& p) { p.erase("l6proto"); p.emplace("l6proto", "http"); }, "fd00::2",
            "Skip processing OFFER_SERVICE due to invalid Applicationprotocol: \"http\"!"},
        {"no txtvers", [](Pairs& p) { p.erase("txtvers"); }, "fd00::2",
            "Skip processing OFFER_SERVICE due to invalid number TXT-record versions: 0!"},
        {"txtvers 2", [](Pairs& p) { p.erase("txtvers"); p.emplace("txtvers", "2"); }, "fd00::2",
            "Skip processing OFFER_SERVICE due to invalid TXT-record version: \"2\"!"},
        {"the wildcard address", [](Pairs&) {}, "::", "Failed to handle OFFER_SERVICE due to invalid IP address \"::\"."},
        {"the loopback address", [](Pairs&) {}, "::1",
            "Failed to handle OFFER_SERVICE due to invalid IP address \"::1\"."},
    };
    for (const Case& c : cases) {
        log.channel().clear();
        auto payload = offer("media", c.address, 8080, 120);
        for (auto& option : payload.entryData.options) {
            const auto configuration = option.cast<SOME_IP_SD_Option_Configuration>();
            if (!configuration.isNull()) {
                Pairs pairs = configuration->getConfigurationPairs();
                c.change(pairs);
                option = new SOME_IP_SD_Option_Configuration(pairs);
            }
        }
        hub.onOfferServiceReceived(payload);
        EXPECT_FALSE(payload.result) << c.what;
        EXPECT_EQ(log.count(c.line), 1u) << c.what;
        EXPECT_TRUE(periodic().empty()) << c.what;
    }
    EXPECT_EQ(registry.count(Payload::SERVICE_DISCOVERED), 0u);
}

// A find names its service once: of several names the first is used, and a
// find without one is refused.
TEST_F(SdEngine, AFindIsReadByItsFirstName)
{
    const auto withNames = [&](const std::function<void(ConfigurationPairs&)>& change) {
        auto payload = find("media");
        for (auto& option : payload.entryData.options) {
            const auto configuration = option.cast<SOME_IP_SD_Option_Configuration>();
            if (!configuration.isNull()) {
                ConfigurationPairs pairs = configuration->getConfigurationPairs();
                change(pairs);
                option = new SOME_IP_SD_Option_Configuration(pairs);
            }
        }
        hub.onFindServiceReceived(payload);
        return payload.result;
    };
    EXPECT_TRUE(withNames([](ConfigurationPairs& p) { p.emplace("otherserv", "radio"); }));
    EXPECT_EQ(log.count("Found multiple names while handling FIND_SERVICE Configuration Option, using first: "
                        "\"media\" !"),
        1u);
    EXPECT_EQ(log.count("SD received FIND_SERVICE for \"media\", which is unknown."), 1u);
    EXPECT_FALSE(withNames([](ConfigurationPairs& p) { p.erase("otherserv"); }));
    EXPECT_EQ(log.count("Failed to handle FIND_SERVICE due to missing name record in Configuration Option!"), 1u);
}

TEST_F(SdEngine, WithdrawalOfOneOfTwoInstancesFromAThirdAddress)
{
    allowAll();
    auto first = offer("media", "fd00::2", 8080, 120);
    hub.onOfferServiceReceived(first);
    auto second = offer("media", "fd00::3", 8080, 120);
    hub.onOfferServiceReceived(second);
    ASSERT_EQ(periodic().size(), 2u);
    EXPECT_EQ(periodic().back()->getInstanceId(), 2);
    auto third = offer("media", "fd00::4", 8080, 0);
    hub.onOfferServiceReceived(third);
    EXPECT_EQ(log.count("SDStateMachine::handleSTOPOFFER found 0 duplicate Service(s)!"), 1u);
    EXPECT_EQ(periodic().size(), 2u);
    auto gone = offer("media", "fd00::3", 8080, 0);
    hub.onOfferServiceReceived(gone);
    ASSERT_EQ(periodic().size(), 1u);
    EXPECT_EQ(periodic().front()->getWexaDescription().getIpAddress().toString(), "fd00::2");
}

TEST_F(SdEngine, ServicesOfOtherNodesAreBoundedWithoutEvictingKnownOnes)
{
    allowAll();
    const size_t limit = SDStateMachine::MaxDiscoveredServices;
    for (size_t i = 0; i < limit + 20; ++i) {
        char source[32];
        std::snprintf(source, sizeof(source), "fd00::1:%zx", i);
        auto o = offer("svc-" + std::to_string(i), source, uint16_t(1000 + i), 120);
        hub.onOfferServiceReceived(o);
    }
    EXPECT_EQ(periodic().size(), limit);
    EXPECT_EQ(registry.count(Payload::SERVICE_DISCOVERED), limit);
    EXPECT_EQ(log.count("services of other nodes known already"), 20u);
    // The first one is still known and renewed, not pushed out.
    auto renewal = offer("svc-0", "fd00::1:0", 1000, 120);
    hub.onOfferServiceReceived(renewal);
    EXPECT_EQ(log.count("re-set TTL of Discovered \"svc-0\" with instance #1."), 1u);
}

// One node offers more services than its share and renews them all: it
// keeps its share, the rest are refused before the check is asked, and
// another node's new service is still taken in.
TEST_F(SdEngine, OneNodeKeepsAtMostItsShareOfTheServicesOfOtherNodes)
{
    std::atomic<int> checked{0};
    hub.setRemoteOfferCheck([&](const WexaServiceDescription&) {
        ++checked;
        return true;
    });
    const size_t share = SDStateMachine::MaxDiscoveredPerNode;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < share + 50; ++i) {
            auto o = offer("svc-" + std::to_string(i), "fd00::66", uint16_t(1000 + i), 120);
            hub.onOfferServiceReceived(o);
        }
    }
    EXPECT_EQ(periodic().size(), share);
    EXPECT_EQ(checked.load(), static_cast<int>(share));
    EXPECT_EQ(log.count("services of node \"fd00::66\" known already"), 2 * 50u);
    auto other = offer("wanted", "fd00::2", 8080, 120);
    hub.onOfferServiceReceived(other);
    EXPECT_EQ(periodic().size(), share + 1);
    EXPECT_EQ(registry.count(Payload::SERVICE_DISCOVERED), share + 1);
}

TEST_F(SdEngine, ReceiveQueueIsBounded)
{
    // The request handler is not running: datagrams wait, up to the bound.
    const int bound = SDCommunicationHub::MaxQueuedDatagrams;
    for (int i = 0; i < bound + 44; ++i) {
        char* raw = static_cast<char*>(std::malloc(4));
        Multicast::MulticastReceiver::MulticastDataPtr datagram =
            new Multicast::MulticastReceiver::MulticastData(raw, 4, Poco::Net::SocketAddress("fd00::2", 30491));
        hub.onMessageReceived(datagram);
    }
    EXPECT_EQ(hub.droppedDatagrams(), 44u);
    EXPECT_EQ(log.count("SDCommunicationHub - receive queue full, 1 datagram(s) dropped so far."), 1u);
}

TEST_F(SdEngine, AnAnnouncementWithoutRecordsSendsNothing)
{
    // The hub as it is, not the recording one: it is not started, so a send
    // fails with the sender's "not initialised" error, as the last row shows.
    SDService::Ptr record = new SDService(description("media", "fd00::1", 8080));
    record->setType(SDService::Type::ANNOUNCED);
    const struct {
        const char* name;
        std::vector<SDService::Ptr> records;
        size_t warnings;
        size_t sends;
    } rows[] = {
        {"an empty list", {}, 1, 0},
        {"only empty records", {SDService::Ptr(), SDService::Ptr()}, 0, 0},
        {"a record", {record}, 0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        log.channel().clear();
        hub.SDCommunicationHub::announce(row.records);
        EXPECT_EQ(log.count("SDCommunicationHub - received empty list to announce!"), row.warnings);
        EXPECT_EQ(log.count("MulticastSender failed to send package, external IP address was not initialised!"),
            row.sends);
    }
}

// Without a host dispatcher neither a facade (which builds its hub) nor a
// hub can be made.
TEST(SdHub, WithoutAHostDispatcherNoneIsBuilt)
{
    ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
    const std::string expected = "Can not start MulticastReceiver, OEM-Dispatcher is not available!";
    try {
        ServiceDiscovery facade;
        ADD_FAILURE() << "a facade without a dispatcher";
    } catch (const Poco::Exception& e) {
        EXPECT_EQ(e.message(), expected);
    }
    std::optional<ServiceDiscovery> facade;
    {
        sd_test::Published_dispatcher host;
        facade.emplace();
    }
    try {
        Recording_hub hub(*facade);
        ADD_FAILURE() << "a hub without a dispatcher";
    } catch (const Poco::Exception& e) {
        EXPECT_EQ(e.message(), expected);
    }
}

}  // namespace
