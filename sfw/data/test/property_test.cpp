/*
 * Checks how a typed property takes a new value, which events follow and how its owner's lock
 * guards the change. An accepted change stores the value, raises ValueChanged with the old one and
 * then Updated; a refused one returns false and raises neither. Recorder turns that sequence into
 * a string for the tests to compare. Where a thread is expected to block, a 100 ms timeout on its
 * future shows it. Owners are declared before their properties, so a property ends while its owner
 * still exists.
 */
#include "test_object.h"

#include <Poco/Delegate.h>
#include <Poco/JSON/Stringifier.h>

#include <gtest/gtest.h>

#include <nx/testing/gate.h>

#include <chrono>
#include <atomic>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include <thread>

namespace {

using namespace Wexa::Data::Base;
using sfw_data_test::Test_object;

// Takes a Var rather than an object, so a bare value renders too: the text b comes out with its
// quotes, an empty array as [].
std::string json(const Poco::Dynamic::Var& value)
{
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(value, out);
    return out.str();
}

// Records both change events of a property in the order they came.
template <typename P>
struct Recorder {
    // Registers this object's address with both events, so a recorder is declared after its
    // property and ends first; the destructor then removes the delegates from a property that
    // still exists.
    explicit Recorder(P& property) : p(property)
    {
        p.ValueChanged += Poco::delegate(this, &Recorder::onValue);
        p.Updated += Poco::delegate(this, &Recorder::onUpdated);
    }
    ~Recorder()
    {
        p.ValueChanged -= Poco::delegate(this, &Recorder::onValue);
        p.Updated -= Poco::delegate(this, &Recorder::onUpdated);
    }
    void onValue(const void*, typename P::ValueChangedEventPayload& payload)
    {
        // One letter per event: a single accepted change leaves "VU", two leave "VUVU", so a
        // missing, repeated or swapped event shows in one comparison.
        order += "V";
        old_value = payload.getOldValue().toString();
        // This payload carries the old value in getOldValue() and leaves getPreviousValue() empty;
        // the Updated payload is the one that fills getPreviousValue().
        EXPECT_TRUE(payload.getPreviousValue().isEmpty());
        EXPECT_EQ(payload.getSourceProperty(), &p);
    }
    void onUpdated(const void*, PropertyEventPayload& payload)
    {
        // Updated also reports other events, such as a change of owner, which must not count as
        // value changes.
        if (payload.getEvent() != PropertyEventPayload::PROPERTY_VALUE_CHANGED) {
            return;
        }
        order += "U";
        previous = json(payload.getPreviousValue());
    }
    P& p;
    std::string order;
    std::string old_value;
    std::string previous;
};

TEST(Property, ChangeRaisesValueChangedThenUpdated)
{
    Test_object owner;
    PropertyString name("name", &owner, PropertyValueString("Abbey"));
    Recorder<PropertyString> events(name);
    EXPECT_TRUE(name.setValueFromString("Abbey"));  // the same text is a change too
    EXPECT_EQ(events.order, "VU");
    EXPECT_TRUE(name.setValue(std::string("Road")));
    EXPECT_EQ(events.order, "VUVU");
    EXPECT_EQ(events.old_value, "Abbey");
    EXPECT_EQ(events.previous, "\"Abbey\"");
    EXPECT_EQ(name.getValue(), "Road");
    // For this string property clear() is refused and raises nothing, unlike the array property
    // further down.
    EXPECT_FALSE(name.clear());
    EXPECT_EQ(events.order, "VUVU");
}

TEST(Property, RefusedChangesRaiseNothing)
{
    Test_object owner;
    // Starts at 1969 with bounds 1900 and 2100, so 1800 below falls under the minimum.
    PropertyInteger year("year", &owner, PropertyValueNumberBase<int64_t>(1969, 1900, 2100, {}));
    Recorder<PropertyInteger> events(year);
    EXPECT_FALSE(year.setValue(int64_t(1800)));
    // Text that is not a number is reported by the return value, not by an exception.
    EXPECT_FALSE(year.setValueFromString("abc"));
    owner.writable = false;
    // No lock is taken: another thread's write lock does not block the refusal.
    std::thread holder([&] {
        Wexa::RecursiveRWLockPtr lock = owner.getPropertyLock();
        lock->writeLock();
        EXPECT_FALSE(year.setValue(int64_t(1970)));
        lock->writeUnlock();
    });
    holder.join();
    EXPECT_FALSE(year.setValueFromString("1970"));
    EXPECT_EQ(events.order, "");
    EXPECT_EQ(year.getValue(), 1969);
    // Only the plain value is taken over; the bounds stay.
    owner.writable = true;
    EXPECT_TRUE(year.setPropertyValue(PropertyValueNumberBase<int64_t>(2000, {}, {}, {})));
    // The argument has no bounds of its own, so 3000 is refused by the property's maximum of 2100.
    // Had the call before it taken over the empty bounds along with 2000, this one would succeed.
    EXPECT_FALSE(year.setPropertyValue(PropertyValueNumberBase<int64_t>(3000, {}, {}, {})));
    EXPECT_EQ(year.getValue(), 2000);
}

TEST(Property, OwnerlessPropertyChangesWithoutLock)
{
    // Without an owner there is no lock to take and no write-access rule to ask, so the change
    // goes through.
    PropertyString free("free", nullptr, PropertyValueString("a"));
    EXPECT_TRUE(free.isModifiable());
    EXPECT_TRUE(free.getLock().isNull());
    EXPECT_TRUE(free.setValue(std::string("b")));
    EXPECT_EQ(json(free.toJSON(0)), "\"b\"");
}

// The lock calls a typed property makes act on its owner's lock, and do
// nothing without an owner.
struct Locking_property : PropertyString {
    using Base = PropertyString;
    using Base::Base;
    using PropertyBase::readLock;
    using PropertyBase::readUnlock;
    using PropertyBase::writeLock;
    using PropertyBase::writeUnlock;
};

TEST(Property, LockCallsActOnTheOwnersLock)
{
    using namespace std::chrono_literals;
    Test_object owner;
    Locking_property name("name", &owner, PropertyValueString("a"));
    Wexa::RecursiveRWLockPtr lock = owner.getPropertyLock();
    name.writeLock();
    // The launch policy forces a real thread. A deferred task would not run until get(), and
    // wait_for would report deferred instead of timeout.
    std::future<void> reader = std::async(std::launch::async, [&] {
        lock->readLock();
        lock->readUnlock();
    });
    EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout);
    name.writeUnlock();
    reader.get();
    name.readLock();
    // The probe is a writer this time, because a second reader could share the lock and would not
    // show that it is held.
    std::future<void> writer = std::async(std::launch::async, [&] {
        lock->writeLock();
        lock->writeUnlock();
    });
    EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout);
    name.readUnlock();
    writer.get();

    Locking_property free("free", nullptr, PropertyValueString("b"));
    free.writeLock();
    free.readLock();
    free.readUnlock();
    free.writeUnlock();
    EXPECT_TRUE(free.getLock().isNull());
}

