// Transactions on the plain transactional object: chains, commit and
// rollback, the veto, and the commit's guarantees (all or nothing, no lock
// held while callbacks run, a committed previous transaction does not wedge
// the later ones).

#include "wexa/transaction.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/common.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "envelope/nodes.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "object/test/allocation_gate.h"
#include "test_rounds.h"
#include "wexa/base_type.h"

namespace wexa_transaction_test {

using ara::rest::ogm::Object;
using ara::rest::ogm::String;
using wexa::BaseType;

std::vector<std::string> Names(const Object& object)
{
    std::vector<std::string> names;
    for (const auto& field : object) {
        names.push_back(field->GetName());
    }
    return names;
}

// An object with the given text fields committed.
std::shared_ptr<BaseType> ObjectWith(std::initializer_list<std::pair<std::string, std::string>> fields)
{
    auto object = std::make_shared<BaseType>();
    auto source = wexa::impl::MakeObject();
    for (const auto& [name, text] : fields) {
        source->Append(wexa::impl::MakeStringField(name, text));
    }
    object->UpdateWithoutCallback(*source);
    return object;
}

std::string Committed(const BaseType& object, const std::string& name)
{
    return ara::rest::ogm::Get<String>(*object.ToOGM(), name).GetValue();
}

TEST(Transaction, LaterCommitCommitsTheChainInOrder)
{
    auto object = ObjectWith({});
    const auto a = object->BeginTransaction(false);
    object->AddField<String>("first");
    const auto b = object->BeginTransaction(false);
    object->AddField<String>("second");
    EXPECT_EQ(object->GetNumberOfActiveTransactions(), 2u);

    EXPECT_TRUE(b->Commit());
    EXPECT_TRUE(a->WasCommitted());
    EXPECT_TRUE(b->WasCommitted());
    EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(object->GetNumberOfActiveTransactions(), 0u);
    // Ended entries stay counted until the next BeginTransaction prunes.
    EXPECT_EQ(object->GetNumberOfTransactions(), 2u);
    (void)object->BeginTransaction(false);
    EXPECT_EQ(object->GetNumberOfTransactions(), 1u);
}

TEST(Transaction, AnEndedPreviousTransactionDoesNotWedgeTheLaterOnes)
{
    // The earlier one committed on its own, or was rolled back: the later
    // one commits its own batch, and so does every one after it.
    for (const bool commit_first : {true, false}) {
        auto object = ObjectWith({});
        const auto a = object->BeginTransaction(false);
        object->AddField<String>("a");
        const auto b = object->BeginTransaction(false);
        object->AddField<String>("b");
        if (commit_first) {
            ASSERT_TRUE(a->Commit());
        } else {
            a->Rollback();
        }
        EXPECT_TRUE(b->Commit()) << commit_first;
        EXPECT_FALSE(b->IsActive());
        const auto c = object->BeginTransaction(false);
        object->AddField<String>("c");
        EXPECT_TRUE(object->CommitTransactions());
        EXPECT_TRUE(c->WasCommitted());
        const std::vector<std::string> expected =
            commit_first ? std::vector<std::string>{"a", "b", "c"} : std::vector<std::string>{"b", "c"};
        EXPECT_EQ(Names(*object->ToOGM()), expected);
    }
}

TEST(Transaction, RollingBackTheLaterRollsBackTheChain)
{
    auto object = ObjectWith({{"name", "lamp"}});
    const auto a = object->BeginTransaction(false);
    object->AddField<String>("x");
    const auto b = object->BeginTransaction(false);
    object->RemoveField("name");
    object->RollbackTransactions();
    EXPECT_TRUE(a->WasRolledBack());
    EXPECT_TRUE(b->WasRolledBack());
    EXPECT_FALSE(object->InTransaction());
    EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"name"}));

    nx::testing::Log_capture log;
    EXPECT_FALSE(b->Commit());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "Transaction commit canceled, already rolledback"));
}

TEST(Transaction, RecordingInsideAndOutside)
{
    auto object = ObjectWith({{"keep", "1"}});
    // Outside a transaction: straight into the graph, duplicates and all.
    object->AddField<Object>("twice");
    object->AddField<Object>("twice");
    object->RemoveField("missing");
    EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"keep", "twice", "twice"}));

    // Inside: one change per name; added then removed ends removed; a
    // removal of a missing field does nothing at commit.
    const auto t = object->BeginTransaction(false);
    object->AddField<String>("new");
    object->AddField<String>("new");
    object->AddField<String>("gone");
    object->RemoveField("gone");
    object->RemoveField("missing");
    EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"keep", "twice", "twice"})) << "nothing yet";
    EXPECT_TRUE(t->HasField("new"));
    EXPECT_EQ(t->GetStringValue("new"), "");
    ASSERT_TRUE(t->Commit());
    EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"keep", "twice", "twice", "new"}));
}

