// The notifications of a commit meeting a thread that holds the tree lock
// and commits the same object: a request whose callback commits, or the
// first read of a websocket subscription whose pre-GET callback does. The
// application's commit is held in its veto, with the object's commit lock,
// until the other thread has taken the tree lock and waits for that commit
// lock; then the held commit goes on to its notifications (of its own
// object, or of another one that its post-commit callback commits). Each case runs in
// a fresh process, so that two threads that wait for each other for ever
// go with it.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <initializer_list>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/uri.h"
#include "ara/rest/uuid.h"
#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "server/test/http_exchange.h"
#include "wexa/server.h"
#include "wexa/server_element.h"
#include "wexa/server_resource.h"
#include "wexa/server_service.h"
#include "wexa/transaction.h"

#ifndef NX_WEXA_WS_LATEST
#error "NX_WEXA_WS_LATEST: the path of the subscriber script is a build setting"
#endif

namespace wexa_commit_notification_test {

using namespace std::chrono_literals;

// How the thread under the tree lock reaches the application's commit.
enum class Entry {
    kPost,       // a POST of the element: its pre-update callback commits
    kGet,        // a GET of the element: its pre-GET callback commits
    kSubscribe,  // a websocket subscription: the pre-GET callback of its first read commits
};

struct Row {
    const char* name;
    Entry entry;
    // Whether the held commit's own post-commit callback commits another
    // element, whose notifications are then made under both commit locks.
    bool nested;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

ara::rest::Uri UriOf(const std::string& text)
{
    return ara::rest::Uri::Builder(text, ara::rest::GetDefaultAllocator()).ToUri();
}

ara::rest::Pointer<ara::rest::ogm::Object> Numbers(std::initializer_list<std::pair<const char*, long>> fields)
{
    auto* allocator = ara::rest::GetDefaultAllocator();
    auto object = ara::rest::MakePointer<ara::rest::ogm::Object>(allocator);
    for (const auto& [name, n] : fields) {
        object->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(
            allocator, name,
            ara::rest::Pointer<ara::rest::ogm::Value>(ara::rest::MakePointer<ara::rest::ogm::Int>(allocator, n))));
    }
    return object;
}

bool Ready(std::future<bool>& done) { return done.wait_for(20s) == std::future_status::ready; }

// Commits n = 2 to `element` through a transaction.
bool CommitTwo(wexa::ServerElement& element)
{
    const auto transaction = element.BeginTransaction(false);
    element.SetIntValue("n", 2, false);
    return transaction->Commit();
}

// Shared with the threads, which outlive the body when they never end.
struct Meeting {
    std::shared_ptr<wexa::Server> server;
    // The element whose commit the application's thread holds, and the one
    // the subscriber watches: the same one unless the row is nested.
    std::shared_ptr<wexa::ServerElement> held;
    std::shared_ptr<wexa::ServerElement> watched;
    nx::testing::Gate veto;
    std::atomic<bool> vetted{false};
    // Set once the watcher is in: from then on the next callback of the
    // entry commits, once.
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<pid_t> committer{0};
    std::promise<bool> application_committed;
    std::promise<bool> entry_committed;
    std::promise<bool> entry_answered;
};

// A running server with /vehicle/doors holding a latch and a door (n = 1,
// asked = 0 each).
std::shared_ptr<Meeting> Serve(bool nested)
{
    const auto m = std::make_shared<Meeting>();
    m->server = wexa::Server::Make("127.0.0.1", 0);
    const auto service =
        ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(), UriOf("/vehicle"), "vehicle");
    const auto doors =
        ara::rest::MakeSharedPointer<wexa::ServerResource>(ara::rest::Uuid::MakeV4(), UriOf("/vehicle/doors"), "doors");
    const auto add = [&](const std::string& name) {
        const auto id = ara::rest::Uuid::MakeV4();
        auto element = std::dynamic_pointer_cast<wexa::ServerElement>(
            doors->MakeElement(id, UriOf("/vehicle/doors/" + id.ToString()), name));
        element->Update(*Numbers({{"n", 1}, {"asked", 0}}));
        doors->Add(element);
        return element;
    };
    m->held = add("latch");
    m->watched = nested ? add("door") : m->held;
    service->Add(doors);
    m->server->Add(service);
    m->server->Start(false);
    return m;
}

// The application records, through a transaction of the held element,
// that a client asked; on the thread of the entry, under the tree lock.
bool RecordAsked(const std::weak_ptr<Meeting>& weak)
{
    const auto m = weak.lock();
    if (!m || !m->armed.load() || m->entered.exchange(true)) {
        return true;
    }
    const auto transaction = m->held->BeginTransaction(false);
    m->held->SetIntValue("asked", 1, false);
    // Right before the wait that matters: the commit lock.
    m->committer = static_cast<pid_t>(::syscall(SYS_gettid));
    m->entry_committed.set_value(transaction->Commit());
    return true;
}

// What the element holds, as "n asked m" (-1 for a missing field).
std::string Fields(const wexa::ServerElement& element)
{
    std::string text;
    for (const char* name : {"n", "asked", "m"}) {
        long value = -1;
        try {
            value = element.GetIntValue(name);
        } catch (const std::exception&) {
        }
        text += (text.empty() ? "" : " ") + std::to_string(value);
    }
    return text;
}

