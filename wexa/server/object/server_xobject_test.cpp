// The request callbacks of served objects, answered through the REST
// server's request simulator: reads allowed and changes refused by
// default, callbacks taken from the parent, failures logged and answered
// 500.

#include "wexa/server_xobject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/common.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "event/request_simulator.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "test_rounds.h"
#include "wexa/base_resource.h"

namespace wexa_server_xobject_test {

using ara::rest::ogm::Object;
using wexa::BaseXObject;
using wexa::ServerReply;
using wexa::ServerXObject;

// Sets only the link upwards, which the callback lookup follows; the parent does not list the node
// as a child. The node starts with the constructor's callbacks, so a test that wants it to follow
// its parent has to call ResetCallbacks first.
std::shared_ptr<ServerXObject> Node(const std::string& name, const std::shared_ptr<BaseXObject>& parent = nullptr)
{
    auto node = std::make_shared<ServerXObject>(ara::rest::Uuid::MakeV4(),
                                                ara::rest::Uri::Builder("/svc/" + name).ToUri(), name);
    node->SetParent(parent);
    return node;
}

// Builds an object with a single string field: Posted("colour", "red") stands for {"colour":
// "red"}.
ara::rest::Pointer<Object> Posted(const std::string& name, const std::string& value)
{
    auto object = ara::rest::MakePointer<Object>(ara::rest::GetDefaultAllocator());
    object->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(
        ara::rest::GetDefaultAllocator(), name,
        ara::rest::Pointer<ara::rest::ogm::Value>(
            ara::rest::MakePointer<ara::rest::ogm::String>(ara::rest::GetDefaultAllocator(), value))));
    return object;
}

// Runs `decide` with a reply and returns {allowed, status}: 200 when the
// request was allowed and nothing was answered.
struct Outcome {
    bool allowed;
    std::uint16_t status;
    bool operator==(const Outcome& other) const { return allowed == other.allowed && status == other.status; }
};

// GoogleTest prints values through this operator, so a failed comparison reads "refused 403"
// instead of a dump of bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome)
{
    return out << (outcome.allowed ? "allowed" : "refused") << " " << outcome.status;
}

Outcome Decide(const std::function<bool(ServerReply&)>& decide)
{
    // Starts as false, so a handler that never ran could not pass for an allowed request. The
    // handler writes to this local by reference, and it is read only after Simulate has returned.
    bool allowed = false;
    const ara::rest::event::RequestSimulator::Handler handler = [&](const ara::rest::ServerRequest&,
                                                                    ara::rest::ServerReply& reply) {
        ServerReply wrapped(reply, false);
        allowed = decide(wrapped);
    };
    ara::rest::event::RequestSimulator simulator(handler);
    const auto status = simulator.Simulate(ara::rest::Uri::Builder("/svc").ToUri());
    return {allowed, status};
}

// A change the object endpoint decides with a callback that has no trigger:
// an absent or refusing callback is a 403.
Outcome DecideWith(const ServerXObject::PreUpdateCallback& callback, const std::shared_ptr<ServerXObject>& object)
{
    // Follows the steps of RunPreCallback apart from its handling of exceptions, so callbacks
    // given here must not throw. The remove-field callback takes the same arguments as the update
    // callback, so both can be passed.
    return Decide([&](ServerReply& reply) {
        const auto data = Posted("name", "x");
        if (callback && callback(object, *data, reply)) {
            return true;
        }
        reply.SendForbidden();
        return false;
    });
}

// A refusal and a throw both make a trigger return false, so only the status tells kForbidden from
// kFailed.
const Outcome kAllowed{true, 200};
const Outcome kForbidden{false, 403};
const Outcome kFailed{false, 500};