TEST(Transaction, VetoKeepsTheBatchAndIsAskedAgainWithTheChangesOnly)
{
    auto object = ObjectWith({{"old", "x"}});
    std::vector<std::vector<std::string>> asked;
    bool allow = false;
    object->SetPreTransactionCommitCallback([&](const Object& changes) {
        asked.push_back(Names(changes));
        return allow;
    });
    const auto t = object->BeginTransaction(false);
    object->AddField<String>("added");
    object->RemoveField("old");

    nx::testing::Log_capture log;
    EXPECT_FALSE(t->Commit());
    EXPECT_TRUE(t->IsActive());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn,
                             "Transaction failed to commit because it was prevented with pre commit callback"));
    EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"old"}));
    allow = true;
    EXPECT_TRUE(t->Commit());
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"added"}, {"added"}}));
    EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"added"}));
}

// The commit's steps called one by one: the veto sees the changes only,
// the write applies changes and removals, and once rolled back the write
// has nothing left to apply.
TEST(Transaction, TheCommitStepsStandOnTheirOwn)
{
    auto object = ObjectWith({{"old", "x"}, {"keep", "k"}});
    std::vector<std::vector<std::string>> asked;
    bool allow = false;
    object->SetPreTransactionCommitCallback([&](const Object& changes) {
        asked.push_back(Names(changes));
        return allow;
    });
    const auto t = object->BeginTransaction(false);
    object->AddField<String>("added");
    object->RemoveField("old");

    nx::testing::Log_capture log;
    EXPECT_FALSE(t->CallPreTransactionCommitCallback(object));
    EXPECT_EQ(log.count("prevented with pre commit callback"), 1U);
    allow = true;
    EXPECT_TRUE(t->CallPreTransactionCommitCallback(object));
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"added"}, {"added"}}));
    EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"old", "keep"}));

    t->UpdateXObject(object);
    EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"keep", "added"}));
    EXPECT_TRUE(t->IsActive()) << "the write alone ends nothing";

    t->Rollback();
    EXPECT_TRUE(t->CallPreTransactionCommitCallback(object)) << "nothing left to veto";
    EXPECT_EQ(asked.size(), 2U);
    try {
        t->UpdateXObject(object);
        ADD_FAILURE() << "a rolled-back transaction wrote";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "Already committed or rolledback");
    }
}

// A write that fails half-way: the changes are in, the removals throw.
class FailingRemoval : public BaseType {
public:
    void RemoveFields(const Object& names) override
    {
        BaseType::RemoveFields(names);
        throw std::runtime_error("disk full");
    }
};

TEST(Transaction, AFailedWriteLeavesTheObjectAsItWasAndTheTransactionActive)
{
    auto object = std::make_shared<FailingRemoval>();
    object->AddField<String>("kept");
    bool notified = false;
    object->SetPostTransactionCommitCallback([&](std::shared_ptr<BaseType>) { notified = true; });
    const std::string before = object->ToString();

    const auto t = object->BeginTransaction(false);
    object->AddField<String>("added");
    object->RemoveField("kept");
    nx::testing::Log_capture log;
    EXPECT_FALSE(t->Commit());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "Transaction failed to commit: disk full"));
    EXPECT_EQ(object->ToString(), before);
    EXPECT_TRUE(t->IsActive());
    EXPECT_FALSE(notified);
}

