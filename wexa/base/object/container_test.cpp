// The child container of server and client trees, over a server-like and a
// client-like child kind: finds, insert and erase with the parent's
// callbacks, a merge that keeps the objects held, the tree lock that
// follows a swap, and the bounded queue of callbacks made in turn.

#include "wexa/container.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/common.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "wexa/base_resource.h"
#include "wexa/base_type.h"
#include "wexa/transaction.h"

namespace wexa_container_test {

using ara::rest::Uri;
using ara::rest::Uuid;
using wexa::BaseXObject;

// A served child: only the base behaviour, its own kind code.
class ServerLikeChild : public BaseXObject {
public:
    using BaseXObject::BaseXObject;
    int GetObjectType() const override { return 3; }
};

// A fetched child of the client: counts the updates a merge gives it.
class ClientLikeChild : public BaseXObject {
public:
    using BaseXObject::BaseXObject;
    int GetObjectType() const override { return 4; }
    bool Update(const ara::rest::ogm::Object& source) override
    {
        ++updates;
        return BaseXObject::Update(source);
    }
    std::atomic<int> updates{0};
};

// A parent node that keeps its children in the container and answers the
// recursive finds from its own list.
template <typename T>
class Parent : public BaseXObject, public wexa::BaseResource<T> {
public:
    Parent() : BaseXObject(Uuid::MakeV4(), Uri::Builder("/service/resource").ToUri(), "parent") {}

    using wexa::Container<T>::FindByUuidRecursive;
    using wexa::Container<T>::FindByUriRecursive;
    std::shared_ptr<BaseXObject> FindByUuidRecursive(const std::string& id) override { return Found(this->FindByUuid(id)); }
    std::shared_ptr<BaseXObject> FindByUriRecursive(const std::string& uri) override { return Found(this->FindByUri(uri)); }
    std::shared_ptr<BaseXObject> FindByNameRecursive(const std::string& name) override
    {
        return Found(this->FindByName(name));
    }
    std::string GetDescription() override { return "a parent"; }

    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const auto& child : this->GetChildren()) {
            names.push_back(child->GetName());
        }
        return names;
    }

private:
    std::shared_ptr<BaseXObject> Found(typename wexa::Container<T>::iterator it)
    {
        const auto lock = this->LockChildren();
        return it == this->end() ? nullptr : *it;
    }
};

template <typename T>
std::shared_ptr<T> Child(const std::string& name, const std::string& uri, const std::string& id = "")
{
    return std::make_shared<T>(id.empty() ? Uuid::MakeV4() : Uuid(id), Uri::Builder(uri).ToUri(), name);
}

// What the parent's add and remove callbacks saw, by child name.
struct Heard {
    std::vector<std::string> added;
    std::vector<std::string> removed;
};

template <typename T>
std::shared_ptr<Parent<T>> Listening(Heard& heard)
{
    auto parent = std::make_shared<Parent<T>>();
    parent->SetPostAddCallback([&heard](std::shared_ptr<BaseXObject> child) { heard.added.push_back(child->GetName()); });
    parent->SetPostRemoveCallback(
        [&heard](std::shared_ptr<BaseXObject> child) { heard.removed.push_back(child->GetName()); });
    return parent;
}

template <typename T>
std::shared_ptr<T> Adopted(const std::shared_ptr<Parent<T>>& parent, std::shared_ptr<T> child)
{
    child->SetParent(parent);
    return child;
}

template <typename T>
class ContainerTest : public ::testing::Test {};

using ChildKinds = ::testing::Types<ServerLikeChild, ClientLikeChild>;
TYPED_TEST_SUITE(ContainerTest, ChildKinds);