TEST(ServerXObject, NewObjectsAllowReadsAndRefuseChanges)
{
    const auto resource = Node("resource");
    // The element has callbacks of its own from its constructor, so none of the pre callbacks
    // checked on it below is taken from the resource.
    const auto element = Node("element", resource);
    const auto newcomer = Node("newcomer", resource);
    const auto data = Posted("name", "newcomer");

    EXPECT_EQ(Decide([&](ServerReply& r) { return resource->TriggerPreGetCallback(r); }), kAllowed);
    EXPECT_EQ(Decide([&](ServerReply& r) { return element->TriggerPreGetCallback(r); }), kAllowed);
    EXPECT_EQ(DecideWith(element->GetPreUpdateCallback(), element), kForbidden) << "update";
    EXPECT_EQ(Decide([&](ServerReply& r) { return element->TriggerPreRemoveCallback(r); }), kForbidden) << "delete";
    EXPECT_EQ(DecideWith(element->GetPreRemoveFieldCallback(), element), kForbidden) << "remove fields";
    // Creation is decided by the object that would hold the newcomer, so the trigger is called on
    // the resource and the newcomer is only an argument.
    EXPECT_EQ(Decide([&](ServerReply& r) { return resource->TriggerPreAddCallback(newcomer, *data, r); }), kForbidden)
        << "create through the resource";
    EXPECT_FALSE(element->GetPostGetCallback()) << "nothing runs after a read";

    EXPECT_EQ(element->GetDefaultLimit(), 25);
    EXPECT_EQ(element->GetMaxLimit(), ServerXObject::kNoMaxLimit);
    // This is the lowest 32-bit signed integer. The LL suffix makes the literal 64 bits wide, as
    // 2147483648 without its sign does not fit in 32.
    EXPECT_EQ(ServerXObject::kNoMaxLimit, -2147483648LL);
    element->SetMaxLimit(100);
    EXPECT_EQ(element->GetMaxLimit(), 100) << "the largest page size can be set";
}

TEST(ServerXObject, CallbacksComeFromTheParentWhenTheObjectHasNone)
{
    nx::testing::Log_capture log;
    const auto service = Node("service");
    const auto resource = Node("resource", service);
    const auto element = Node("element", resource);
    const auto orphan = Node("orphan");
    const auto under_plain = Node("under_plain", std::make_shared<BaseXObject>(ara::rest::Uuid::MakeV4(),
                                                                               ara::rest::Uri::Builder("/p").ToUri(),
                                                                               "plain"));

    // Clears the refusing defaults as well. Only the pre-GET slot is filled again below, so a
    // question about removal finds nothing at the resource and goes on to the service.
    resource->ResetCallbacks();
    resource->SetPreGetCallback([](std::shared_ptr<BaseXObject>, ServerReply&) { return false; });
    std::string removal_asked_for;
    service->SetPreRemoveCallback([&](std::shared_ptr<BaseXObject> object, ServerReply&) {
        removal_asked_for = object->GetName();
        return true;
    });
    // Without these resets the constructor's callbacks would answer: the read of the orphan would
    // be allowed and the removal of the element refused, and no lookup would reach a parent.
    element->ResetCallbacks();
    orphan->ResetCallbacks();
    under_plain->ResetCallbacks();

    struct Case {
        const char* how;
        std::function<bool(ServerReply&)> decide;
        Outcome expected;
    };
    const Case cases[] = {
        {"the resource's refusing PreGet", [&](ServerReply& r) { return element->TriggerPreGetCallback(r); },
         kForbidden},
        {"the service's PreRemove, two levels up", [&](ServerReply& r) { return element->TriggerPreRemoveCallback(r); },
         kAllowed},
        {"no parent, no callback", [&](ServerReply& r) { return orphan->TriggerPreGetCallback(r); }, kForbidden},
        {"a plain parent has no request callbacks",
         [&](ServerReply& r) { return under_plain->TriggerPreGetCallback(r); }, kForbidden},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decide(c.decide), c.expected) << c.how;
    }
    EXPECT_EQ(removal_asked_for, "element") << "the callback gets the object asked for";
    // A callback that returns false, or none at all, takes a path of RunPreCallback that writes no
    // log record; only a throw is logged.
    EXPECT_TRUE(log.records_of("WEXA").empty()) << "refusals are not failures";

    // Set later at the parent, it applies at once; an empty callback set
    // on the element makes it follow again.
    resource->SetPreGetCallback([](std::shared_ptr<BaseXObject>, ServerReply&) { return true; });
    // The element kept nothing from its earlier lookup. Each trigger walks the chain anew, so the
    // same element that was refused in the table above is now allowed.
    EXPECT_EQ(Decide([&](ServerReply& r) { return element->TriggerPreGetCallback(r); }), kAllowed);
    // The element's own callback wins over the service's allowing one, which is no longer reached.
    element->SetPreRemoveCallback([](std::shared_ptr<BaseXObject>, ServerReply&) { return false; });
    EXPECT_EQ(Decide([&](ServerReply& r) { return element->TriggerPreRemoveCallback(r); }), kForbidden);
    // nullptr becomes an empty std::function, so Effective passes over the slot and finds the
    // service's callback again.
    element->SetPreRemoveCallback(nullptr);
    EXPECT_EQ(Decide([&](ServerReply& r) { return element->TriggerPreRemoveCallback(r); }), kAllowed);
}

