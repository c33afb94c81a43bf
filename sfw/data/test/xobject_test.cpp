/*
 * Exercises XObject through a thin subclass: which URI and JSON an object gets, who may change its
 * properties, which JSON input is refused, how objects compare and what is reported on
 * destruction. Plain fixes the type and opens up initXObjectFromJSON and setName, so a test can
 * change a name as the object itself or, through getName(), as an outsider. Log lines and JSON
 * text are compared exactly, which makes their wording part of the contract checked here.
 */
#include "sfw/data/Data/XObject.h"

#include "log_capture_channel.h"
#include "test_object.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <nx/testing/gate.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using namespace Wexa::Data;
using namespace Wexa::Data::Base;

// The nested type shows up in two expected results: "/media/" at the head of the derived URI and
// "media.thing" in the log line of a failed init.
class Plain : public XObject {
public:
    Plain() : XObject(Type("thing", Type("media"))) {}
    Plain(const std::string& name, const std::string& id)
        : XObject(Type("thing", Type("media")), PropertyValueString(name), PropertyValueUuid(std::string(id)))
    {
    }
    explicit Plain(const Poco::JSON::Object::Ptr& json) : XObject(Type("thing", Type("media")), json) {}
    using XObject::initXObjectFromJSON;
    using XObject::setName;
};