TEST(Transaction, CallbacksRunWithoutAnyLockOfTheObject)
{
    auto object = ObjectWith({});
    // Another thread must get at the graph and the transaction list while
    // the callbacks run; were a lock held, it would wait here for ever.
    auto reach_from_elsewhere = [object] {
        auto other = std::async(std::launch::async, [object] {
            (void)object->ToOGM();
            object->HasField("a");
            return object->GetNumberOfActiveTransactions();
        });
        return other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    bool pre_free = false;
    bool post_free = false;
    object->SetPreTransactionCommitCallback([&](const Object&) { return pre_free = reach_from_elsewhere(); });
    object->SetPostTransactionCommitCallback([&](std::shared_ptr<BaseType>) { post_free = reach_from_elsewhere(); });
    const auto t = object->BeginTransaction(false);
    object->AddField<String>("a");
    EXPECT_TRUE(object->CommitTransactions());
    EXPECT_TRUE(t->WasCommitted());
    EXPECT_TRUE(pre_free);
    EXPECT_TRUE(post_free);
}

// The later of two chained transactions is committed on one thread while
// the earlier one is committed, or rolled back, on another. The later one
// commits either way, as it does when the two calls come one after the
// other; the earlier one's field is in the object exactly when it counts
// as committed, and each commit's callback runs once.
TEST(Transaction, TheLaterCommitMeetsTheEarliersCommitOrRollback)
{
    struct Row {
        const char* name;
        bool roll_back_earlier;
    };
    const int rounds = nx::testing::rounds(300, 3000);
    for (const Row row : {Row{"earlier committed", false}, Row{"earlier rolled back", true}}) {
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
            auto object = ObjectWith({});
            std::atomic<int> post_commits{0};
            object->SetPostTransactionCommitCallback([&](std::shared_ptr<BaseType>) { ++post_commits; });
            const auto earlier = object->BeginTransaction(false);
            object->AddField<String>("first");
            const auto later = object->BeginTransaction(false);
            object->AddField<String>("second");

            std::latch start(2);
            auto other = std::async(std::launch::async, [&] {
                start.arrive_and_wait();
                if (row.roll_back_earlier) {
                    earlier->Rollback();
                } else {
                    (void)earlier->Commit();
                }
            });
            start.arrive_and_wait();
            const bool later_committed = later->Commit();
            other.get();

            ASSERT_TRUE(later_committed);
            ASSERT_TRUE(later->WasCommitted());
            const bool first_in = object->HasField("first");
            ASSERT_EQ(first_in, earlier->WasCommitted());
            ASSERT_TRUE(object->HasField("second"));
            ASSERT_EQ(post_commits.load(), first_in ? 2 : 1);
            if (!row.roll_back_earlier) {
                ASSERT_TRUE(first_in);
            }
        }
    }
}

using nx::testing::thread_sleeps;

// Whether both answers came within the bound: two threads that wait for
// each other never give them.
bool BothAnswer(std::future<bool>& one, std::future<bool>& other)
{
    return one.wait_for(nx::testing::default_timeout) == std::future_status::ready &&
           other.wait_for(nx::testing::default_timeout) == std::future_status::ready;
}

// Nothing when the object holds the fields "first" and "second" in that
// order, else what it holds.
std::string UnlessFirstAndSecond(const BaseType& object)
{
    if (Names(*object.ToOGM()) == std::vector<std::string>{"first", "second"}) {
        return "";
    }
    return "the object holds " + object.ToString();
}

// The earlier transaction's commit is held in its veto; another thread
// commits the later one, which has to wait for it; then the veto commits
// the object's transactions from there. Had each transaction a commit lock
// of its own, the later commit would hold its own and wait for the
// earlier's, and the veto would wait for the later's: neither would ever
// end. In a fresh process, so that such a pair of threads goes with it.
TEST(Transaction, AVetoThatCommitsTheLaterOneMeetsItsCommitOnAnotherThread)
{
    const std::string problem = nx::testing::run_in_fresh_process(
        [] {
            // Shared with the threads, which outlive this body when they
            // never end.
            struct Meeting {
                std::shared_ptr<BaseType> object = ObjectWith({});
                std::shared_ptr<wexa::Transaction> earlier;
                std::shared_ptr<wexa::Transaction> later;
                nx::testing::Gate held;
                std::atomic<pid_t> later_committer{0};
                std::atomic<int> inner{-1};
                std::promise<bool> earlier_done;
                std::promise<bool> later_done;
            };
            const auto m = std::make_shared<Meeting>();
            m->earlier = m->object->BeginTransaction(false);
            m->object->AddField<String>("first");
            m->later = m->object->BeginTransaction(false);
            m->object->AddField<String>("second");
            std::weak_ptr<Meeting> weak = m;
            m->object->SetPreTransactionCommitCallback([weak](const Object& changes) {
                const auto meeting = weak.lock();
                if (meeting && changes.HasField("first") && meeting->inner.load() == -1) {
                    meeting->held.pass();
                    meeting->inner = meeting->object->CommitTransactions() ? 1 : 0;
                }
                return true;
            });
            auto earlier_done = m->earlier_done.get_future();
            auto later_done = m->later_done.get_future();
            std::thread([m] { m->earlier_done.set_value(m->earlier->Commit()); }).detach();
            if (!m->held.wait_held()) {
                return std::string("the earlier commit never reached its veto");
            }
            std::thread([m] {
                m->later_committer = static_cast<pid_t>(::syscall(SYS_gettid));
                m->later_done.set_value(m->later->Commit());
            }).detach();
            if (!nx::testing::eventually([&] { return m->later_committer != 0 && thread_sleeps(m->later_committer); })) {
                return std::string("the later commit did not wait for the earlier one");
            }
            m->held.open();
            if (!BothAnswer(earlier_done, later_done)) {
                return std::string("deadlock: the commits of the two transactions wait for each other");
            }
            std::string wrong;
            if (!earlier_done.get() || !later_done.get()) {
                wrong += "a commit failed; ";
            }
            if (m->inner.load() != 0) {
                wrong += "the veto's commit of the chain being written was not refused; ";
            }
            if (!m->earlier->WasCommitted() || !m->later->WasCommitted()) {
                wrong += "a transaction is not committed; ";
            }
            return wrong + UnlessFirstAndSecond(*m->object);
        },
        std::chrono::seconds(90));
    EXPECT_EQ(problem, "");
}