TEST(ServerXObject, ReadsRunNoApplicationCodeOnlyUnderTheDefaultReadCallbacks)
{
    // Decides just as the default does, but a lambda has a type of its own, so
    // HasDefaultReadCallbacks can tell it from AllowEveryRead.
    const auto allow = [](std::shared_ptr<BaseXObject>, ServerReply&) { return true; };
    const auto fresh = Node("fresh");
    // A node holds its parent weakly: the test keeps it.
    const auto plain_parent = Node("plain_parent");
    // Its own slots are emptied below, so it takes the default of plain_parent. The copy handed
    // down still holds an AllowEveryRead, which is why true is expected.
    const auto follower = Node("follower", plain_parent);
    follower->ResetCallbacks();
    const auto allowing_parent = Node("allowing_parent");
    allowing_parent->SetPreGetCallback(allow);
    const auto under_allowing = Node("under_allowing", allowing_parent);
    under_allowing->ResetCallbacks();
    const auto own_allowing = Node("own_allowing");
    own_allowing->SetPreGetCallback(allow);
    const auto with_post_get = Node("with_post_get");
    with_post_get->SetPostGetCallback([](std::shared_ptr<BaseXObject>) {});
    const auto parent_post_get = Node("parent_post_get");
    parent_post_get->SetPostGetCallback([](std::shared_ptr<BaseXObject>) {});
    // Not reset: its own pre-GET is still the default. Its post-GET slot has been empty since
    // construction, so the parent's callback is found there, and that alone makes the answer
    // false.
    const auto under_post_get = Node("under_post_get", parent_post_get);
    // With neither a callback nor a parent its reads are refused, which does not count as the
    // default of allowing them.
    const auto orphan = Node("orphan");
    orphan->ResetCallbacks();

    const struct {
        // A reference to one of the locals above, which outlive the table.
        const std::shared_ptr<ServerXObject>& node;
        bool expected;
    } cases[] = {
        {fresh, true},
        {follower, true},
        {under_allowing, false},
        {own_allowing, false},
        {with_post_get, false},
        {under_post_get, false},
        {orphan, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.node->HasDefaultReadCallbacks(), c.expected) << c.node->GetName();
    }
}

TEST(ServerXObject, PreAddSeesTheFilledNewcomerAndThePostedData)
{
    const auto resource = Node("resource");
    const auto newcomer = Node("newcomer", resource);
    const auto data = Posted("colour", "red");
    // Fills the newcomer before the trigger, since the trigger itself does not copy the data into
    // it. The callback can then find "red" twice: in the object's own content and in the posted
    // data.
    newcomer->Update(*data);
    std::string seen_colour;
    std::string posted_colour;
    resource->SetPreAddCallback([&](std::shared_ptr<BaseXObject> object, const Object& posted, ServerReply&) {
        seen_colour = ara::rest::ogm::Get<ara::rest::ogm::String>(*object->ToOGM(), "colour").GetValue();
        posted_colour = ara::rest::ogm::Get<ara::rest::ogm::String>(posted, "colour").GetValue();
        return true;
    });
    // The newcomer has a refusing pre-add callback from its constructor. It is not asked, because
    // the lookup starts at the resource.
    EXPECT_EQ(Decide([&](ServerReply& r) { return resource->TriggerPreAddCallback(newcomer, *data, r); }), kAllowed);
    EXPECT_EQ(seen_colour, "red");
    EXPECT_EQ(posted_colour, "red");
}