// Malformed text throws in the parser, and text whose top level is not an object throws in
// extract, so a bad literal ends the test instead of yielding a null pointer.
Poco::JSON::Object::Ptr parse(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

// The two ids differ in the last digit only, so id_a sorts before id_b; OrderAndEquality depends
// on that.
const char* const id_a = "6f1c2d3e-0000-4000-8000-000000000001";
const char* const id_b = "6f1c2d3e-0000-4000-8000-000000000002";

TEST(XObject, IdentityAndUri)
{
    const Plain object("first", id_a);
    // No URI was passed in: it is put together from the outer type's name and the id.
    EXPECT_EQ(object.getUri().getPropertyValue().toString(), std::string("/media/") + id_a);
    std::ostringstream out;
    object.toJSON(0)->stringify(out);
    EXPECT_EQ(out.str(), std::string(R"({"id":")") + id_a + R"(","name":"first","uri":"/media/)" + id_a + "\"}");
    EXPECT_EQ(object.getPropertyKeys(), (std::vector<std::string>{"id", "name", "uri"}));
    // Equality goes by id, so this shows that default construction gives each object an id of its
    // own.
    EXPECT_NE(Plain(), Plain());
}

TEST(XObject, OnlyTheObjectChangesItsOwnProperties)
{
    Plain object("first", id_a);
    // The const_cast gets past the compiler on purpose: the refusal has to come at run time, as a
    // false result with the old name kept.
    EXPECT_FALSE(const_cast<PropertyString&>(object.getName()).setValue(std::string("other")));
    EXPECT_EQ(object.getName().getValue(), "first");
    object.setName(PropertyValueString("second"));
    EXPECT_EQ(object.getName().getValue(), "second");
}

// While the object changes its own name (held in a listener of that change),
// another thread's change of the name from outside is refused: the window
// in which the object names the key is its own thread's alone.
TEST(XObject, OwnChangeIsNoOpeningForOtherThreads)
{
    Plain object("first", id_a);
    PropertyString& name = const_cast<PropertyString&>(object.getName());
    nx::testing::Gate gate;
    sfw_data_test::Listener<PropertyString::ValueChangedEventPayload> holder(
        [&](const void*, PropertyString::ValueChangedEventPayload&) { gate.pass(); });
    sfw_data_test::listen(name.ValueChanged, holder);
    std::future<void> own = std::async(std::launch::async, [&] { object.setName(PropertyValueString("second")); });
    // The second thread may start only once the first is known to be inside its change; an earlier
    // attempt would prove nothing about that window.
    ASSERT_TRUE(gate.wait_held());
    std::future<bool> outside = std::async(std::launch::async, [&] { return name.setValue(std::string("intruder")); });
    // Refused at once, or waiting for the lock: either way it must not pass.
    outside.wait_for(std::chrono::milliseconds(100));
    // Opening comes before both get() calls, since the holder cannot finish while held and the
    // outsider may be waiting for its lock.
    gate.open();
    own.get();
    EXPECT_FALSE(outside.get());
    EXPECT_EQ(name.getValue(), "second");
    sfw_data_test::unlisten(name.ValueChanged, holder);
}

TEST(XObject, InitFromJson)
{
    sfw_util_test::Framework_log_capture log;
    Plain object;
    // The number 5 is taken as the text "5", while a null uri counts as not found.
    EXPECT_EQ(object.initXObjectFromJSON(parse(std::string(R"({"id":")") + id_a + R"(","name":5,"uri":null})")).value(),
              OperationResult::UNKNOWN_PROPERTY);
    EXPECT_EQ(log.count("Error: Failed to init property uri for media.thing: not found in JSON Object."), 1u);
    EXPECT_EQ(object.getName().getValue(), "5");  // set before the failure, kept
    EXPECT_EQ(object.initXObjectFromJSON(parse(R"({"id":"nope","name":"x","uri":"/x"})")).value(),
              OperationResult::INVALID_VALUE);
    EXPECT_EQ(object.initXObjectFromJSON(nullptr).value(), OperationResult::PROCESSING_ERROR);
    // A constructor has no result to return, so the missing uri arrives as an exception here.
    EXPECT_THROW(Plain(parse(R"({"id":"6f1c2d3e-0000-4000-8000-000000000001","name":"x"})")), Poco::DataException);
    const Plain whole(parse(std::string(R"({"id":")") + id_b + R"(","name":"n","uri":"/media/n"})"));
    EXPECT_EQ(whole.getIdentification().toString(), id_b);
}

TEST(XObject, UuidsAreCanonical)
{
    Plain object;
    // Upper case and trailing text would be second names for one id.
    for (const char* text : {"6F1C2D3E-0000-4000-8000-000000000001", "6f1c2d3e-0000-4000-8000-000000000001x",
                             "6f1c2d3e000040008000000000000001"}) {
        EXPECT_EQ(object.initXObjectFromJSON(parse(std::string(R"({"id":")") + text + R"(","name":"n","uri":"/u"})"))
                      .value(),
                  OperationResult::INVALID_VALUE)
            << text;
    }
}

TEST(XObject, OrderAndEquality)
{
    const Plain a("same", id_a);
    const Plain b("same", id_b);
    const Plain c("other", id_a);
    // With equal names the ids break the tie: ...01 comes before ...02.
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a == c);  // ids decide equality
    // a == c and c < a hold together, so equality and order must not be derived from each other.
    EXPECT_TRUE(c < a);   // names decide order first
}

TEST(XObject, CopyAndDestroyed)
{
    int destroyed = 0;
    struct Counter {
        int& n;
        void on(const void*, const XObject&) { ++n; }
    } counter{destroyed};
    {
        Plain original("x", id_a);
        original.Destroyed += Poco::delegate(&counter, &Counter::on);
        const Plain copy(original);
        EXPECT_TRUE(copy == original);
        EXPECT_EQ(copy.getName().getValue(), "x");
        // Each object has its own lock, so holding one does not block changes to its copy.
        EXPECT_NE(copy.getPropertyLock().get(), original.getPropertyLock().get());
    }
    EXPECT_EQ(destroyed, 1);  // the copy had no listeners

    // A listener that throws does not leave the destructor.
    struct Throwing {
        void on(const void*, const XObject&) { throw Poco::IllegalStateException("listener broke"); }
    } throwing;
    {
        Plain object("y", id_a);
        object.Destroyed += Poco::delegate(&counter, &Counter::on);
        object.Destroyed += Poco::delegate(&throwing, &Throwing::on);
    }
    // Getting here is half the check: an exception leaving the destructor would have ended the
    // process.
    EXPECT_EQ(destroyed, 2);
}

}  // namespace