// The last reference to an active auto-commit transaction is the one that
// BeginTransaction takes of it (the new one's previous) under the list's
// lock, its owner having let go meanwhile, while another thread's commit of
// the object holds the commit lock and its veto asks for the list. The
// transaction commits once the list's lock is let go, after the other
// commit; committing under it, it waited for the commit lock, and the other
// commit for the list: neither ever ended. In a fresh process, so that such
// a pair of threads goes with it.
TEST(Transaction, TheLastAutoCommitReferenceBeginTransactionLetsGoMeetsACommitAskingForTheList)
{
    const std::string problem = nx::testing::run_in_fresh_process(
        [] {
            // The default for the rest of this process: it holds the
            // beginning thread in its first allocation there, with the
            // list's lock held and the latest transaction taken.
            static auto* const allocator = new wexa_test::AllocationGate;
            (void)ara::rest::SetDefaultAllocator(allocator);
            struct Meeting {
                std::shared_ptr<BaseType> object = ObjectWith({});
                std::shared_ptr<wexa::Transaction> earlier;
                std::atomic<pid_t> asker{0};
                std::promise<bool> begun;
                std::promise<bool> committed;
            };
            const auto m = std::make_shared<Meeting>();
            m->earlier = m->object->BeginTransaction(false);
            m->object->AddField<String>("first");
            auto later = m->object->BeginTransaction(true);
            m->object->AddField<String>("second");
            std::weak_ptr<Meeting> weak = m;
            m->object->SetPreTransactionCommitCallback([weak](const Object& changes) {
                if (const auto meeting = weak.lock(); meeting && changes.HasField("first")) {
                    meeting->asker = static_cast<pid_t>(::syscall(SYS_gettid));
                    (void)meeting->object->InTransaction();
                }
                return true;
            });
            auto begun = m->begun.get_future();
            auto committed = m->committed.get_future();
            std::thread([m] {
                allocator->hold_next_allocation();
                m->begun.set_value(static_cast<bool>(m->object->BeginTransaction(false)));
            }).detach();
            if (!allocator->gate.wait_held()) {
                return std::string("BeginTransaction never allocated");
            }
            later.reset();
            std::thread([m] { m->committed.set_value(m->earlier->Commit()); }).detach();
            if (!nx::testing::eventually([&] { return m->asker != 0 && thread_sleeps(m->asker); })) {
                return std::string("the veto did not wait for the list");
            }
            allocator->gate.open();
            if (!BothAnswer(begun, committed)) {
                return std::string("deadlock: the auto commit and the other commit wait for each other");
            }
            return std::string(begun.get() && committed.get() ? "" : "a call failed; ") +
                   UnlessFirstAndSecond(*m->object);
        },
        std::chrono::seconds(90));
    EXPECT_EQ(problem, "");
}