TYPED_TEST(ContainerTest, FindsByNameIdAndUriInInsertionOrder)
{
    using T = TypeParam;
    Heard heard;
    const auto parent = Listening<T>(heard);
    const auto first = Adopted(parent, Child<T>("lamp", "http://car.local:8080/lights/1"));
    const auto second = Adopted(parent, Child<T>("lamp", "/lights/2", "123e4567-e89b-12d3-a456-426614174000"));
    const auto third = Adopted(parent, Child<T>("Switch", "http://other.host/switches/3"));
    for (const auto& child : {first, second, third}) {
        ASSERT_TRUE(parent->Insert(child));
    }
    EXPECT_EQ(parent->GetChildCount(), 3U);
    EXPECT_EQ(parent->GetSize(), 3U);

    struct Case {
        const char* how;
        std::shared_ptr<BaseXObject> found;
        std::shared_ptr<BaseXObject> expected;
    };
    const Case cases[] = {
        {"a shared name gives the first added", parent->FindByNameRecursive("lamp"), first},
        {"names are case-sensitive", parent->FindByNameRecursive("switch"), nullptr},
        {"exact name", parent->FindByNameRecursive("Switch"), third},
        {"id text", parent->FindByUuidRecursive("123e4567-e89b-12d3-a456-426614174000"), second},
        {"id as Uuid", parent->FindByUuidRecursive(Uuid("123e4567-e89b-12d3-a456-426614174000")), second},
        {"upper-case id text is another text", parent->FindByUuidRecursive("123E4567-E89B-12D3-A456-426614174000"),
         nullptr},
        {"relative Uri finds an absolute child by path, any host", parent->FindByUriRecursive("/lights/1"), first},
        {"absolute Uri finds a relative child by path", parent->FindByUriRecursive("http://x.y/lights/2?a=1"), second},
        {"both absolute: the whole Uri counts", parent->FindByUriRecursive("http://car.local/lights/1"), nullptr},
        {"both absolute and equal", parent->FindByUriRecursive(Uri::Builder("http://other.host/switches/3").ToUri()),
         third},
        {"both relative: the query counts", parent->FindByUriRecursive("/lights/2?a=1"), nullptr},
        {"no such path", parent->FindByUriRecursive("/lights"), nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.found, c.expected) << c.how;
    }
    EXPECT_TRUE(heard.removed.empty());
}

TYPED_TEST(ContainerTest, InsertAddsEachObjectOnceAndTellsTheParent)
{
    using T = TypeParam;
    Heard heard;
    const auto parent = Listening<T>(heard);
    const auto lamp = Adopted(parent, Child<T>("lamp", "/lights/1"));
    const auto orphan = Child<T>("orphan", "/lights/2");
    lamp->SetDeleted(true);

    EXPECT_TRUE(parent->Insert(lamp));
    EXPECT_FALSE(lamp->IsNew());
    EXPECT_FALSE(lamp->IsDeleted());
    lamp->SetNew(true);
    lamp->SetDeleted(true);
    EXPECT_FALSE(parent->Insert(lamp)) << "the same object again";
    EXPECT_FALSE(lamp->IsNew()) << "flags cleared even when it was present";
    EXPECT_FALSE(lamp->IsDeleted());
    EXPECT_FALSE(parent->Insert(nullptr));
    EXPECT_TRUE(parent->Insert(orphan)) << "a child without parent goes in silently";

    EXPECT_EQ(parent->Names(), (std::vector<std::string>{"lamp", "orphan"}));
    EXPECT_EQ(heard.added, (std::vector<std::string>{"lamp"}));
}

