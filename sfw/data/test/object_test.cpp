#include "test_object.h"

#include "log_capture_channel.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Stringifier.h>

#include <gtest/gtest.h>

#include "nx/testing/fresh_process.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <utility>
#include <unistd.h>

namespace {

using namespace Wexa::Data::Base;
using sfw_data_test::Test_object;

std::string json(const Poco::JSON::Object::Ptr& object)
{
    std::ostringstream out;
    object->stringify(out);
    return out.str();
}

TEST(ObjectType, DerivedIdentifierAndPath)
{
    const Object::Type media("media");
    EXPECT_EQ(media.identifier(), "media");
    EXPECT_EQ(media.path(), "/");
    const Object::Type albums("albums", media);
    EXPECT_EQ(albums.identifier(), "media.albums");
    EXPECT_EQ(albums.path(), "/media/");
    const Test_object owner(albums);
    const Object::Type tracks("tracks", owner);
    EXPECT_EQ(tracks.identifier(), "media.albums.tracks");
    EXPECT_EQ(tracks.path(), "/media/albums/");
}

TEST(Object, NeedsALockAndKeys)
{
    struct No_lock : Object {
        No_lock() : Object(Type("x"), Wexa::RecursiveRWLockPtr()) {}
        Poco::UUID getIdentification() const override { return Poco::UUID(); }
        bool checkWriteAccess(const PropertyKey&) const override { return true; }
    };
    try {
        No_lock object;
        FAIL() << "no throw";
    } catch (const Poco::NullPointerException& e) {
        EXPECT_EQ(e.message(), "Every Object requires a RWLock!");
    }
    Test_object owner;
    EXPECT_THROW(PropertyString("", &owner, PropertyValueString("x")), Poco::AssertionViolationException);
    EXPECT_TRUE(owner.getPropertyKeys().empty());
}

TEST(Object, NullEntriesAreKnownButNotAvailable)
{
    sfw_util_test::Framework_log_capture log;
    Test_object owner;
    EXPECT_TRUE(owner.registerProperty("c", nullptr));
    EXPECT_TRUE(owner.knowsProperty("c"));
    EXPECT_FALSE(owner.hasProperty("c"));
    EXPECT_EQ(owner.getProperty("c"), nullptr);
    EXPECT_EQ(log.count("Trace: media::getProperty: property c is not available"), 1u);
    EXPECT_EQ(owner.getProperty("zz"), nullptr);
    EXPECT_EQ(log.count("Warning: media::getProperty: property zz is unknown"), 1u);

    PropertyString b("b", &owner, PropertyValueString("B"));
    PropertyString a("a", &owner, PropertyValueString("A"));
    PropertyString upper("A", &owner, PropertyValueString("upper"));
    EXPECT_EQ(owner.getPropertyKeys(), (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_EQ(json(owner.toJSON(0)), R"({"A":"upper","a":"A","b":"B"})");

    // A taken key refuses a second property and keeps the first.
    PropertyString second("a", nullptr, PropertyValueString("2"));
    EXPECT_FALSE(owner.registerProperty("a", &second));
    EXPECT_EQ(owner.getProperty("a"), &a);
    // A null entry takes a property later.
    PropertyString c("c", &owner, PropertyValueString("C"));
    EXPECT_EQ(owner.getProperty("c"), &c);
}

TEST(Object, DestroyedPropertyLeavesAKnownKey)
{
    Test_object owner;
    auto p = std::make_unique<PropertyString>("name", &owner, PropertyValueString("x"));
    int destroyed = 0;
    sfw_data_test::Listener<PropertyEventPayload> probe([&](const void*, PropertyEventPayload& payload) {
        ++destroyed;
        EXPECT_EQ(payload.getEvent(), PropertyEventPayload::PROPERTY_DESTROYED);
    });
    sfw_data_test::listen(p->Destroyed, probe);
    p.reset();
    EXPECT_EQ(destroyed, 1);  // once, although the typed part and the base both end
    EXPECT_TRUE(owner.knowsProperty("name"));
    EXPECT_FALSE(owner.hasProperty("name"));
    PropertyString again("name", &owner, PropertyValueString("y"));
    EXPECT_TRUE(owner.hasProperty("name"));
}

TEST(Object, MovingAPropertyToAnotherOwner)
{
    Test_object first;
    Test_object second;
    PropertyString p("name", &first, PropertyValueString("x"));
    int owner_events = 0;
    sfw_data_test::Listener<PropertyEventPayload> probe([&](const void*, PropertyEventPayload& payload) {
        if (payload.getEvent() == PropertyEventPayload::PROPERTY_OWNER_CHANGED) {
            ++owner_events;
        }
    });
    sfw_data_test::listen(p.Updated, probe);
    p.setParent(&first);
    EXPECT_EQ(owner_events, 0);
    p.setParent(&second);
    EXPECT_EQ(owner_events, 1);
    EXPECT_TRUE(second.registerProperty("name", &p));
    EXPECT_TRUE(first.knowsProperty("name"));
    EXPECT_FALSE(first.hasProperty("name"));
    EXPECT_EQ(second.getProperty("name"), &p);
    // The first owner hears nothing more: its write-access rule no longer
    // applies.
    first.writable = false;
    EXPECT_TRUE(p.setValue(std::string("y")));
    second.writable = false;
    EXPECT_FALSE(p.setValue(std::string("z")));
    EXPECT_EQ(p.getValue(), "y");
}

// Two threads move one property each between the same two owners, in
// opposite directions, while a third renders both: no move waits for the
// other for ever, and each property ends at its last owner. In a fresh
// process, so that a hang ends with it.
TEST(Object, MovesInOppositeDirectionsAtOnce)
{
    const std::string problem = nx::testing::run_in_fresh_process(
        [] {
            Test_object first;
            Test_object second;
            PropertyString p("p", &first, PropertyValueString("x"));
            PropertyString q("q", &second, PropertyValueString("y"));
            const int rounds = nx::testing::rounds(5000, 50000);
            std::atomic<bool> done{false};
            auto shuttle = [&](PropertyString& property, Test_object& from, Test_object& to) {
                for (int i = 0; i < rounds; ++i) {
                    to.registerProperty(property.getKey(), &property);
                    from.registerProperty(property.getKey(), &property);
                }
            };
            std::thread reader([&] {
                while (!done) {
                    first.toJSON(0);
                    second.getPropertyKeys();
                }
            });
            std::thread there([&] { shuttle(q, second, first); });
            shuttle(p, first, second);
            there.join();
            done = true;
            reader.join();
            if (first.getProperty("p") != &p || second.getProperty("q") != &q || second.hasProperty("p") ||
                first.hasProperty("q")) {
                return std::string("a property is not at its last owner");
            }
            return std::string();
        },
        std::chrono::seconds(60));
    EXPECT_EQ(problem, "");
}

// What the kernel says of a thread of this process: asleep (state S), and
// how often it has gone to sleep so far.
bool asleep(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

long sleeps(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

// Two moves of one property to two owners on two threads. The first mover
// has looked at the property's owner and waits for its own lock; meanwhile
// the property moves to a third owner, whose lock a reader then holds. The
// first mover must take the current owner's lock too, so it waits for the
// reader, and the property stays where the reader sees it until then.
TEST(Object, AMoveThatMeetsAnotherMoveOfItsPropertyTakesTheNewOwnersLock)
{
    struct Watched : Test_object {
        std::function<void()> onRegistered;
        void onRegisterProperty(const PropertyKey&, PropertyBase*) override
        {
            if (onRegistered) {
                onRegistered();
            }
        }
    };
    Watched owners[3];
    // The mover's own owner has the lowest lock, so it waits for that lock
    // before it takes the one of the owner it looked at.
    Watched* byLock[3] = {&owners[0], &owners[1], &owners[2]};
    std::sort(std::begin(byLock), std::end(byLock), [](const Watched* a, const Watched* b) {
        return std::less<const void*>()(a->getPropertyLock().get(), b->getPropertyLock().get());
    });
    Watched& target = *byLock[0];
    Watched& looked = *byLock[1];
    Watched& current = *byLock[2];
    PropertyString p("p", &looked, PropertyValueString("x"));
    std::atomic<bool> readerHolds{false};
    std::atomic<bool> movedUnderTheReader{false};
    target.onRegistered = [&] { movedUnderTheReader = movedUnderTheReader || readerHolds.load(); };

    // What the test holds is let go before the mover is joined, also when
    // an assertion ends the test early.
    struct Held {
        Wexa::RecursiveRWLockPtr write;
        Wexa::RecursiveRWLockPtr read;
        std::thread mover;
        ~Held()
        {
            if (!write.isNull()) {
                write->writeUnlock();
            }
            if (!read.isNull()) {
                read->readUnlock();
            }
            if (mover.joinable()) {
                mover.join();
            }
        }
    } held;
    held.write = target.getPropertyLock();
    held.write->writeLock();
    std::atomic<pid_t> moverTid{0};
    held.mover = std::thread([&] {
        moverTid = static_cast<pid_t>(::syscall(SYS_gettid));
        target.registerProperty("p", &p);
    });
    const auto bound = std::chrono::seconds(30);
    ASSERT_TRUE(nx::testing::eventually([&] { return moverTid.load() != 0 && asleep(moverTid); }, bound));
    ASSERT_TRUE(current.registerProperty("p", &p));  // the other move, done
    ASSERT_EQ(p.getParent(), &current);

    held.read = current.getPropertyLock();
    held.read->readLock();
    readerHolds = true;
    const long before = sleeps(moverTid);
    std::exchange(held.write, {})->writeUnlock();
    // The mover sleeps again: at the current owner's lock (or, without it,
    // in that owner's handler of the move it already made).
    const bool waitsAgain =
        nx::testing::eventually([&] { return sleeps(moverTid) > before && asleep(moverTid); }, bound);
    EXPECT_EQ(p.getParent(), &current) << "moved under the reader of its owner";
    readerHolds = false;
    std::exchange(held.read, {})->readUnlock();
    held.mover.join();
    EXPECT_TRUE(waitsAgain);
    EXPECT_FALSE(movedUnderTheReader.load());
    EXPECT_EQ(p.getParent(), &target);
    EXPECT_EQ(target.getProperty("p"), &p);
    EXPECT_FALSE(current.hasProperty("p"));
    EXPECT_FALSE(looked.hasProperty("p"));
}

// An object may share the lock of another (so that both change under one
// lock) and take a lock of its own again; the change waits for the holders
// of the lock it leaves.
TEST(Object, AdoptsAndResetsItsPropertyLock)
{
    struct Sharing : Test_object {
        using Object::adoptPropertyLock;
        using Object::resetPropertyLock;
    };
    Sharing a;
    Test_object b;
    const auto own = a.getPropertyLock();
    a.adoptPropertyLock(a);
    EXPECT_EQ(a.getPropertyLock().get(), own.get());
    a.adoptPropertyLock(b);
    EXPECT_EQ(a.getPropertyLock().get(), b.getPropertyLock().get());

    // A reader of the shared lock holds the change back until it is done.
    std::atomic<bool> reset{false};
    Wexa::RecursiveRWLockPtr shared = b.getPropertyLock();
    shared->readLock();
    std::thread changer([&] {
        a.resetPropertyLock();
        reset = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(reset.load());
    shared->readUnlock();
    changer.join();
    EXPECT_TRUE(reset.load());
    ASSERT_FALSE(a.getPropertyLock().isNull());
    EXPECT_NE(a.getPropertyLock().get(), b.getPropertyLock().get());
    EXPECT_NE(a.getPropertyLock().get(), own.get());
}

TEST(Object, UnregisterAllDetaches)
{
    Test_object owner;
    PropertyString p("name", &owner, PropertyValueString("x"));
    owner.unregisterAllProperties();
    EXPECT_EQ(p.getParent(), nullptr);
    EXPECT_FALSE(owner.knowsProperty("name"));
    EXPECT_TRUE(p.getLock().isNull());
}

}  // namespace