// A writer on another thread records once during each asking of the veto,
// for as long as the commit asks: what came during the first asking joins
// the batch and the veto is asked once more; the record made during that
// last asking waits for the commit's end and then goes where changes go
// (the object, after the batch). The commit answers true with the
// transaction committed, so its owner lets it go at once: nothing recorded
// is lost.
TEST(Transaction, ACommitBesideAWriterThatNeverStopsAsksTheVetoTwiceAndLosesNothing)
{
    constexpr int kWrites = 20;
    const auto name = [](int k) { return "w" + std::to_string(k); };
    struct Row {
        const char* name;
        bool removes;
        bool through_object; // CommitTransactions instead of Commit
    };
    for (const Row row : {Row{"fields added", false, false}, Row{"fields removed", true, false},
                          Row{"fields added, committed through the object", false, true}}) {
        SCOPED_TRACE(row.name);
        auto object = ObjectWith({});
        if (row.removes) {
            for (int k = 1; k <= kWrites; ++k) {
                object->AddField<String>(name(k));
            }
        }
        // Where each write shows once it is in the object.
        const auto landed = [&](int k) { return object->HasField(name(k)) != row.removes; };
        auto t = object->BeginTransaction(false);
        object->AddField<String>("start");
        std::atomic<int> asked{0};
        std::atomic<int> recording{0};
        std::atomic<int> written{0};
        std::atomic<pid_t> writer_id{0};
        std::atomic<bool> done{false};
        object->SetPreTransactionCommitCallback([&](const Object&) {
            const int k = ++asked;
            // Until the writer recorded during this asking (or wrote all),
            // or sleeps in its record: one held off until the commit ends.
            (void)nx::testing::eventually([&] {
                return written.load() >= std::min(k, kWrites) ||
                       (k > 1 && recording.load() >= k && nx::testing::thread_sleeps(writer_id.load()));
            });
            return true;
        });
        {
            std::jthread writer([&] {
                writer_id = static_cast<pid_t>(::syscall(SYS_gettid));
                for (int k = 1; k <= kWrites; ++k) {
                    // One record during each asking, the rest once the
                    // commit ended.
                    (void)nx::testing::eventually([&] { return asked.load() >= k || done.load(); });
                    recording = k;
                    if (row.removes) {
                        object->RemoveField(name(k));
                    } else {
                        object->AddField<String>(name(k));
                    }
                    ++written;
                }
            });
            EXPECT_TRUE(row.through_object ? object->CommitTransactions() : t->Commit());
            EXPECT_EQ(asked.load(), 2);
            EXPECT_TRUE(t->WasCommitted()) << "a true commit is a committed transaction";
            EXPECT_FALSE(t->IsActive());
            // A transaction without auto commit, let go once it committed.
            t.reset();
            done = true;
        }
        EXPECT_TRUE(object->HasField("start"));
        for (int k = 1; k <= kWrites; ++k) {
            EXPECT_TRUE(landed(k)) << name(k);
        }
    }
}

TEST(Transaction, ACommitEnteredAgainFromItsOwnCallbackIsRefused)
{
    auto object = ObjectWith({});
    std::shared_ptr<wexa::Transaction> t;
    bool inner = true;
    object->SetPreTransactionCommitCallback([&](const Object&) {
        inner = t->Commit();
        return true;
    });
    t = object->BeginTransaction(false);
    object->AddField<String>("a");
    EXPECT_TRUE(t->Commit());
    EXPECT_FALSE(inner);
    EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"a"})) << "written once";
}

TEST(Transaction, StateTableOfCommit)
{
    nx::testing::Log_capture log;
    {
        // The object went away: committed, with a warning.
        auto object = ObjectWith({});
        const auto t = object->BeginTransaction(false);
        object.reset();
        EXPECT_TRUE(t->Commit());
        EXPECT_TRUE(t->WasCommitted());
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn,
                                 "Transaction failed to commit because no xobject assigned to transaction"));
    }
    {
        // Committed: a second commit is refused; a rollback undoes nothing.
        auto object = ObjectWith({});
        const auto t = object->BeginTransaction(false);
        object->AddField<String>("a");
        ASSERT_TRUE(t->Commit());
        EXPECT_FALSE(t->Commit());
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "Transaction failed to commit because it is not active"));
        t->Rollback();
        EXPECT_TRUE(t->WasCommitted() && t->WasRolledBack());
        EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"a"}));
    }
    {
        // The post-commit callback throws: the batch is in, so it is a commit.
        auto object = ObjectWith({});
        object->SetPostTransactionCommitCallback([](std::shared_ptr<BaseType>) { throw std::runtime_error("late"); });
        const auto t = object->BeginTransaction(false);
        object->AddField<String>("a");
        EXPECT_TRUE(t->Commit());
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "Transaction committed, post commit callback throws: late"));
    }
    {
        // Auto commit: the last owner's release commits.
        auto object = ObjectWith({});
        (void)object->BeginTransaction(true);
        EXPECT_FALSE(object->InTransaction()) << "nobody held it";
        auto t = object->BeginTransaction(true);
        object->AddField<String>("auto");
        t.reset();
        EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"auto"}));
    }
    {
        auto object = ObjectWith({});
        EXPECT_TRUE(object->CommitTransactions()) << "nothing to commit";
        BaseType unowned;
        EXPECT_THROW((void)unowned.BeginTransaction(false), std::bad_weak_ptr);
    }
}