TYPED_TEST(ContainerTest, EraseMarksTheChildAndTellsTheParentUnlessItHasNone)
{
    using T = TypeParam;
    Heard heard;
    const auto parent = Listening<T>(heard);
    const auto a = Adopted(parent, Child<T>("a", "/a"));
    const auto b = Adopted(parent, Child<T>("b", "/b"));
    const auto c = Adopted(parent, Child<T>("c", "/c"));
    for (const auto& child : {a, b, c}) {
        parent->Insert(child);
    }
    {
        const auto lock = parent->LockChildren();
        const auto next = parent->Erase(parent->FindByName("b"));
        ASSERT_NE(next, parent->end());
        EXPECT_EQ(*next, c) << "the position of the next child";
    }
    c->SetParent(nullptr);
    {
        const auto lock = parent->LockChildren();
        const auto after_last = parent->Erase(parent->FindByName("c"));
        EXPECT_EQ(after_last, parent->end());
        EXPECT_EQ(parent->Erase(parent->end()), parent->end()) << "nothing to erase";
    }
    EXPECT_TRUE(b->IsDeleted());
    EXPECT_TRUE(b->IsNew());
    EXPECT_TRUE(c->IsDeleted());
    EXPECT_EQ(parent->Names(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(heard.removed, (std::vector<std::string>{"b"})) << "c had no parent any more";
}

TYPED_TEST(ContainerTest, MergeKeepsTheObjectsHeldAndReportsOnlyRealChanges)
{
    using T = TypeParam;
    Heard heard;
    const auto parent = Listening<T>(heard);
    const auto kept = Adopted(parent, Child<T>("kept", "http://car.local/lights/1", "11111111-1111-4111-8111-111111111111"));
    const auto same = Adopted(parent, Child<T>("same", "/lights/2"));
    const auto by_uri = Adopted(parent, Child<T>("by_uri", "http://car.local/lights/3"));
    const auto gone = Adopted(parent, Child<T>("gone", "/lights/4"));
    for (const auto& child : {kept, same, by_uri, gone}) {
        parent->Insert(child);
    }
    heard = {};

    // A fetch: a fresh copy of `kept` by id (renamed on the server), `same`
    // itself, a copy of `by_uri` with the null id and a relative Uri, one
    // new object, and the new one and `kept` named twice.
    const auto kept_copy = Adopted(parent, Child<T>("kept renamed", "/elsewhere", "11111111-1111-4111-8111-111111111111"));
    const auto by_uri_copy = Adopted(parent, Child<T>("by_uri", "/lights/3", "00000000-0000-0000-0000-000000000000"));
    const auto fresh = Adopted(parent, Child<T>("fresh", "/lights/5"));
    const auto fresh_again = Adopted(parent, Child<T>("fresh twin", "/lights/5"));
    typename wexa::Container<T>::List fetched(ara::rest::GetDefaultAllocator());
    for (const auto& object : std::initializer_list<std::shared_ptr<T>>{fresh, kept_copy, nullptr, same, by_uri_copy,
                                                                    fresh_again, kept_copy}) {
        fetched.push_back(object);
    }
    gone->SetNew(false);
    parent->Merge(fetched);

    const auto children = parent->GetChildren();
    ASSERT_EQ(children.size(), 4U);
    EXPECT_EQ(children[0], fresh);
    EXPECT_EQ(children[1], kept) << "the object held stays, with the fetched data";
    EXPECT_EQ(children[2], same);
    EXPECT_EQ(children[3], by_uri);
    EXPECT_EQ(kept->GetName(), "kept renamed");
    EXPECT_EQ(fresh->GetName(), "fresh twin") << "the twin's data went into the first";
    EXPECT_EQ(heard.added, (std::vector<std::string>{"fresh twin"})) << "only the new object arrived";
    EXPECT_EQ(heard.removed, (std::vector<std::string>{"gone"}));
    EXPECT_TRUE(gone->IsDeleted());
    EXPECT_TRUE(gone->IsNew());
    for (const auto& child : children) {
        EXPECT_FALSE(child->IsNew());
        EXPECT_FALSE(child->IsDeleted());
    }
    if constexpr (std::is_same_v<T, ClientLikeChild>) {
        EXPECT_EQ(kept->updates.load(), 2) << "named twice, updated twice";
        EXPECT_EQ(same->updates.load(), 0) << "an object is not updated from itself";
    }

    heard = {};
    parent->Merge(parent->GetChildren());
    EXPECT_TRUE(heard.added.empty()) << "merging the list it holds changes nothing";
    EXPECT_TRUE(heard.removed.empty());
    EXPECT_EQ(parent->GetChildCount(), 4U);
}

TYPED_TEST(ContainerTest, MergeGoesOnPastThrowingCallbacks)
{
    using T = TypeParam;
    nx::testing::Log_capture log;
    const auto parent = std::make_shared<Parent<T>>();
    std::vector<std::string> removed;
    parent->SetPostRemoveCallback([&](std::shared_ptr<BaseXObject> child) {
        removed.push_back(child->GetName());
        throw std::runtime_error("remove refused by " + child->GetName());
    });
    parent->SetPostAddCallback([](std::shared_ptr<BaseXObject>) { throw 7; });
    for (const char* name : {"a", "b", "c"}) {
        parent->Insert(Adopted(parent, Child<T>(name, std::string("/") + name)));
    }
    parent->Merge(typename wexa::Container<T>::List(ara::rest::GetDefaultAllocator()));

    EXPECT_EQ(parent->GetChildCount(), 0U);
    EXPECT_EQ(removed, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(log.count("PostRemoveCallback throws remove refused by "), 3U);
    EXPECT_EQ(log.count("PostAddCallback throws unknown exception"), 3U);
}

TEST(ContainerLock, AThreadWaitingOnASwappedLockTakesTheNewOne)
{
    Parent<ServerLikeChild> tree;
    Parent<ServerLikeChild> subtree;
    const auto subtree_own = subtree.GetMutex();

    auto held = subtree.LockChildren();
    std::atomic<bool> waiter_started{false};
    std::atomic<bool> waiter_in{false};
    std::shared_ptr<std::recursive_mutex> waiter_took;
    std::promise<void> waiter_may_leave;
    std::thread waiter([&] {
        waiter_started = true;
        const auto lock = subtree.LockChildren();
        waiter_took = subtree.GetMutex();
        waiter_in = true;
        waiter_may_leave.get_future().wait();
    });
    // The waiter is blocked on the subtree's own lock by the swap, or it
    // comes later and meets the tree's lock directly: the end is the same.
    ASSERT_TRUE(nx::testing::eventually([&] { return waiter_started.load(); }));

    // Attach: the tree's lock held, the subtree's swapped while it is held.
    auto tree_lock = tree.LockChildren();
    subtree.SetMutex(tree.GetMutex());
    ASSERT_EQ(subtree.GetMutex(), tree.GetMutex());
    ASSERT_NE(subtree.GetMutex(), subtree_own);
    held = {};
    // The waiter gets the old lock, sees the swap and waits for the new one.
    EXPECT_FALSE(nx::testing::eventually([&] { return waiter_in.load(); }, std::chrono::milliseconds(100)));

    tree_lock = {};
    ASSERT_TRUE(nx::testing::eventually([&] { return waiter_in.load(); }));
    EXPECT_EQ(waiter_took, tree.GetMutex());
    EXPECT_FALSE(std::async(std::launch::async, [&] {
                     const bool got = tree.GetMutex()->try_lock();
                     if (got) {
                         tree.GetMutex()->unlock();
                     }
                     return got;
                 }).get())
        << "the tree's lock is the waiter's";
    waiter_may_leave.set_value();
    waiter.join();

    // Detached again with a lock of its own: holding the tree's lock no
    // longer keeps anyone from the subtree.
    subtree.SetMutex(ara::rest::MakeSharedPointer<std::recursive_mutex>());
    const auto tree_again = tree.LockChildren();
    EXPECT_TRUE(std::async(std::launch::async, [&] { return subtree.LockChildren().OwnsLock(); }).get());
    EXPECT_THROW(subtree.SetMutex(nullptr), std::invalid_argument);
}

// Changes of one list on two threads, the first one's callback held at a
// gate once its change is made: the second one's callbacks come after it,
// as its change did.
struct Turns {
    std::shared_ptr<Parent<ClientLikeChild>> parent = std::make_shared<Parent<ClientLikeChild>>();
    nx::testing::Gate held;
    std::atomic<bool> hold{true};
    std::mutex mutex;
    std::set<std::string> mirror; // the children as the callbacks told them

    void hold_first()
    {
        if (hold.exchange(false)) {
            held.pass();
        }
    }
    std::shared_ptr<ClientLikeChild> child(const std::string& name, const std::string& id)
    {
        auto made = Child<ClientLikeChild>(name, "/" + name, id);
        made->SetParent(parent);
        return made;
    }
};

TEST(ContainerTurns, AnInsertMeetingAMergeThatLeavesItOutIsHeardAddedThenRemoved)
{
    Turns turns;
    turns.parent->SetPostAddCallback([&](std::shared_ptr<BaseXObject> child) {
        turns.hold_first();
        std::lock_guard lock(turns.mutex);
        turns.mirror.insert(child->GetName());
    });
    turns.parent->SetPostRemoveCallback([&](std::shared_ptr<BaseXObject> child) {
        std::lock_guard lock(turns.mutex);
        turns.mirror.erase(child->GetName());
    });
    const auto lamp = turns.child("lamp", "11111111-1111-4111-8111-111111111111");
    auto inserted = std::async(std::launch::async, [&] { return turns.parent->Insert(lamp); });
    ASSERT_TRUE(turns.held.wait_held());
    turns.parent->Merge(wexa::Container<ClientLikeChild>::List(ara::rest::GetDefaultAllocator()));
    turns.held.open();
    EXPECT_TRUE(inserted.get());
    EXPECT_EQ(turns.parent->GetChildCount(), 0U);
    std::lock_guard lock(turns.mutex);
    EXPECT_TRUE(turns.mirror.empty()) << "the last callback heard contradicts the list";
}

TEST(ContainerTurns, TwoMergesUpdateTheKeptChildInTheOrderTheyMerged)
{
    Turns turns;
    const char* const first_id = "11111111-1111-4111-8111-111111111111";
    const char* const second_id = "22222222-2222-4222-8222-222222222222";
    turns.parent->SetPostUpdateCallback([&](std::shared_ptr<BaseXObject>) { turns.hold_first(); });
    for (const auto& [name, id] : {std::pair{"first", first_id}, std::pair{"second", second_id}}) {
        ASSERT_TRUE(turns.parent->Insert(turns.child(name, id)));
    }
    // A fetch of both children with `state`; the first one's update is held.
    const auto fetch = [&](const std::string& state) {
        wexa::Container<ClientLikeChild>::List fetched(ara::rest::GetDefaultAllocator());
        for (const auto& [name, id] : {std::pair{"first", first_id}, std::pair{"second", second_id}}) {
            auto copy = Child<ClientLikeChild>(name, std::string("/") + name, id);
            copy->AddField<ara::rest::ogm::String>("state");
            copy->SetStringValue("state", state, false);
            fetched.push_back(copy);
        }
        return fetched;
    };
    const auto older = fetch("older");
    const auto newer = fetch("newer");
    auto merged = std::async(std::launch::async, [&] { turns.parent->Merge(older); });
    ASSERT_TRUE(turns.held.wait_held());
    turns.parent->Merge(newer);
    turns.held.open();
    merged.get();
    for (const auto& child : turns.parent->GetChildren()) {
        EXPECT_EQ(ara::rest::ogm::Get<ara::rest::ogm::String>(*child->ToOGM(), "state").GetValue(), "newer")
            << child->GetName();
    }
}

// What the callbacks of a Turns parent heard, in order, and on which thread.
struct Heard_in_turn {
    std::mutex mutex;
    std::vector<std::string> what; // "+name" added, "-name" removed
    std::vector<std::thread::id> where;

    void hear(const std::string& entry)
    {
        std::lock_guard lock(mutex);
        what.push_back(entry);
        where.push_back(std::this_thread::get_id());
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return what.size();
    }
};

constexpr std::size_t kBound = wexa::Container<ClientLikeChild>::kMaxQueuedChanges;

// The first insert's callback held while another thread inserts and erases
// children in a loop: the loop makes as many changes as the queue takes
// and then waits for room instead of queueing without end; once the first
// callback returns, its thread makes only the calls queued while it was
// held, and the loop's later changes have their calls made by the loop's
// own thread, every callback in the order of the changes.
TEST(ContainerTurns, AChangeLoopBesideAHeldCallbackWaitsForRoomAndTheFirstInsertReturns)
{
    Turns turns;
    Heard_in_turn heard;
    std::atomic<std::size_t> loop_heard{0};
    turns.parent->SetPostAddCallback([&](std::shared_ptr<BaseXObject> child) {
        turns.hold_first();
        heard.hear("+" + child->GetName());
        if (child->GetName() != "first") {
            ++loop_heard;
        }
    });
    turns.parent->SetPostRemoveCallback([&](std::shared_ptr<BaseXObject> child) {
        heard.hear("-" + child->GetName());
        ++loop_heard;
    });
    auto first = std::async(std::launch::async, [&] { return turns.parent->Insert(turns.child("first", "")); });
    ASSERT_TRUE(turns.held.wait_held());

    const std::size_t rounds = 2 * kBound; // an insert and an erase each
    std::atomic<pid_t> looper{0};
    std::atomic<std::size_t> returned{0};
    std::atomic<bool> loop_done{false};
    std::size_t most_unmade = 0; // the loop thread's, read once it ended
    auto loop = std::async(std::launch::async, [&] {
        looper = static_cast<pid_t>(::gettid());
        const auto returned_one = [&] {
            most_unmade = std::max(most_unmade, ++returned - loop_heard.load());
        };
        for (std::size_t round = 0; round < rounds; ++round) {
            const auto child = turns.child("x" + std::to_string(round), "");
            turns.parent->Insert(child);
            returned_one();
            turns.parent->EraseChild(child);
            returned_one();
        }
        loop_done = true;
    });
    // The loop ran through (no bound), or it waits with the queue full.
    const bool settled = nx::testing::eventually([&] {
        return loop_done.load() ||
               (returned.load() >= kBound && looper.load() != 0 && nx::testing::thread_sleeps(looper.load()));
    });
    const std::size_t returned_while_held = returned.load();
    turns.held.open();
    EXPECT_TRUE(settled);
    EXPECT_TRUE(first.get());
    loop.get();

    EXPECT_EQ(returned_while_held, kBound) << "changes made while the first callback was held";
    EXPECT_LE(most_unmade, kBound + 1) << "changes back before their calls ran: the queue, and the one being made";
    std::vector<std::string> expected{"+first"};
    for (std::size_t round = 0; round < rounds; ++round) {
        expected.push_back("+x" + std::to_string(round));
        expected.push_back("-x" + std::to_string(round));
    }
    std::lock_guard lock(heard.mutex);
    EXPECT_EQ(heard.what, expected);
    ASSERT_FALSE(heard.where.empty());
    const auto first_thread = heard.where.front();
    EXPECT_LE(static_cast<std::size_t>(std::count(heard.where.begin(), heard.where.end(), first_thread)), kBound + 1)
        << "calls the first insert made: its own and those queued while it was held";
    EXPECT_EQ(turns.parent->Names(), (std::vector<std::string>{"first"}));
}

// With the queue full, a change that would wait on itself does not wait:
// one made from inside a callback (whose thread makes the calls that would
// free a place) and one made while holding the list's lock (the calls may
// need it); their calls come after those queued before them.
TEST(ContainerTurns, AChangeFromACallbackOrUnderTheLockGoesInWithTheQueueFull)
{
    enum class From { kCallback, kLockHolder };
    for (const From from : {From::kCallback, From::kLockHolder}) {
        const char* const how = from == From::kCallback ? "from inside a callback" : "under the list's lock";
        Turns turns;
        Heard_in_turn heard;
        std::atomic<bool> extra_in{false};
        turns.parent->SetPostAddCallback([&](std::shared_ptr<BaseXObject> child) {
            turns.hold_first();
            heard.hear("+" + child->GetName());
            if (from == From::kCallback && child->GetName() == "first") {
                extra_in = turns.parent->Insert(turns.child("extra", ""));
            }
        });
        auto first = std::async(std::launch::async, [&] { return turns.parent->Insert(turns.child("first", "")); });
        ASSERT_TRUE(turns.held.wait_held()) << how;
        std::vector<std::string> expected{"+first"};
        for (std::size_t n = 0; n < kBound; ++n) {
            ASSERT_TRUE(turns.parent->Insert(turns.child("fill" + std::to_string(n), ""))) << how;
            expected.push_back("+fill" + std::to_string(n));
        }
        expected.push_back("+extra");
        std::future<void> under_lock;
        std::atomic<bool> returned{false};
        if (from == From::kLockHolder) {
            under_lock = std::async(std::launch::async, [&] {
                const auto lock = turns.parent->LockChildren();
                extra_in = turns.parent->Insert(turns.child("extra", ""));
                returned = true;
            });
            // The held callback is what makes room: waiting for it under
            // the lock would wait until the gate's time-out. (Its calls are
            // that thread's own to make once it has let the lock go.)
            EXPECT_TRUE(nx::testing::eventually([&] { return returned.load(); }, nx::testing::default_timeout / 2))
                << how;
            EXPECT_EQ(heard.size(), 0U) << "the first callback is still held";
        }
        turns.held.open();
        EXPECT_TRUE(first.get()) << how;
        if (under_lock.valid()) {
            under_lock.get();
        }
        ASSERT_TRUE(nx::testing::eventually([&] { return heard.size() == expected.size(); })) << how;
        EXPECT_TRUE(extra_in.load()) << how;
        std::lock_guard lock(heard.mutex);
        EXPECT_EQ(heard.what, expected) << how;
    }
}

// The first insert's callback held at a gate while another thread, holding
// the list's lock or an object's commit lock, or from inside another
// list's callback, inserts and erases children in a loop: its changes
// never wait, and their calls are its own. Once the first callback
// returns, its thread lets the turn go at the first of them and returns,
// while the other thread still holds its lock (is still in its callback);
// that thread makes them all once it lets go, in the order of the changes.
// Made by the first insert's thread, they held it for as long as the other
// thread changed the list.
TEST(ContainerTurns, ChangesUnderALockAreMadeByTheirThreadOnceItLetsGoNotByTheTurnsHolder)
{
    enum class Under { kListLock, kCommitLock, kOtherListsCallback };
    for (const Under under : {Under::kListLock, Under::kCommitLock, Under::kOtherListsCallback}) {
        const char* const how = under == Under::kListLock     ? "under the list's lock"
                                : under == Under::kCommitLock ? "under a commit lock"
                                                              : "from another list's callback";
        constexpr std::size_t kRounds = 4 * kBound; // an insert and an erase each
        Turns turns;
        Heard_in_turn heard;
        turns.parent->SetPostAddCallback([&](std::shared_ptr<BaseXObject> child) {
            turns.hold_first();
            heard.hear("+" + child->GetName());
        });
        turns.parent->SetPostRemoveCallback([&](std::shared_ptr<BaseXObject> child) { heard.hear("-" + child->GetName()); });
        std::atomic<bool> first_done{false};
        auto first = std::async(std::launch::async, [&] {
            const bool inserted = turns.parent->Insert(turns.child("first", ""));
            first_done = true;
            return inserted;
        });
        ASSERT_TRUE(turns.held.wait_held()) << how;

        std::atomic<bool> changed{false};
        std::atomic<bool> first_returned_under_lock{false};
        std::thread::id changer_id;
        const auto change_all = [&] {
            changer_id = std::this_thread::get_id();
            for (std::size_t round = 0; round < kRounds; ++round) {
                const auto child = turns.child("x" + std::to_string(round), "");
                turns.parent->Insert(child);
                turns.parent->EraseChild(child);
            }
            changed = true;
            // Still holding its lock: the first insert returns meanwhile.
            first_returned_under_lock =
                nx::testing::eventually([&] { return first_done.load(); }, nx::testing::default_timeout / 2);
        };
        const auto object = std::make_shared<wexa::BaseType>();
        const auto other = std::make_shared<Parent<ClientLikeChild>>();
        auto changer = std::async(std::launch::async, [&] {
            switch (under) {
            case Under::kListLock: {
                const auto lock = turns.parent->LockChildren();
                change_all();
                break;
            }
            case Under::kCommitLock: {
                object->SetPostTransactionCommitCallback([&](std::shared_ptr<wexa::BaseType>) { change_all(); });
                const auto own = object->BeginTransaction(false);
                object->AddField<ara::rest::ogm::String>("state");
                EXPECT_TRUE(own->Commit()) << how;
                break;
            }
            case Under::kOtherListsCallback: {
                other->SetPostAddCallback([&](std::shared_ptr<BaseXObject>) { change_all(); });
                const auto trigger = Child<ClientLikeChild>("trigger", "/trigger", "");
                trigger->SetParent(other);
                EXPECT_TRUE(other->Insert(trigger)) << how;
                break;
            }
            }
        });
        ASSERT_TRUE(nx::testing::eventually([&] { return changed.load(); })) << how;
        EXPECT_EQ(heard.size(), 0U) << how << ": the first callback is still held";
        turns.held.open();
        EXPECT_TRUE(first.get()) << how;
        changer.get();
        EXPECT_TRUE(first_returned_under_lock.load()) << how;

        std::vector<std::string> expected{"+first"};
        for (std::size_t round = 0; round < kRounds; ++round) {
            expected.push_back("+x" + std::to_string(round));
            expected.push_back("-x" + std::to_string(round));
        }
        std::lock_guard lock(heard.mutex);
        EXPECT_EQ(heard.what, expected) << how;
        ASSERT_EQ(heard.where.size(), expected.size()) << how;
        EXPECT_NE(heard.where.front(), changer_id) << how;
        EXPECT_EQ(static_cast<std::size_t>(std::count(heard.where.begin(), heard.where.end(), changer_id)),
                  expected.size() - 1)
            << how << ": the calls of the changes under the lock, made by their own thread";
    }
}

// A list callback held at a gate while the queue fills to its bound; a
// commit on another thread whose post-commit callback inserts into that
// list; then the held callback commits the same object. The insert, made
// under the object's commit lock, goes in beyond the bound: had it waited
// for room, it would have kept the commit lock while the callback that
// makes the room waited for that lock, and neither would ever end. In a
// fresh process, so that such a pair of threads goes with it.
TEST(ContainerTurns, AChangeUnderAnObjectsCommitLockGoesInWithTheQueueFull)
{
    const std::string problem = nx::testing::run_in_fresh_process(
        [] {
            // Shared with the threads, which outlive this body when they
            // never end.
            struct Meeting {
                Turns turns;
                Heard_in_turn heard;
                std::shared_ptr<wexa::BaseType> object = std::make_shared<wexa::BaseType>();
                std::atomic<bool> insert_on_commit{true};
                std::atomic<pid_t> inserting{0};
                std::atomic<bool> inserted{false};
                std::atomic<int> callback_committed{-1};
                std::promise<bool> first_inserted;
                std::promise<bool> committed;
            };
            const auto m = std::make_shared<Meeting>();
            const std::weak_ptr<Meeting> weak = m;
            m->turns.parent->SetPostAddCallback([weak](std::shared_ptr<BaseXObject> child) {
                const auto meeting = weak.lock();
                if (!meeting) {
                    return;
                }
                meeting->heard.hear("+" + child->GetName());
                if (child->GetName() == "first") {
                    meeting->turns.held.pass();
                    const auto own = meeting->object->BeginTransaction(false);
                    meeting->object->AddField<ara::rest::ogm::String>("from_list_callback");
                    meeting->callback_committed = own->Commit() ? 1 : 0;
                }
            });
            m->object->SetPostTransactionCommitCallback([weak](std::shared_ptr<wexa::BaseType>) {
                const auto meeting = weak.lock();
                if (meeting && meeting->insert_on_commit.exchange(false)) {
                    meeting->inserting = static_cast<pid_t>(::syscall(SYS_gettid));
                    meeting->turns.parent->Insert(meeting->turns.child("extra", ""));
                    meeting->inserted = true;
                }
            });
            auto first_inserted = m->first_inserted.get_future();
            auto committed = m->committed.get_future();
            std::thread([m] { m->first_inserted.set_value(m->turns.parent->Insert(m->turns.child("first", ""))); })
                .detach();
            if (!m->turns.held.wait_held()) {
                return std::string("the first callback was never held");
            }
            std::vector<std::string> expected{"+first"};
            for (std::size_t n = 0; n < kBound; ++n) {
                m->turns.parent->Insert(m->turns.child("fill" + std::to_string(n), ""));
                expected.push_back("+fill" + std::to_string(n));
            }
            expected.push_back("+extra");
            std::thread([m] {
                const auto own = m->object->BeginTransaction(false);
                m->object->AddField<ara::rest::ogm::String>("from_commit");
                m->committed.set_value(own->Commit());
            }).detach();
            // Made with the queue full, or waiting inside the insert.
            if (!nx::testing::eventually([&] {
                    return m->inserted.load() ||
                           (m->inserting.load() != 0 && nx::testing::thread_sleeps(m->inserting.load()));
                })) {
                return std::string("the post-commit callback never inserted");
            }
            const bool inserted_while_held = m->inserted.load();
            m->turns.held.open();
            const auto answers = [](std::future<bool>& answer) {
                return answer.wait_for(nx::testing::default_timeout) == std::future_status::ready;
            };
            if (!answers(first_inserted) || !answers(committed)) {
                return std::string("deadlock: the insert under the commit lock waits for room, the callback "
                                   "that makes it for the commit lock");
            }
            std::string wrong;
            if (!inserted_while_held) {
                wrong += "the insert under the commit lock waited for room; ";
            }
            if (!first_inserted.get() || !committed.get() || m->callback_committed.load() != 1) {
                wrong += "an insert or a commit failed; ";
            }
            if (!m->object->HasField("from_commit") || !m->object->HasField("from_list_callback")) {
                wrong += "a commit is not in the object; ";
            }
            if (!nx::testing::eventually([&] { return m->heard.size() == expected.size(); })) {
                wrong += "callbacks missing; ";
            }
            std::lock_guard lock(m->heard.mutex);
            if (m->heard.what != expected) {
                wrong += "the callbacks came out of the order of the changes; ";
            }
            return wrong;
        },
        std::chrono::seconds(90));
    EXPECT_EQ(problem, "");
}

} // namespace wexa_container_test
