// The addressable object: identity fields through transactions, inherited
// callbacks, and which callback fires when (once, after the write, with no
// lock held).

#include "wexa/base_xobject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ara/log/common.h"
#include "ara/rest/allocator.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "envelope/nodes.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "object/test/allocation_gate.h"
#include "test_rounds.h"
#include "wexa/transaction.h"

namespace wexa_xobject_test {

using ara::rest::ogm::Object;
using ara::rest::ogm::String;
using wexa::BaseXObject;

const char* const kLampId = "123e4567-e89b-12d3-a456-426614174000";

std::shared_ptr<BaseXObject> Lamp(const std::string& uri = "/lights/lamp")
{
    return std::make_shared<BaseXObject>(ara::rest::Uuid(std::string(kLampId)), ara::rest::Uri::Builder(uri).ToUri(),
                                         "lamp");
}

std::vector<std::string> FieldNames(const Object& object)
{
    std::vector<std::string> names;
    for (const auto& field : object) {
        names.push_back(field->GetName());
    }
    return names;
}

std::string CommittedText(const BaseXObject& object, const std::string& name)
{
    return ara::rest::ogm::Get<String>(*object.ToOGM(), name).GetValue();
}

TEST(BaseXObject, ConstructionHoldsIdNameUriInOrder)
{
    const auto lamp = Lamp("/lights/a%20b");
    EXPECT_EQ(FieldNames(*lamp->ToOGM()), (std::vector<std::string>{"id", "name", "uri"}));
    EXPECT_EQ(lamp->GetName(), "lamp");
    EXPECT_EQ(lamp->GetUuid().ToString(), kLampId);
    EXPECT_EQ(CommittedText(*lamp, "uri"), "/lights/a b") << "the decoded text";
    EXPECT_EQ(lamp->GetUri(), ara::rest::Uri::Builder("/lights/a%20b").ToUri());
    EXPECT_TRUE(lamp->IsNew());
    EXPECT_FALSE(lamp->IsDeleted());
    EXPECT_EQ(lamp->GetObjectType(), 0);
    EXPECT_EQ(lamp->GetRoot(), lamp);
    std::ostringstream printed;
    printed << *lamp;
    EXPECT_EQ(printed.str(), lamp->ToString());
    EXPECT_EQ(printed.str().front(), '{');
}

TEST(BaseXObject, SettersOutsideATransaction)
{
    const auto lamp = Lamp();
    std::vector<std::string> changed;
    lamp->SetPostPropertyChangeCallback([&](std::shared_ptr<BaseXObject>, const std::string& name) {
        changed.push_back(name);
    });
    lamp->SetName("lamp");
    EXPECT_TRUE(changed.empty()) << "an equal value is no change";
    EXPECT_FALSE(lamp->SetStringValue("name", "lamp", false));
    EXPECT_FALSE(lamp->SetStringValue("name", "lamp", true));
    EXPECT_EQ(changed, (std::vector<std::string>{"name"})) << "the notify flag asks for it anyway";
    EXPECT_TRUE(lamp->SetStringValue("name", "bulb", false));
    EXPECT_EQ(CommittedText(*lamp, "name"), "bulb");
    EXPECT_THROW(lamp->SetStringValue("missing", "x", false), ara::rest::DataModelException);
}

TEST(BaseXObject, NameAndUriInsideATransaction)
{
    const auto lamp = Lamp();
    auto t = lamp->BeginTransaction(false);
    lamp->SetName("bulb");
    lamp->SetUri(ara::rest::Uri::Builder("/lights/bulb").ToUri());
    EXPECT_EQ(lamp->GetName(), "bulb");
    EXPECT_EQ(CommittedText(*lamp, "name"), "lamp");
    EXPECT_EQ(lamp->GetUri().ToString(false), "/lights/bulb");
    // A field the transaction does not hold yet counts as changed.
    EXPECT_TRUE(lamp->SetStringValue("id", kLampId, false));
    lamp->RollbackTransactions();
    EXPECT_EQ(lamp->GetName(), "lamp");
    EXPECT_EQ(lamp->GetUri().ToString(false), "/lights/bulb") << "the cache waits for the next UpdateUri";
    lamp->UpdateUri();
    EXPECT_EQ(lamp->GetUri().ToString(false), "/lights/lamp");

    t = lamp->BeginTransaction(false);
    lamp->SetName("bulb");
    ASSERT_TRUE(t->Commit());
    EXPECT_EQ(CommittedText(*lamp, "name"), "bulb");
}

// Init again while a transaction is open: the three fields go into the
// transaction, not the graph, and arrive with the commit; the callback is
// told of each.
TEST(BaseXObject, InitInsideATransactionWritesThroughTheCommit)
{
    const auto lamp = Lamp();
    std::vector<std::string> changed;
    lamp->SetPostPropertyChangeCallback([&](std::shared_ptr<BaseXObject>, const std::string& name) {
        changed.push_back(name);
    });
    const auto t = lamp->BeginTransaction(false);
    lamp->Init("bulb", "00000000-0000-4000-8000-000000000001", "/lights/bulb");
    EXPECT_EQ(changed, (std::vector<std::string>{"id", "name", "uri"}));
    EXPECT_EQ(CommittedText(*lamp, "name"), "lamp");
    EXPECT_EQ(FieldNames(*lamp->ToOGM()), (std::vector<std::string>{"id", "name", "uri"}));
    EXPECT_EQ(lamp->GetName(), "bulb") << "read through the transaction";
    ASSERT_TRUE(t->Commit());
    EXPECT_EQ(CommittedText(*lamp, "name"), "bulb");
    EXPECT_EQ(CommittedText(*lamp, "id"), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(lamp->GetUri().ToString(false), "/lights/bulb");
    EXPECT_EQ(FieldNames(*lamp->ToOGM()), (std::vector<std::string>{"id", "name", "uri"}));
}

TEST(BaseXObject, VetoSeesTheProposedFieldAndStopsEverything)
{
    const auto lamp = Lamp();
    std::string proposed;
    bool posted = false;
    lamp->SetPrePropertyChangeCallback([&](std::shared_ptr<BaseXObject>, const ara::rest::ogm::Field& field) {
        proposed = static_cast<const String*>(field.GetValue())->GetValue();
        return false;
    });
    lamp->SetPostPropertyChangeCallback([&](std::shared_ptr<BaseXObject>, const std::string&) { posted = true; });
    EXPECT_FALSE(lamp->SetStringValue("name", "bulb", true));
    EXPECT_EQ(proposed, "bulb");
    EXPECT_FALSE(posted);
    EXPECT_EQ(lamp->GetName(), "lamp");
    lamp->ResetCallbacks();
    EXPECT_TRUE(lamp->GetPrePropertyChangeCallback()) << "the veto stays";
    EXPECT_FALSE(lamp->GetPostPropertyChangeCallback());
}

TEST(BaseXObject, CallbacksAreInheritedWhileTheParentLives)
{
    auto parent = Lamp("/lights");
    const auto child = Lamp("/lights/lamp");
    child->SetParent(parent);
    int updates = 0;
    parent->SetPostUpdateCallback([&](std::shared_ptr<BaseXObject>) { ++updates; });
    parent->SetPreTransactionCommitCallback([](const Object&) { return true; });
    EXPECT_TRUE(child->GetPostUpdateCallback());
    EXPECT_TRUE(child->GetPreTransactionCommitCallback());
    EXPECT_EQ(child->GetRoot(), parent);

    auto source = wexa::impl::MakeObject();
    source->Append(wexa::impl::MakeStringField("state", "on"));
    EXPECT_TRUE(child->Update(*source));
    EXPECT_EQ(updates, 1);

    EXPECT_THROW(parent->SetParent(child), std::invalid_argument);
    EXPECT_THROW(child->SetParent(child), std::invalid_argument);
    EXPECT_FALSE(parent->GetParent());

    parent.reset();
    EXPECT_FALSE(child->GetParent());
    EXPECT_FALSE(child->GetPostUpdateCallback());
    EXPECT_FALSE(child->GetPreTransactionCommitCallback());
    EXPECT_EQ(child->GetRoot(), child);
}

TEST(BaseXObject, UpdateAndRemoveCallbacks)
{
    const auto lamp = Lamp();
    std::vector<std::vector<std::string>> removed;
    lamp->SetPostRemoveFieldCallback([&](std::shared_ptr<BaseXObject>, const Object& fields) {
        removed.push_back(FieldNames(fields));
    });
    lamp->RemoveField("missing");
    lamp->RemoveField("name");
    EXPECT_EQ(removed, (std::vector<std::vector<std::string>>{{}, {"name"}}));

    auto same = wexa::impl::MakeObject();
    same->Append(wexa::impl::MakeStringField("uri", "/lights/lamp"));
    lamp->SetPostUpdateCallback([](std::shared_ptr<BaseXObject>) { throw std::runtime_error("listener gone"); });
    EXPECT_FALSE(lamp->Update(*same)) << "nothing changed, no callback";
    auto moved = wexa::impl::MakeObject();
    moved->Append(wexa::impl::MakeStringField("uri", "/lights/moved"));
    nx::testing::Log_capture log;
    EXPECT_FALSE(lamp->Update(*moved)) << "the data changed, but the callback threw";
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "PostUpdateCallback throws: listener gone"));
    EXPECT_EQ(lamp->GetUri().ToString(false), "/lights/moved");