TEST(Transaction, ReadsGoThroughTheChain)
{
    auto object = ObjectWith({{"name", "lamp"}});
    EXPECT_EQ(object->GetStringValue("name"), "lamp");
    const auto a = object->BeginTransaction(false);
    object->AddField<String>("state");
    const auto b = object->BeginTransaction(false);
    EXPECT_TRUE(b->HasField("state")) << "held by the previous one";
    EXPECT_FALSE(b->HasField("name")) << "the committed graph is not a transaction";
    EXPECT_EQ(object->GetStringValue("state"), "");
    EXPECT_EQ(object->GetStringValue("name"), "lamp");
    EXPECT_THROW((void)object->GetStringValue("missing"), ara::rest::DataModelException);
    object->AddField<ara::rest::ogm::Int>("count");
    EXPECT_EQ(b->GetIntValue("count"), 0);
}

TEST(BaseTypeUpdate, FieldsAreAppendedOrReplacedAndSkippedNamesNeverWritten)
{
    auto object = ObjectWith({{"a", "1"}, {"b", "2"}});
    auto same = wexa::impl::MakeObject();
    same->Append(wexa::impl::MakeStringField("a", "1"));
    EXPECT_FALSE(object->Update(*same));
    EXPECT_FALSE(object->Update(*wexa::impl::MakeObject()));

    auto source = wexa::impl::MakeObject();
    source->Append(wexa::impl::MakeStringField("b", "20"));
    source->Append(wexa::impl::MakeStringField("c", "3"));
    source->Append(wexa::impl::MakeStringField("a", "10"));
    EXPECT_TRUE(object->UpdateWithoutCallback(*source, {"a"}));
    EXPECT_EQ(Names(*object->ToOGM()), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Committed(*object, "a"), "1");
    EXPECT_EQ(Committed(*object, "b"), "20");
    EXPECT_EQ(object->ToString(), R"({"a":"1","b":"20","c":"3"})");
}

TEST(BaseTypeUpdate, ArrayAppliesTheElementWithThisId)
{
    auto object = ObjectWith({{"id", "me"}, {"v", "0"}});
    auto array = ara::rest::MakePointer<ara::rest::ogm::Array>(ara::rest::GetDefaultAllocator());
    auto element = [](std::initializer_list<std::pair<std::string, std::string>> fields) {
        auto e = wexa::impl::MakeObject();
        for (const auto& [n, t] : fields) {
            e->Append(wexa::impl::MakeStringField(n, t));
        }
        return ara::rest::Pointer<ara::rest::ogm::Value>(std::move(e));
    };
    array->Append(ara::rest::Pointer<ara::rest::ogm::Value>(
        ara::rest::MakePointer<String>(ara::rest::GetDefaultAllocator(), std::string("not an object"))));
    array->Append(element({{"v", "no id"}}));
    auto bad_id = wexa::impl::MakeObject();
    bad_id->Append(wexa::impl::MakeIntField("id", 7));
    array->Append(ara::rest::Pointer<ara::rest::ogm::Value>(std::move(bad_id)));
    array->Append(element({{"id", "other"}, {"v", "2"}}));
    EXPECT_FALSE(object->Update(*array));

    array->Append(element({{"id", "me"}, {"v", "3"}}));
    array->Append(element({{"id", "me"}, {"v", "4"}}));
    nx::testing::Log_capture log;
    EXPECT_TRUE(object->Update(*array));
    EXPECT_EQ(Committed(*object, "v"), "3") << "the scan ends at the first match";
    EXPECT_TRUE(log.contains_text("Failed to call Visit. Visitor throws, details:")) << "the integer id";
}

} // namespace wexa_transaction_test