std::string Meet(const Row& row)
{
    const auto m = Serve(row.nested);
    if (!nx::testing::eventually([&] { return m->server->IsRunning(); })) {
        return "the server did not start";
    }
    const std::weak_ptr<Meeting> weak = m;
    m->held->SetPreTransactionCommitCallback([weak](const ara::rest::ogm::Object&) {
        // Only the application's commit, the first, is held.
        if (const auto meeting = weak.lock(); meeting && !meeting->vetted.exchange(true)) {
            (void)meeting->veto.pass();
        }
        return true;
    });
    if (row.nested) {
        // The application's own: the latch's commit changes the door, once.
        m->held->SetPostTransactionCommitCallback([weak, done = std::make_shared<std::atomic<bool>>(false)](
                                                      std::shared_ptr<wexa::BaseType>) {
            if (const auto meeting = weak.lock(); meeting && !done->exchange(true)) {
                (void)CommitTwo(*meeting->watched);
            }
        });
    }
    m->held->SetPreUpdateCallback([weak](std::shared_ptr<wexa::BaseXObject>, const ara::rest::ogm::Object&,
                                         wexa::ServerReply&) { return RecordAsked(weak); });
    m->held->SetPreGetCallback([weak](std::shared_ptr<wexa::BaseXObject>, wexa::ServerReply&) {
        return RecordAsked(weak);
    });
    const auto port = m->server->GetPort();
    const std::string held_path = m->held->GetUri().ToString(false);
    // Waits for the state the meeting leaves: whatever its notifications
    // sent, the last one carries it.
    std::vector<std::string> latest{"/usr/bin/python3", NX_WEXA_WS_LATEST, std::to_string(port),
                                    m->watched->GetUri().ToString(false), "n=2"};
    if (!row.nested) {
        latest.emplace_back("asked=1");
        if (row.entry == Entry::kPost) {
            latest.emplace_back("m=5");
        }
    }
    nx::testing::Child_process watcher(latest);
    if (!nx::testing::eventually([&] {
            return watcher.output().find("subscribed") != std::string::npos || watcher.wait_for_exit(0ms);
        }) ||
        watcher.output().find("subscribed") == std::string::npos) {
        return "the subscriber was not accepted: " + watcher.output() + watcher.errors();
    }

    auto application_committed = m->application_committed.get_future();
    auto entry_committed = m->entry_committed.get_future();
    auto entry_answered = m->entry_answered.get_future();
    std::thread([m] { m->application_committed.set_value(CommitTwo(*m->held)); }).detach();
    if (!m->veto.wait_held()) {
        return "the application's commit never reached its veto";
    }
    m->armed = true;
    std::unique_ptr<nx::testing::Child_process> subscriber;
    if (row.entry == Entry::kSubscribe) {
        // Its first read is made on the REST server's event thread.
        subscriber = std::make_unique<nx::testing::Child_process>(std::vector<std::string>{
            "/usr/bin/python3", NX_WEXA_WS_LATEST, std::to_string(port), held_path, "n=2", "asked=1"});
        m->entry_answered.set_value(true);
    } else {
        std::thread([m, port, held_path, entry = row.entry] {
            int status = 0;
            try {
                status = entry == Entry::kPost
                             ? wexa::test::Http(port, "POST", held_path, {{"Content-Type", "application/json"}},
                                                R"({"m": 5})")
                                   .status
                             : wexa::test::Http(port, "GET", held_path).status;
            } catch (const std::exception&) {
                // No answer within the client's receive time-out.
            }
            m->entry_answered.set_value(status == 200);
        }).detach();
    }
    if (!nx::testing::eventually([&] {
            const pid_t committer = m->committer.load();
            return committer != 0 && nx::testing::thread_sleeps(committer);
        })) {
        return "the entry never reached its commit";
    }
    m->veto.open();
    if (!Ready(application_committed) || !Ready(entry_committed)) {
        return "deadlock: a notification made under the commit lock waits for the tree lock, whose holder waits "
               "for that commit lock";
    }
    std::string wrong;
    if (!application_committed.get() || !entry_committed.get()) {
        wrong += "a commit failed; ";
    }
    if (!Ready(entry_answered) || !entry_answered.get()) {
        wrong += "the request was not answered 200; ";
    }
    const std::string held = Fields(*m->held);
    if (held != (row.entry == Entry::kPost ? "2 1 5" : "2 1 -1")) {
        wrong += "the latch holds " + held + "; ";
    }
    if (row.nested && Fields(*m->watched) != "2 0 -1") {
        wrong += "the door holds " + Fields(*m->watched) + "; ";
    }
    for (auto* child : {&watcher, subscriber.get()}) {
        if (child != nullptr && (!child->wait_for_exit(60s) || !child->exited_with(0))) {
            wrong += "a subscriber missed the last state: " + child->output() + child->errors() + "; ";
        }
    }
    m->server->Stop(true);
    return wrong;
}

class CommitMeetsTreeLock : public ::testing::TestWithParam<Row> {};

TEST_P(CommitMeetsTreeLock, NeitherWaitsForTheOther)
{
    const Row row = GetParam();
    EXPECT_EQ(nx::testing::run_in_fresh_process([row] { return Meet(row); }, 120s), "");
}

INSTANTIATE_TEST_SUITE_P(Entries, CommitMeetsTreeLock,
                         ::testing::Values(Row{"Post", Entry::kPost, false}, Row{"Get", Entry::kGet, false},
                                           Row{"Subscribe", Entry::kSubscribe, false},
                                           Row{"PostWithANestedCommit", Entry::kPost, true}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace wexa_commit_notification_test
