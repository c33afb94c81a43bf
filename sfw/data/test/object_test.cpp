#include "test_object.h"

#include "log_capture_channel.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Stringifier.h>

#include <gtest/gtest.h>

#include "nx/testing/fresh_process.h"
#include "test_rounds.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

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