    // Not owned by a shared pointer: the callback cannot be given the
    // object, which is logged, not thrown.
    BaseXObject unowned(ara::rest::Uuid(), ara::rest::Uri::Builder("/u").ToUri(), "u");
    unowned.SetPostUpdateCallback([](std::shared_ptr<BaseXObject>) {});
    EXPECT_FALSE(unowned.Update(*moved));
    EXPECT_TRUE(log.contains_text("PostUpdateCallback throws: bad_weak_ptr"));
}

TEST(BaseXObject, ACommitFiresEachCallbackOnceAfterTheWriteWithNoLockHeld)
{
    const auto lamp = Lamp();
    std::vector<std::string> events;
    bool graph_free = false;
    auto reachable = [lamp] {
        auto other = std::async(std::launch::async, [lamp] { return lamp->ToOGM(); });
        return other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    lamp->SetPostUpdateCallback([&](std::shared_ptr<BaseXObject> object) {
        // The write is complete when the first callback runs.
        events.push_back("update:" + CommittedText(*object, "name") + ":" +
                         (object->GetOGM()->HasField("state") ? "state" : "-"));
        graph_free = reachable();
    });
    lamp->SetPostRemoveFieldCallback([&](std::shared_ptr<BaseXObject>, const Object& names) {
        events.push_back("remove:" + FieldNames(names).front());
    });
    lamp->SetPostTransactionCommitCallback([&](std::shared_ptr<wexa::BaseType>) { events.push_back("commit"); });

    lamp->AddField<String>("state");
    const auto t = lamp->BeginTransaction(false);
    lamp->SetName("bulb");
    lamp->RemoveField("state");
    EXPECT_TRUE(events.empty()) << "inside a transaction the callbacks wait for the commit";
    ASSERT_TRUE(t->Commit());
    EXPECT_EQ(events, (std::vector<std::string>{"update:bulb:-", "remove:state", "commit"}));
    EXPECT_TRUE(graph_free);
}

// An object whose update completes a field through its setter, as the
// client's element completes a bare Uri from its parent's.
class Labelled : public BaseXObject {
public:
    Labelled() : BaseXObject(ara::rest::Uuid(std::string(kLampId)), ara::rest::Uri::Builder("/l").ToUri(), "lamp") {}
    bool Update(const Object& source) override
    {
        const bool changed = BaseXObject::Update(source);
        if (source.HasField("name")) {
            SetStringValue("label", "named " + GetName(), false);
        }
        return changed;
    }
    // Whether another thread could take the data lock now.
    bool DataLockFree() const
    {
        bool free = false;
        std::thread([&] {
            if ((free = GetDataMutex().try_lock())) {
                GetDataMutex().unlock();
            }
        }).join();
        return free;
    }
};

TEST(BaseXObject, ASetterRunByACommitsUpdateCallsBackAfterTheWriteWithNoLockHeld)
{
    const auto lamp = std::make_shared<Labelled>();
    lamp->AddField<String>("label");
    std::vector<std::string> events;
    bool lock_free = false;
    lamp->SetPostUpdateCallback([&](std::shared_ptr<BaseXObject>) { events.push_back("update"); });
    lamp->SetPostPropertyChangeCallback([&](std::shared_ptr<BaseXObject> object, const std::string& name) {
        events.push_back(name + ":" + CommittedText(*object, "label"));
        lock_free = lamp->DataLockFree();
    });
    const auto t = lamp->BeginTransaction(false);
    lamp->SetName("bulb");
    events.clear();
    ASSERT_TRUE(t->Commit());
    EXPECT_EQ(events, (std::vector<std::string>{"update", "label:named bulb"})) << "after the write, in its order";
    EXPECT_TRUE(lock_free) << "the callback ran under the data lock the write holds";
}

// A callback that holds `held` when there is one (answering true where it
// is asked), else an empty one.
template <typename C>
C Holding(const std::shared_ptr<wexa::Transaction>& held)
{
    if (!held) {
        return {};
    }
    return [held](auto&&...) { return true; };
}

// A callback replaced lets go of what it captured after the callback lock:
// there the last reference to an active auto-commit transaction commits,
// and the commit asks for the object's callbacks. Under the lock the thread
// waited for itself. In a fresh process, so that a thread that waits for
// ever goes with it; each setter is named on the way for the output.
TEST(BaseXObject, AReplacedCallbackLetsGoOfTheLastAutoCommitTransactionAfterTheCallbackLock)
{
    using Held = std::shared_ptr<wexa::Transaction>;
    using Set = void (*)(BaseXObject&, const Held&);
    const std::pair<const char*, Set> setters[] = {
        {"pre-commit",
         [](BaseXObject& o, const Held& t) {
             o.SetPreTransactionCommitCallback(Holding<wexa::BaseType::PreTransactionCommitCallback>(t));
         }},
        {"post-commit",
         [](BaseXObject& o, const Held& t) {
             o.SetPostTransactionCommitCallback(Holding<wexa::BaseType::PostTransactionCommitCallback>(t));
         }},
        {"pre-property-change",
         [](BaseXObject& o, const Held& t) {
             o.SetPrePropertyChangeCallback(Holding<BaseXObject::PrePropertyChangeCallback>(t));
         }},
        {"post-property-change",
         [](BaseXObject& o, const Held& t) {
             o.SetPostPropertyChangeCallback(Holding<BaseXObject::PostPropertyChangeCallback>(t));
         }},
        {"post-add",
         [](BaseXObject& o, const Held& t) { o.SetPostAddCallback(Holding<BaseXObject::ObjectCallback>(t)); }},
        {"post-remove",
         [](BaseXObject& o, const Held& t) { o.SetPostRemoveCallback(Holding<BaseXObject::ObjectCallback>(t)); }},
        {"post-update",
         [](BaseXObject& o, const Held& t) { o.SetPostUpdateCallback(Holding<BaseXObject::ObjectCallback>(t)); }},
        {"post-remove-field",
         [](BaseXObject& o, const Held& t) {
             o.SetPostRemoveFieldCallback(Holding<BaseXObject::PostRemoveFieldCallback>(t));
         }},
    };
    const std::string problem = nx::testing::run_in_fresh_process(
        [&] {
            std::string wrong;
            for (const auto& [name, set] : setters) {
                std::cerr << "replacing the " << name << " callback" << std::endl;
                const auto lamp = Lamp();
                auto t = lamp->BeginTransaction(true);
                lamp->SetName("bulb");
                set(*lamp, t);
                t.reset();
                set(*lamp, nullptr);
                if (CommittedText(*lamp, "name") != "bulb") {
                    wrong += std::string(name) + ": not committed; ";
                }
            }
            return wrong;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(problem, "");
}

TEST(BaseXObject, SpecificationAndFlags)
{
    const auto lamp = Lamp();
    ASSERT_TRUE(lamp->GetSpec());
    EXPECT_TRUE(lamp->GetSpec()->IsEmpty());
    auto spec = wexa::impl::MakeObject();
    spec->Append(wexa::impl::MakeStringField("unit", "lux"));
    lamp->SetSpec(std::move(spec));
    auto copy = lamp->GetSpec();
    ara::rest::ogm::Get<String>(*copy, "unit").SetValue("cd");
    EXPECT_EQ(ara::rest::ogm::Get<String>(*lamp->GetSpec(), "unit").GetValue(), "lux") << "a copy";
    lamp->SetSpec({});
    EXPECT_FALSE(lamp->GetSpec());
    lamp->SetDeleted(true);
    lamp->SetNew(false);
    EXPECT_TRUE(lamp->IsDeleted());
    EXPECT_FALSE(lamp->IsNew());

    lamp->SetUuid(ara::rest::Uuid());
    EXPECT_EQ(lamp->GetUuid(), ara::rest::Uuid());
    ASSERT_TRUE(lamp->SetStringValue("id", "not a uuid", false));
    EXPECT_THROW((void)lamp->GetUuid(), ara::rest::InvalidArgumentException);
}

TEST(BaseXObject, ArrayUpdateAndRemoveFieldsCallbacks)
{
    const auto lamp = Lamp();
    int updates = 0;
    std::vector<std::vector<std::string>> removed;
    lamp->SetPostUpdateCallback([&](std::shared_ptr<BaseXObject>) { ++updates; });
    lamp->SetPostRemoveFieldCallback([&](std::shared_ptr<BaseXObject>, const Object& names) {
        removed.push_back(FieldNames(names));
    });

    auto element = wexa::impl::MakeObject();
    element->Append(wexa::impl::MakeStringField("id", kLampId));
    element->Append(wexa::impl::MakeStringField("uri", "/lights/moved"));
    auto array = ara::rest::MakePointer<ara::rest::ogm::Array>(ara::rest::GetDefaultAllocator());
    array->Append(ara::rest::Pointer<ara::rest::ogm::Value>(std::move(element)));
    EXPECT_TRUE(lamp->Update(*array));
    EXPECT_EQ(updates, 1) << "through the update of the matching element";
    EXPECT_EQ(lamp->GetUri().ToString(false), "/lights/moved");

    // No element carries this id: nothing is applied, and the post-update
    // callback is still called.
    auto other = ara::rest::MakePointer<ara::rest::ogm::Array>(ara::rest::GetDefaultAllocator());
    EXPECT_TRUE(lamp->Update(*other));
    EXPECT_EQ(updates, 2);

    // RemoveFields tells its names whether or not a field went.
    auto names = wexa::impl::MakeObject();
    names->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), "missing"));
    names->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(ara::rest::GetDefaultAllocator(), "name"));
    lamp->RemoveFields(*names);
    EXPECT_EQ(removed, (std::vector<std::vector<std::string>>{{"missing", "name"}}));
    EXPECT_EQ(FieldNames(*lamp->ToOGM()), (std::vector<std::string>{"id", "uri"}));
}