TEST(Property, ListenerThrowKeepsTheChangeAndReleasesTheLock)
{
    Test_object owner;
    PropertyString name("name", &owner, PropertyValueString("a"));
    sfw_data_test::Listener<PropertyString::ValueChangedEventPayload> thrower(
        [](const void*, PropertyString::ValueChangedEventPayload&) { throw std::runtime_error("listener"); });
    sfw_data_test::listen(name.ValueChanged, thrower);
    EXPECT_THROW(name.setValue(std::string("b")), std::runtime_error);
    // The thrower has to go before the next change: an exception leaving the function of a
    // std::thread ends the process.
    sfw_data_test::unlisten(name.ValueChanged, thrower);
    EXPECT_EQ(name.getValue(), "b");
    // Another thread makes this change because a lock left behind by the throw would block it, and
    // join() would not return.
    std::thread other([&] { EXPECT_TRUE(name.setValue(std::string("c"))); });
    other.join();
    EXPECT_EQ(name.getValue(), "c");
}

// A change held in its ValueChanged listener (the owner's write lock held)
// meets another thread's read, another thread's change and a listener added
// from another thread: the read waits and sees the held change, the second
// change comes after it (its old value is the held one), and the listener
// added during the raise hears only the next change.
TEST(Property, ChangeHeldInItsListenerMeetsOtherThreads)
{
    using namespace std::chrono_literals;
    enum class Other { read, change, add_listener };
    for (const Other other : {Other::read, Other::change, Other::add_listener}) {
        SCOPED_TRACE(static_cast<int>(other));
        Test_object owner;
        PropertyString name("name", &owner, PropertyValueString("a"));
        nx::testing::Gate gate;
        std::vector<std::string> olds;
        sfw_data_test::Listener<PropertyString::ValueChangedEventPayload> holder(
            [&](const void*, PropertyString::ValueChangedEventPayload& payload) {
                // Two threads may append here, but the owner's write lock is held during the raise
                // and puts them in order. The test reads the vector after both futures have
                // finished.
                olds.push_back(payload.getOldValue().getValue());
                // Only the first change stops at the gate. A later c or d in the same round finds
                // two entries and runs through.
                if (olds.size() == 1) {
                    gate.pass();
                }
            });
        std::atomic<int> late_heard{0};
        sfw_data_test::Listener<PropertyString::ValueChangedEventPayload> late(
            [&](const void*, PropertyString::ValueChangedEventPayload&) { ++late_heard; });
        sfw_data_test::listen(name.ValueChanged, holder);
        std::future<bool> held = std::async(std::launch::async, [&] { return name.setValue(std::string("b")); });
        // The side thread must not start before the change is inside its listener; otherwise it
        // could read "a" or make its own change first.
        ASSERT_TRUE(gate.wait_held());
        std::future<std::string> side = std::async(std::launch::async, [&]() -> std::string {
            switch (other) {
            case Other::read:
                return name.getValue();
            case Other::change:
                return name.setValue(std::string("c")) ? "changed" : "refused";
            case Other::add_listener:
                sfw_data_test::listen(name.ValueChanged, late);
                return "added";
            }
            return "";
        });
        if (other == Other::add_listener) {
            // This get() comes before the gate opens, so it returns only if adding a listener does
            // not wait for the running raise.
            EXPECT_EQ(side.get(), "added");  // the event's own mutex is free during the raise
        } else {
            EXPECT_EQ(side.wait_for(100ms), std::future_status::timeout);  // waits for the held change
        }
        gate.open();
        EXPECT_TRUE(held.get());
        switch (other) {
        case Other::read:
            // The new value is stored before ValueChanged is raised, so the delayed read gets "b"
            // and not "a".
            EXPECT_EQ(side.get(), "b");
            EXPECT_EQ(olds, std::vector<std::string>{"a"});
            break;
        case Other::change:
            EXPECT_EQ(side.get(), "changed");
            // The changes ran as a to b, then b to c, which gives the old values a and b.
            EXPECT_EQ(olds, (std::vector<std::string>{"a", "b"}));
            EXPECT_EQ(name.getValue(), "c");
            break;
        case Other::add_listener:
            EXPECT_EQ(late_heard.load(), 0);
            EXPECT_TRUE(name.setValue(std::string("d")));
            EXPECT_EQ(late_heard.load(), 1);
            sfw_data_test::unlisten(name.ValueChanged, late);
            break;
        }
        sfw_data_test::unlisten(name.ValueChanged, holder);
    }
}