TEST(ServerXObject, ThrowingCallbacksAreLoggedAndAnswered500)
{
    nx::testing::Log_capture log;
    const auto resource = Node("resource");
    const auto element = Node("element", resource);
    element->SetPreGetCallback(
        [](std::shared_ptr<BaseXObject>, ServerReply&) -> bool { throw std::runtime_error("lamp unplugged"); });
    // An int is not a std::exception, so this one ends in the catch (...) branch, whose log record
    // can name no cause.
    element->SetPreRemoveCallback([](std::shared_ptr<BaseXObject>, ServerReply&) -> bool { throw 42; });
    resource->SetPreAddCallback(
        [](std::shared_ptr<BaseXObject>, const Object&, ServerReply&) -> bool { throw std::logic_error("full"); });
    int post_get_runs = 0;
    element->SetPostGetCallback([&](std::shared_ptr<BaseXObject>) {
        // Counted before the throw, so the test can tell a callback that ran and failed from one
        // that was never called; the answer is 200 in both cases.
        ++post_get_runs;
        throw std::runtime_error("after the answer");
    });
    const auto data = Posted("name", "x");

    EXPECT_EQ(Decide([&](ServerReply& r) { return element->TriggerPreGetCallback(r); }), kFailed);
    EXPECT_EQ(Decide([&](ServerReply& r) { return element->TriggerPreRemoveCallback(r); }), kFailed);
    EXPECT_EQ(Decide([&](ServerReply& r) { return resource->TriggerPreAddCallback(element, *data, r); }), kFailed);
    EXPECT_EQ(Decide([&](ServerReply& r) {
                  // Answered first, as in a real read: the post-GET trigger gets no reply to write
                  // to, so its failure can only show in the log.
                  r.SendSuccess();
                  element->TriggerPostGetCallback();
                  return true;
              }),
              kAllowed)
        << "a throwing PostGet leaves the answer as it was";
    EXPECT_EQ(post_get_runs, 1);

    struct Expected {
        const char* start;
        const char* detail;
    };
    // Each start must be found in exactly one record, so a failure logged twice fails the test as
    // well as one not logged. The second row has its whole text in `start`; its empty detail is
    // found at position 0 of whatever text there is.
    for (const auto& e : {Expected{"PreGetCallback throws:", "lamp unplugged"},
                          Expected{"PreRemoveCallback throws: unknown exception", ""},
                          Expected{"PreAddCallback throws:", "full"},
                          Expected{"PostGetCallback throws:", "after the answer"}}) {
        const auto records = log.containing(e.start);
        // An ASSERT rather than an EXPECT, because records[0] is read next and must exist.
        ASSERT_EQ(records.size(), 1U) << e.start;
        EXPECT_EQ(records[0].level, ara::log::LogLevel::kError) << e.start;
        EXPECT_NE(records[0].text.find(e.detail), std::string::npos) << records[0].text;
    }
}

TEST(ServerXObject, AnObjectNotOwnedBySharedPointerIsAFailureNotACrash)
{
    nx::testing::Log_capture log;
    // Lives on the stack, so no shared_ptr owns it and Self() throws. It must keep its default
    // pre-GET callback: after a reset the trigger would not call Self() at all and the outcome
    // would be 403 instead of 500.
    ServerXObject loose(ara::rest::Uuid::MakeV4(), ara::rest::Uri::Builder("/loose").ToUri(), "loose");
    EXPECT_EQ(Decide([&](ServerReply& r) { return loose.TriggerPreGetCallback(r); }), kFailed);
    EXPECT_EQ(log.count("PreGetCallback throws:"), 1U);
}