// A child's changes, whose callbacks come from the parent chain, meet other
// threads that replace and reset the callbacks up the chain and move the
// child between two parents: no lock order between child and parent can
// close a circle, every change lands and is notified once, by whichever callback
// is in force.
TEST(BaseXObject, ChangesBelowMeetCallbackAndParentChangesAbove)
{
    const auto top = Lamp("/lights");
    const auto left = Lamp("/lights/left");
    const auto right = Lamp("/lights/right");
    left->SetParent(top);
    right->SetParent(top);
    const auto child = Lamp("/lights/left/lamp");
    child->SetParent(left);
    std::atomic<int> notified{0};
    top->SetPrePropertyChangeCallback([](std::shared_ptr<BaseXObject>, const ara::rest::ogm::Field&) { return true; });
    top->SetPostPropertyChangeCallback([&](std::shared_ptr<BaseXObject>, const std::string&) { ++notified; });

    const int rounds = nx::testing::rounds(500, 5000);
    std::atomic<bool> done{false};
    std::vector<std::thread> above;
    above.emplace_back([&] {
        for (int i = 0; !done.load(); ++i) {
            const auto& parent = i % 2 == 0 ? left : right;
            if (i % 3 == 0) {
                parent->ResetCallbacks();
            } else {
                parent->SetPostPropertyChangeCallback([&](std::shared_ptr<BaseXObject>, const std::string&) { ++notified; });
            }
        }
    });
    above.emplace_back([&] {
        for (int i = 0; !done.load(); ++i) {
            child->SetParent(i % 2 == 0 ? right : left);
            (void)child->GetRoot();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        child->SetName("lamp" + std::to_string(i));
    }
    done.store(true);
    for (auto& thread : above) {
        thread.join();
    }
    EXPECT_EQ(child->GetName(), "lamp" + std::to_string(rounds - 1));
    EXPECT_EQ(notified.load(), rounds) << "each change notified once, by whichever callback was in force";
}

// Changes made while another thread commits the transaction they go into,
// the commit held in its veto (after it took its batch): each one a setter
// reports as a change reaches the object, and one it reports as no change
// is there already. A veto keeps them all in the transaction, the later
// value of a field first, for the next commit.
TEST(BaseXObject, ChangesMadeWhileAnotherThreadCommitsReachTheObject)
{
    struct Row {
        const char* name;
        std::function<bool(BaseXObject&)> change; // what the setter answered
        bool changed;
        int reports; // calls of the post-property-change callback
        bool vetoed;
        const char* name_after;
        std::vector<std::string> fields_after;
    };
    const std::vector<std::string> plain = {"id", "name", "uri", "extra"};
    const Row rows[] = {
        {"a newer name", [](BaseXObject& o) { return o.SetStringValue("name", "second", false); }, true, 1, false,
         "second", plain},
        {"the name being written", [](BaseXObject& o) { return o.SetStringValue("name", "first", false); }, false,
         0, false, "first", plain},
        {"a field added",
         [](BaseXObject& o) {
             o.AddField<String>("added");
             return true;
         },
         true, 1, false, "first", {"id", "name", "uri", "extra", "added"}},
        {"a field removed",
         [](BaseXObject& o) {
             o.RemoveField("extra");
             return true;
         },
         true, 0, false, "first", {"id", "name", "uri"}},
        {"a newer name, vetoed once", [](BaseXObject& o) { return o.SetStringValue("name", "second", false); },
         true, 1, true, "second", plain},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto lamp = Lamp();
        lamp->AddField<String>("extra");
        int reported = 0;
        lamp->SetPostPropertyChangeCallback([&](std::shared_ptr<BaseXObject>, const std::string&) { ++reported; });
        const auto t = lamp->BeginTransaction(false);
        ASSERT_TRUE(lamp->SetStringValue("name", "first", false));
        reported = 0;
        std::atomic<int> asked{0};
        bool committed = false;
        {
            nx::testing::Gate held;
            lamp->SetPreTransactionCommitCallback([&](const Object&) {
                const bool first = ++asked == 1;
                if (first) {
                    held.pass();
                }
                return !(first && row.vetoed);
            });
            std::jthread committer([&] { committed = t->Commit(); });
            ASSERT_TRUE(held.wait_held());
            EXPECT_EQ(row.change(*lamp), row.changed);
            EXPECT_EQ(reported, row.reports) << "the callback follows the answer";
            held.open();
        }
        if (row.vetoed) {
            EXPECT_FALSE(committed);
            EXPECT_TRUE(t->IsActive());
            EXPECT_EQ(lamp->GetName(), row.name_after) << "the later value first";
            EXPECT_EQ(CommittedText(*lamp, "name"), "lamp");
            committed = t->Commit();
        }
        EXPECT_TRUE(committed);
        EXPECT_TRUE(t->WasCommitted());
        EXPECT_FALSE(t->IsActive());
        EXPECT_EQ(CommittedText(*lamp, "name"), row.name_after);
        EXPECT_EQ(FieldNames(*lamp->ToOGM()), row.fields_after);
    }
}

// A getter on one thread while another thread's commit lets go of the batch
// it wrote: the getter reads the committed value and never reaches the
// batch that is gone.
TEST(BaseXObject, AGetterMeetsACommitLettingGoOfItsBatch)
{
    // Outlives everything made on it: the objects of this test and of
    // any other that runs later in this process.
    static auto* const allocator = new wexa_test::AllocationGate;
    const wexa_test::DefaultAllocatorScope scope(allocator);

    const auto lamp = Lamp();
    lamp->SetPreTransactionCommitCallback([&](const Object& changes) {
        allocator->watch_release(&changes);
        return true;
    });
    const auto t = lamp->BeginTransaction(false);
    lamp->SetName("bulb");
    std::future<bool> committed = std::async(std::launch::async, [&] { return t->Commit(); });
    ASSERT_TRUE(allocator->gate.wait_held()) << "the commit never let its batch go";
    EXPECT_EQ(lamp->GetName(), "bulb");
    allocator->gate.open();
    EXPECT_TRUE(committed.get());
    EXPECT_EQ(CommittedText(*lamp, "name"), "bulb");
}

// A getter beside commits of the field it reads: each read finds the field,
// whether in the transaction or already in the object.
TEST(BaseXObject, GettersBesideCommitsOfTheirFieldAlwaysFindIt)
{
    const auto lamp = Lamp();
    const int commits = nx::testing::rounds(20000, 200000);
    std::atomic<int> missing{0};
    std::atomic<long> reads{0};
    std::jthread reader([&](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            try {
                (void)lamp->GetName();
            } catch (const ara::rest::DataModelException&) {
                ++missing;
            }
            ++reads;
        }
    });
    for (int i = 0; i < commits; ++i) {
        const auto t = lamp->BeginTransaction(false);
        lamp->SetName("lamp" + std::to_string(i));
        ASSERT_TRUE(t->Commit());
    }
    reader.request_stop();
    reader.join();
    EXPECT_EQ(missing.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(lamp->GetName(), "lamp" + std::to_string(commits - 1));
}

// A veto that stamps its object each time it is asked (a counter, a time):
// asked once, its stamp goes into the object with the batch, in one write.
TEST(BaseXObject, AVetoThatStampsItsObjectIsAskedOnceAndItsStampWrittenWithTheBatch)
{
    const auto lamp = Lamp();
    BaseXObject* const self = lamp.get();
    int asked = 0;
    int writes = 0;
    lamp->SetPreTransactionCommitCallback([&](const Object&) {
        // A bound, so that a commit that asks again and again ends anyway.
        if (++asked <= 1000) {
            self->SetIntValue("stamp", asked, false);
        }
        return true;
    });
    lamp->SetPostUpdateCallback([&](std::shared_ptr<BaseXObject>) { ++writes; });
    const auto t = lamp->BeginTransaction(false);
    lamp->SetName("bulb");
    EXPECT_TRUE(t->Commit());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(ara::rest::ogm::Get<ara::rest::ogm::Int>(*lamp->ToOGM(), "stamp").GetValue(), 1);
    EXPECT_EQ(CommittedText(*lamp, "name"), "bulb");
}

// A commit that fails writes nothing: a veto that refuses the change
// another thread made while it was first asked, and a veto that throws,
// each leave the object as it was and the whole batch in the transaction,
// which a rollback then drops and a later commit writes.
TEST(BaseXObject, ACommitThatFailsWritesNothing)
{
    struct Row {
        const char* name;
        bool throws;
    };
    for (const Row row : {Row{"the later change refused", false}, Row{"the veto throws", true}}) {
        SCOPED_TRACE(row.name);
        for (const bool roll_back : {true, false}) {
            const auto lamp = Lamp();
            lamp->AddField<String>("state");
            const auto t = lamp->BeginTransaction(false);
            lamp->SetName("bulb");
            std::atomic<int> asked{0};
            std::atomic<bool> allow{false};
            bool committed = true;
            {
                nx::testing::Gate held;
                lamp->SetPreTransactionCommitCallback([&](const Object& changes) {
                    if (++asked == 1 && !row.throws) {
                        held.pass();
                        return true;
                    }
                    if (row.throws && !allow.load()) {
                        throw std::runtime_error("veto gone");
                    }
                    return allow.load() || !changes.HasField("state");
                });
                std::jthread committer([&] { committed = t->Commit(); });
                if (!row.throws) {
                    ASSERT_TRUE(held.wait_held());
                    EXPECT_TRUE(lamp->SetStringValue("state", "on", false));
                    held.open();
                }
            }
            EXPECT_FALSE(committed);
            EXPECT_TRUE(t->IsActive());
            EXPECT_EQ(CommittedText(*lamp, "name"), "lamp") << "nothing of the batch is in the object";
            EXPECT_EQ(CommittedText(*lamp, "state"), "");
            EXPECT_EQ(lamp->GetName(), "bulb") << "the batch is still in the transaction";
            if (roll_back) {
                t->Rollback();
                EXPECT_EQ(lamp->GetName(), "lamp");
                EXPECT_EQ(CommittedText(*lamp, "state"), "");
            } else {
                allow.store(true);
                EXPECT_TRUE(t->Commit());
                EXPECT_EQ(CommittedText(*lamp, "name"), "bulb");
                EXPECT_EQ(CommittedText(*lamp, "state"), row.throws ? "" : "on");
            }
        }
    }
}

// A property veto that lets a value wait for the commit of an open
// transaction (as a proxy does, which sends the value with the commit) is
// held while another thread commits that transaction: the value then goes
// straight into the graph, and the veto is asked again there, seeing no
// transaction, before it does.
TEST(BaseXObject, APropertyVetoIsAskedAgainWhenTheTransactionItSawEnded)
{
    const auto lamp = Lamp();
    BaseXObject* const self = lamp.get();
    std::vector<bool> asked_inside;
    nx::testing::Gate held;
    lamp->SetPrePropertyChangeCallback([&](std::shared_ptr<BaseXObject>, const ara::rest::ogm::Field&) {
        asked_inside.push_back(self->InTransaction());
        if (asked_inside.size() == 1) {
            held.pass();
        }
        return true;
    });
    const auto t = lamp->BeginTransaction(false);
    lamp->AddField<String>("state");
    std::future<bool> set = std::async(std::launch::async, [&] { return lamp->SetStringValue("name", "bulb", false); });
    ASSERT_TRUE(held.wait_held());
    ASSERT_TRUE(t->Commit());
    held.open();
    EXPECT_TRUE(set.get());
    EXPECT_EQ(asked_inside, (std::vector<bool>{true, false}));
    EXPECT_EQ(CommittedText(*lamp, "name"), "bulb");
}

// Another thread opens and closes transactions of the object while the
// property veto is asked, at each asking (up to a bound of the test's, so
// that a setter that asks for as long as that goes on ends anyway). The
// setter tells the veto where the value goes and asks again only when the
// transaction it was to wait in ended with none open after it: at most
// twice, the value in the graph after all.
TEST(BaseXObject, APropertyVetoBesideTransactionsOpenedAndClosedIsAskedAtMostTwice)
{
    constexpr int kChurned = 10;
    struct Row {
        const char* name;
        bool inside; // a transaction is open when the setter begins
        std::vector<bool> told; // ChangeWaitsForCommit at each asking
    };
    for (const Row& row : {Row{"begun outside a transaction", false, {false}},
                           Row{"begun inside one that is rolled back", true, {true, false}}}) {
        SCOPED_TRACE(row.name);
        const auto lamp = Lamp();
        BaseXObject* const self = lamp.get();
        std::vector<bool> told;
        lamp->SetPrePropertyChangeCallback([&](std::shared_ptr<BaseXObject>, const ara::rest::ogm::Field&) {
            told.push_back(self->ChangeWaitsForCommit());
            if (told.size() <= kChurned) {
                std::async(std::launch::async, [&] {
                    lamp->RollbackTransactions();
                    lamp->BeginTransaction(false)->Rollback();
                }).get();
            }
            return true;
        });
        std::shared_ptr<wexa::Transaction> open;
        if (row.inside) {
            open = lamp->BeginTransaction(false);
        }
        EXPECT_TRUE(lamp->SetStringValue("name", "bulb", false));
        EXPECT_EQ(told, row.told);
        EXPECT_EQ(CommittedText(*lamp, "name"), "bulb");
    }
}

// One setter after another beside a thread that begins and rolls back
// transactions without pause, the veto taking a while: each setter asks at
// most twice, and one that answers false has set nothing.
TEST(BaseXObject, SettersBesideTransactionChurnAskABoundedNumberOfTimes)
{
    const auto lamp = Lamp();
    int asked = 0; // by the current setter, on this thread
    lamp->SetPrePropertyChangeCallback([&](std::shared_ptr<BaseXObject>, const ara::rest::ogm::Field&) {
        ++asked;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return true;
    });
    std::jthread churn([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            lamp->BeginTransaction(false)->Rollback();
        }
    });
    int most = 0;
    for (int k = 0; k < 100; ++k) {
        asked = 0;
        const std::string before = CommittedText(*lamp, "name");
        const std::string name = "lamp" + std::to_string(k);
        if (!lamp->SetStringValue("name", name, false)) {
            EXPECT_EQ(CommittedText(*lamp, "name"), before) << "refused, yet set";
        }
        most = std::max(most, asked);
    }
    churn.request_stop();
    EXPECT_LE(most, 2);
}

} // namespace wexa_xobject_test