TEST(PropertyArray, ClearAddRemoveAndMatches)
{
    Test_object owner;
    PropertyStringArray tags("tags", &owner, PropertyValueArray<PropertyValueString>());
    EXPECT_TRUE(tags.isArray());
    EXPECT_FALSE(tags.isReference());
    // Matching goes by element, so even a pattern that fits any text finds nothing in an empty
    // array.
    EXPECT_FALSE(tags.matches(Poco::RegularExpression(".*")));
    Recorder<PropertyStringArray> events(tags);
    EXPECT_TRUE(tags.clear());  // also when empty
    EXPECT_EQ(events.order, "VU");
    EXPECT_EQ(events.previous, "[]");
    EXPECT_TRUE(tags.addElement(std::string("rock")));
    EXPECT_TRUE(tags.addElement(PropertyValueString("pop")));
    EXPECT_TRUE(tags.matches(Poco::RegularExpression("po.")));
    // The pattern has to cover a whole element: "po." fits pop, while "ro" is just the start of
    // rock.
    EXPECT_FALSE(tags.matches(Poco::RegularExpression("ro")));
    EXPECT_TRUE(tags.setValueFromString(R"(["jazz"])"));
    // The JSON text replaced the whole content. The earlier elements render with pop first
    // although rock was added first, so this is not the order of insertion.
    EXPECT_EQ(events.previous, R"(["pop","rock"])");
    EXPECT_EQ(tags.toStringVector(), (std::vector<std::string>{"jazz"}));
    EXPECT_TRUE(tags.removeElement(PropertyValueString("jazz")));
    // The first removal took the only jazz, so the second finds no element and reports false.
    EXPECT_FALSE(tags.removeElement(PropertyValueString("jazz")));
    EXPECT_EQ(json(tags.toJSON(0)), "[]");
}

TEST(Property, DestroyedWhileTheValueIsIntact)
{
    Test_object owner;
    std::string seen;
    int count = 0;
    sfw_data_test::Listener<PropertyEventPayload> probe([&](const void*, PropertyEventPayload& p) {
        ++count;
        // Reads the typed value through the base interface during destruction, which works only if
        // Destroyed is raised before the value member is gone.
        seen = p.getSourceProperty()->getPropertyValueBase().toString();
        // The exception must not leave the property's destructor, as that would end the process;
        // reaching the checks below shows that it was swallowed.
        throw std::runtime_error("dropped");
    });
    {
        PropertyString name("name", &owner, PropertyValueString("kept"));
        // The probe is declared outside this block so that it is still alive when the property's
        // destructor calls it.
        sfw_data_test::listen(name.Destroyed, probe);
    }
    EXPECT_EQ(count, 1);
    EXPECT_EQ(seen, "kept");
}

}  // namespace