// A resource that keeps served elements in the shared child container.
class Resource : public ServerXObject, public wexa::BaseResource<ServerXObject> {
public:
    Resource() : ServerXObject(ara::rest::Uuid::MakeV4(), ara::rest::Uri::Builder("http://car.local/svc/lights").ToUri(), "lights") {}
    using Container::FindByUriRecursive;
    using Container::FindByUuidRecursive;
    // The using declarations above keep the Container functions of these names visible, which the
    // overrides would otherwise hide.
    std::shared_ptr<BaseXObject> FindByUuidRecursive(const std::string& id) override { return Found(FindByUuid(id)); }
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri) override { return Found(FindByUri(uri)); }
    std::shared_ptr<BaseXObject> FindByNameRecursive(const std::string& name) override { return Found(FindByName(name)); }
    std::string GetDescription() override { return "lights"; }

private:
    // Turns the end iterator, which stands for no match, into a null pointer; the lookup of an
    // unknown uuid below relies on it.
    std::shared_ptr<BaseXObject> Found(iterator it)
    {
        const auto lock = LockChildren();
        return it == end() ? nullptr : *it;
    }
};

TEST(ServerXObject, ServedElementsLiveInTheSharedContainerAndFollowTheirResource)
{
    const auto resource = std::make_shared<Resource>();
    std::vector<std::string> added;
    resource->SetPostAddCallback([&](std::shared_ptr<BaseXObject> child) { added.push_back(child->GetName()); });
    // One callback serves both elements. It gets the element that was asked for, not the resource
    // it is set on, so it can decide by name.
    resource->SetPreGetCallback([](std::shared_ptr<BaseXObject> object, ServerReply&) {
        return object->GetName() != "hidden";
    });
    for (const char* name : {"lamp", "hidden"}) {
        auto element = std::make_shared<ServerXObject>(
            ara::rest::Uuid::MakeV4(), ara::rest::Uri::Builder(std::string("http://car.local/svc/lights/") + name).ToUri(),
            name);
        element->SetParent(resource);
        // Empties the element's own allowing callback. Without this the read of "hidden" would be
        // allowed without the resource being asked.
        element->ResetCallbacks();
        EXPECT_TRUE(resource->Insert(element));
    }
    // Insert has run the resource's post-add callback once for each element, in the order of
    // insertion.
    EXPECT_EQ(added, (std::vector<std::string>{"lamp", "hidden"}));
    EXPECT_EQ(resource->GetChildCount(), 2U);

    // The elements were built with full URIs, scheme and host included, yet are found by the path
    // alone.
    const auto lamp = std::dynamic_pointer_cast<ServerXObject>(resource->FindByUriRecursive("/svc/lights/lamp"));
    const auto hidden = std::dynamic_pointer_cast<ServerXObject>(resource->FindByNameRecursive("hidden"));
    ASSERT_TRUE(lamp && hidden);
    EXPECT_EQ(resource->FindByUuidRecursive(hidden->GetUuid().ToString()), hidden);
    EXPECT_FALSE(resource->FindByUuidRecursive(ara::rest::Uuid::MakeV4().ToString()));
    EXPECT_EQ(Decide([&](ServerReply& r) { return lamp->TriggerPreGetCallback(r); }), kAllowed);
    EXPECT_EQ(Decide([&](ServerReply& r) { return hidden->TriggerPreGetCallback(r); }), kForbidden)
        << "the resource's callback decides for its elements, each asked as itself";
}

