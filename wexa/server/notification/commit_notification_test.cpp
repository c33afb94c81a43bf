// The notifications of a commit meeting a thread that holds the tree lock
// and commits the same object: a request whose callback commits, or the
// first read of a websocket subscription whose pre-GET callback does. The
// application's commit is held in its veto, with the object's commit lock,
// until the other thread has taken the tree lock and waits for that commit
// lock; then the held commit goes on to its notification. Each case runs in
// a fresh process, so that two threads that wait for each other for ever
// go with it.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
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

// Shared with the threads, which outlive the body when they never end.
struct Meeting {
    std::shared_ptr<wexa::Server> server;
    std::shared_ptr<wexa::ServerElement> door;
    nx::testing::Gate veto;
    std::atomic<bool> vetted{false};
    // Set once the subscriber is in: from then on the next callback of the
    // entry commits, once.
    std::atomic<bool> armed{false};
    std::atomic<pid_t> entered{0};
    std::promise<bool> application_committed;
    std::promise<bool> entry_committed;
    std::promise<bool> entry_answered;
};

// A running server with /vehicle/doors holding one door (n = 1, asked = 0).
std::shared_ptr<Meeting> Serve()
{
    const auto m = std::make_shared<Meeting>();
    m->server = wexa::Server::Make("127.0.0.1", 0);
    const auto service =
        ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(), UriOf("/vehicle"), "vehicle");
    const auto doors =
        ara::rest::MakeSharedPointer<wexa::ServerResource>(ara::rest::Uuid::MakeV4(), UriOf("/vehicle/doors"), "doors");
    const auto id = ara::rest::Uuid::MakeV4();
    m->door = std::dynamic_pointer_cast<wexa::ServerElement>(
        doors->MakeElement(id, UriOf("/vehicle/doors/" + id.ToString()), "door"));
    m->door->Update(*Numbers({{"n", 1}, {"asked", 0}}));
    doors->Add(m->door);
    service->Add(doors);
    m->server->Add(service);
    m->server->Start(false);
    return m;
}

// The application records, through a transaction of the door, that a
// client asked; on the thread of the entry, under the tree lock.
bool RecordAsked(const std::weak_ptr<Meeting>& weak)
{
    const auto m = weak.lock();
    pid_t none = 0;
    if (!m || !m->armed.load() ||
        !m->entered.compare_exchange_strong(none, static_cast<pid_t>(::syscall(SYS_gettid)))) {
        return true;
    }
    const auto transaction = m->door->BeginTransaction(false);
    m->door->SetIntValue("asked", 1, false);
    m->entry_committed.set_value(transaction->Commit());
    return true;
}

std::string Meet(Entry entry)
{
    const auto m = Serve();
    if (!nx::testing::eventually([&] { return m->server->IsRunning(); })) {
        return "the server did not start";
    }
    const std::weak_ptr<Meeting> weak = m;
    m->door->SetPreTransactionCommitCallback([weak](const ara::rest::ogm::Object&) {
        // Only the application's commit, the first, is held.
        if (const auto meeting = weak.lock(); meeting && !meeting->vetted.exchange(true)) {
            (void)meeting->veto.pass();
        }
        return true;
    });
    m->door->SetPreUpdateCallback([weak](std::shared_ptr<wexa::BaseXObject>, const ara::rest::ogm::Object&,
                                         wexa::ServerReply&) { return RecordAsked(weak); });
    m->door->SetPreGetCallback([weak](std::shared_ptr<wexa::BaseXObject>, wexa::ServerReply&) {
        return RecordAsked(weak);
    });
    const auto port = m->server->GetPort();
    const std::string path = m->door->GetUri().ToString(false);
    // Waits for the state both commits (and the POST) leave: whatever the
    // meeting's notifications sent, the last one carries it.
    std::vector<std::string> latest{"/usr/bin/python3", NX_WEXA_WS_LATEST, std::to_string(port), path, "n=2",
                                    "asked=1"};
    if (entry == Entry::kPost) {
        latest.emplace_back("m=5");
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
    std::thread([m] {
        const auto transaction = m->door->BeginTransaction(false);
        m->door->SetIntValue("n", 2, false);
        m->application_committed.set_value(transaction->Commit());
    }).detach();
    if (!m->veto.wait_held()) {
        return "the application's commit never reached its veto";
    }
    m->armed = true;
    std::unique_ptr<nx::testing::Child_process> subscriber;
    if (entry == Entry::kSubscribe) {
        // Its first read is made on the REST server's event thread.
        subscriber = std::make_unique<nx::testing::Child_process>(latest);
        m->entry_answered.set_value(true);
    } else {
        std::thread([m, port, path, entry] {
            int status = 0;
            try {
                status = entry == Entry::kPost
                             ? wexa::test::Http(port, "POST", path, {{"Content-Type", "application/json"}},
                                                R"({"m": 5})")
                                   .status
                             : wexa::test::Http(port, "GET", path).status;
            } catch (const std::exception&) {
                // No answer within the client's receive time-out.
            }
            m->entry_answered.set_value(status == 200);
        }).detach();
    }
    if (!nx::testing::eventually([&] {
            const pid_t entered = m->entered.load();
            return entered != 0 && nx::testing::thread_sleeps(entered);
        })) {
        return "the entry never reached its commit";
    }
    m->veto.open();
    if (!Ready(application_committed) || !Ready(entry_committed)) {
        return "deadlock: the commit's notification waits for the tree lock, whose holder waits for the commit";
    }
    std::string wrong;
    if (!application_committed.get() || !entry_committed.get()) {
        wrong += "a commit failed; ";
    }
    if (!Ready(entry_answered) || !entry_answered.get()) {
        wrong += "the request was not answered 200; ";
    }
    if (m->door->GetIntValue("n") != 2 || m->door->GetIntValue("asked") != 1) {
        wrong += "the door is " + m->door->ToString() + "; ";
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
    const Entry entry = GetParam().entry;
    EXPECT_EQ(nx::testing::run_in_fresh_process([entry] { return Meet(entry); }, 120s), "");
}

INSTANTIATE_TEST_SUITE_P(Entries, CommitMeetsTreeLock,
                         ::testing::Values(Row{"Post", Entry::kPost}, Row{"Get", Entry::kGet},
                                           Row{"Subscribe", Entry::kSubscribe}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace wexa_commit_notification_test