// A request's callback, found at the service above the element, is held
// while it runs; meanwhile another thread replaces it at the service and
// installs and resets callbacks along the chain. None of those calls waits
// for the running callback, which ends with what it captured intact; the
// next request takes the callback in force then.
TEST(ServerXObject, ACallbackReplacedWhileItRunsEndsAndTheNextRequestTakesTheNewOne)
{
    using namespace std::chrono_literals;
    const auto service = Node("service");
    const auto resource = Node("resource", service);
    const auto element = Node("element", resource);
    resource->ResetCallbacks();
    element->ResetCallbacks();

    nx::testing::Gate held;
    // The string shows whether the captures outlive the replacement. The callback owns a share of
    // it, and the local share is given up below, so only copies of the callback keep it alive.
    auto captured = std::make_shared<std::string>("old");
    service->SetPreGetCallback([captured, &held](std::shared_ptr<BaseXObject>, ServerReply&) {
        held.pass();
        return *captured == "old";
    });
    captured.reset();
    auto running = std::async(std::launch::async,
                              [&] { return Decide([&](ServerReply& r) { return element->TriggerPreGetCallback(r); }); });
    // Goes on only once the callback is inside held.pass(), so that the replacement really happens
    // while it runs.
    ASSERT_TRUE(held.wait_held());

    // Runs on a thread of its own so that the wait below can put a time limit on it: a setter that
    // needed the running callback to end first would not be done in time.
    auto replacing = std::async(std::launch::async, [&] {
        service->SetPreGetCallback([](std::shared_ptr<BaseXObject>, ServerReply&) { return false; });
        // Put in and taken out again by the reset, so that at the end the resource has no callback
        // and the element's lookup reaches the service.
        resource->SetPreGetCallback([](std::shared_ptr<BaseXObject>, ServerReply&) { return true; });
        (void)element->GetPreGetCallback();
        resource->ResetCallbacks();
    });
    // The 20 seconds are spent only on failure; the wait ends as soon as the setters are through.
    // The gate is still closed here, so the old callback cannot have finished yet.
    ASSERT_EQ(replacing.wait_for(20s), std::future_status::ready) << "a setter waited for the running callback";
    // Rethrows anything a setter threw on the other thread.
    replacing.get();
    held.open();
    EXPECT_EQ(running.get(), kAllowed) << "the replaced callback ran to its end with its own captures";
    // The element and the resource are both empty now, so the service's new callback decides. Had
    // the resource kept its allowing one, the outcome would be 200.
    EXPECT_EQ(Decide([&](ServerReply& r) { return element->TriggerPreGetCallback(r); }), kForbidden);
}

// Setters and resets at the service and the resource on two threads while
// two others ask the element, which follows them: every answer is one of
// the callbacks in force, never a torn or empty one.
TEST(ServerXObject, SettersAlongTheChainMeetTheTriggersBelow)
{
    const auto service = Node("service");
    const auto resource = Node("resource", service);
    const auto element = Node("element", resource);
    // Only the element is emptied. The resource still has the constructor's allowing callback, so
    // it answers until the first reset lets lookups through to the service.
    element->ResetCallbacks();
    service->SetPreGetCallback([](std::shared_ptr<BaseXObject>, ServerReply&) { return false; });
    const int rounds = nx::testing::rounds(300, 3000);
    // The setters have no count of their own and run until this is set, so that callbacks keep
    // changing for as long as the askers ask.
    std::atomic<bool> done{false};
    std::vector<std::thread> setters;
    setters.emplace_back([&] {
        for (int i = 0; !done.load(); ++i) {
            // Even rounds allow and odd ones refuse. Each call installs a new function and drops
            // the one before, of which an asker may be running a copy at that moment.
            service->SetPreGetCallback([i](std::shared_ptr<BaseXObject>, ServerReply&) { return i % 2 == 0; });
        }
    });
    setters.emplace_back([&] {
        for (int i = 0; !done.load(); ++i) {
            if (i % 2 == 0) {
                resource->SetPreGetCallback([](std::shared_ptr<BaseXObject>, ServerReply&) { return true; });
            } else {
                // Sends lookups on to the service until the next even round, so the askers meet
                // both lengths of the chain.
                resource->ResetCallbacks();
            }
        }
    });
    std::atomic<int> strange{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 2; ++t) {
        askers.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                const Outcome outcome = Decide([&](ServerReply& r) { return element->TriggerPreGetCallback(r); });
                // Timing decides which callback is met, so both outcomes are right. What counts as
                // strange is a 500 or a pair that does not fit together, such as allowed with 403.
                if (!(outcome == kAllowed) && !(outcome == kForbidden)) {
                    ++strange;
                }
            }
        });
    }
    // The askers are joined first because they end by themselves after their rounds. The setters
    // end only after `done` is set, so joining them earlier would wait forever.
    for (auto& asker : askers) {
        asker.join();
    }
    done.store(true);
    for (auto& setter : setters) {
        setter.join();
    }
    EXPECT_EQ(strange.load(), 0);
}

} // namespace wexa_server_xobject_test
