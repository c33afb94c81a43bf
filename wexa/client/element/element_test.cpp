#include "wexa/element.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/serializer_registry.h"
#include "http/test/raw_peer.h"
#include "io/io_service_runner.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/thread_state.h"
#include "nx/testing/wait.h"
#include "proxy/test/proxy_fixture.h"
#include "test/concurrency.h"
#include "test_rounds.h"
#include "wexa/property.h"
#include "wexa/transaction.h"

namespace {

using wexa::test::ElementId;

class ElementProxy : public wexa::test::ProxyTest {
protected:
    std::shared_ptr<wexa::Element> Door(const std::string& name)
    {
        EXPECT_GT(m_resource->GetSize(), 0u);
        auto element = Kept(name);
        EXPECT_TRUE(element) << name;
        return element;
    }
};

TEST_F(ElementProxy, each_change_is_one_post_of_only_that_field)
{
    StartServer({"--items", "2"});
    const auto door0 = Door("door0");
    wexa::AddProperty<ara::rest::ogm::String>(*door0, "color");
    wexa::AddProperty<ara::rest::ogm::String>(*door0, "trim");
    EXPECT_TRUE(wexa::SetStringProperty(*door0, "color", "red", false));
    EXPECT_TRUE(wexa::SetStringProperty(*door0, "trim", "chrome", false));
    EXPECT_EQ(wexa::GetStringProperty(*door0, "color"), "red");
    EXPECT_TRUE(door0->GetChangedFields()->IsEmpty());

    const std::string at = "POST /svc/doors/" + ElementId(0) + " inm=- body=";
    const auto log = m_server->WaitForRequests(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1], at + "{\"color\":\"red\"}");
    EXPECT_EQ(log[2], at + "{\"trim\":\"chrome\"}");
}

TEST_F(ElementProxy, a_change_the_server_or_the_application_refuses_is_never_sent)
{
    StartServer({"--items", "2"});
    ASSERT_EQ(m_resource->GetSize(), 2u);
    const auto stubborn = Join("stubborn", 1002);
    wexa::AddProperty<ara::rest::ogm::String>(*stubborn, "color");
    EXPECT_FALSE(wexa::SetStringProperty(*stubborn, "color", "blue", false)) << "the server answers 500";
    EXPECT_EQ(wexa::GetStringProperty(*stubborn, "color"), "");
    EXPECT_TRUE(stubborn->GetChangedFields()->IsEmpty()) << "a refused change is not kept for later";
    // Only 200 accepts a change; a created or an empty answer does not.
    for (const auto& [name, index] : {std::pair{"created", 1004}, std::pair{"nocontent", 1005}}) {
        const auto element = Join(name, index);
        wexa::AddProperty<ara::rest::ogm::String>(*element, "color");
        EXPECT_FALSE(wexa::SetStringProperty(*element, "color", "blue", false)) << name;
        EXPECT_EQ(wexa::GetStringProperty(*element, "color"), "") << name;
        EXPECT_TRUE(element->GetChangedFields()->IsEmpty()) << name;
    }

    // The application's veto on the resource holds for its elements.
    m_resource->SetPrePropertyChangeCallback(
        [](std::shared_ptr<wexa::BaseXObject>, const ara::rest::ogm::Field& field) { return field.GetName() != "trim"; });
    const auto door1 = Kept("door1");
    wexa::AddProperty<ara::rest::ogm::String>(*door1, "trim");
    wexa::AddProperty<ara::rest::ogm::String>(*door1, "color");
    EXPECT_FALSE(wexa::SetStringProperty(*door1, "trim", "gold", false));
    EXPECT_TRUE(wexa::SetStringProperty(*door1, "color", "green", false));

    const auto log = m_server->WaitForRequests(5);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1], "POST /svc/doors/" + ElementId(1002) + " inm=- body={\"color\":\"blue\"}");
    EXPECT_EQ(log[2], "POST /svc/doors/" + ElementId(1004) + " inm=- body={\"color\":\"blue\"}");
    EXPECT_EQ(log[3], "POST /svc/doors/" + ElementId(1005) + " inm=- body={\"color\":\"blue\"}");
    EXPECT_EQ(log[4], "POST /svc/doors/" + ElementId(1) + " inm=- body={\"color\":\"green\"}");
}

TEST_F(ElementProxy, a_transaction_sends_its_fields_in_one_post_at_the_commit)
{
    StartServer({"--items", "1"});
    const auto door0 = Door("door0");
    wexa::AddProperty<ara::rest::ogm::String>(*door0, "color");
    wexa::AddProperty<ara::rest::ogm::String>(*door0, "trim");
    const auto transaction = door0->BeginTransaction(false);
    EXPECT_TRUE(wexa::SetStringProperty(*door0, "color", "red", false));
    EXPECT_TRUE(wexa::SetStringProperty(*door0, "trim", "gold", false));
    EXPECT_EQ(m_server->WaitForRequests(1).size(), 1u) << "nothing sent before the commit";
    EXPECT_TRUE(transaction->Commit());
    EXPECT_EQ(wexa::GetStringProperty(*door0, "trim"), "gold");
    const auto log = m_server->WaitForRequests(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "POST /svc/doors/" + ElementId(0) + " inm=- body={\"color\":\"red\",\"trim\":\"gold\"}");
}

// Two threads set a property each of one element, over and over, while a
// third refreshes it: each change a setter took reaches the server in a
// POST of that one field (or waits among the changed fields), none lost to
// the other thread's send or to the refresh that empties the pending set.
TEST_F(ElementProxy, changes_of_several_threads_at_once_each_reach_the_server_once)
{
    StartServer({"--items", "1"});
    const auto door0 = Door("door0");
    ASSERT_TRUE(door0);
    const std::vector<std::string> names{"color", "trim"};
    for (const auto& name : names) {
        wexa::AddProperty<ara::rest::ogm::String>(*door0, name);
    }
    const int rounds = nx::testing::rounds(60, 600);
    std::atomic<int> setting{static_cast<int>(names.size())};
    auto threads = wexa::test::StartTogether(3, [&](int t) {
        std::vector<std::string> taken;
        if (t == 2) {
            while (setting.load() > 0) {
                door0->Refresh(false);
            }
            return taken;
        }
        for (int i = 0; i < rounds; ++i) {
            const std::string value = names[static_cast<std::size_t>(t)] + std::to_string(i);
            if (wexa::SetStringProperty(*door0, names[static_cast<std::size_t>(t)], value, false)) {
                taken.push_back("{\"" + names[static_cast<std::size_t>(t)] + "\":\"" + value + "\"}");
            }
        }
        --setting;
        return taken;
    });
    std::vector<std::string> expected;
    for (auto& thread : threads) {
        const auto taken = thread.get();
        expected.insert(expected.end(), taken.begin(), taken.end());
    }
    EXPECT_GE(expected.size(), names.size() * static_cast<std::size_t>(rounds) / 2) << "most changes were taken";
    const auto pending = door0->GetChangedFields();
    ASSERT_TRUE(pending);
    const auto json = ara::rest::serialize::SerializerRegistry::Instance().Get("application/json");
    for (const auto& field : *pending) {
        if (!field) {
            continue;
        }
        ara::rest::ogm::Object one(ara::rest::GetDefaultAllocator());
        one.Insert(ara::rest::ogm::Copy(*field, ara::rest::GetDefaultAllocator()));
        std::erase(expected, json->Serialize(one));
    }

    const std::string at = "POST /svc/doors/" + ElementId(0) + " inm=- body=";
    std::vector<std::string> posted;
    const auto missing = [&] {
        std::vector<std::string> left;
        for (const auto& body : expected) {
            if (std::find(posted.begin(), posted.end(), body) == posted.end()) {
                left.push_back(body);
            }
        }
        return left;
    };
    // The server's log comes late.
    nx::testing::eventually([&] {
        posted.clear();
        for (const auto& line : m_server->Requests()) {
            if (line.starts_with("POST ")) {
                posted.push_back(line.starts_with(at) ? line.substr(at.size()) : line);
            }
        }
        return missing().empty();
    });
    EXPECT_EQ(missing(), std::vector<std::string>{}) << "changes taken but neither sent nor pending";
    for (const auto& body : posted) {
        EXPECT_TRUE(body.starts_with("{") && std::count(body.begin(), body.end(), ':') == 1)
            << "one field per POST to the element, not " << body;
    }
}

// The application's veto on the resource, asked first for each change of
// an element, has another thread open and close transactions of that
// element at each asking (up to a bound of the test's). The element is told
// where its setter puts the value, so it sends the change once, outside a
// transaction, and only once the transaction the value was to wait in has
// ended: one POST, where a setter asking again at each transaction begun
// sent one per asking.
TEST_F(ElementProxy, a_change_beside_transactions_opened_and_closed_is_sent_once)
{
    constexpr int kChurned = 10;
    StartServer({"--items", "1"});
    const auto door0 = Door("door0");
    wexa::AddProperty<ara::rest::ogm::String>(*door0, "color");
    int asked = 0;
    m_resource->SetPrePropertyChangeCallback([&](std::shared_ptr<wexa::BaseXObject>, const ara::rest::ogm::Field&) {
        if (++asked <= kChurned) {
            std::async(std::launch::async, [&] {
                door0->RollbackTransactions();
                door0->BeginTransaction(false)->Rollback();
            }).get();
        }
        return true;
    });
    // The server's log comes in order but late: a marker request made after
    // the change shows every line before it.
    auto marker_client = wexa::detail::HostClients::MakeClient("127.0.0.1", m_server->Port());
    int markers = 0;
    const auto log_up_to_marker = [&] {
        const std::string path = "/svc/doors/?marker=" + std::to_string(++markers);
        ara::rest::Request get(ara::rest::RequestMethod::kGet,
                               ara::rest::Uri::Builder("http://127.0.0.1:" + std::to_string(m_server->Port()) + path)
                                   .ToUri());
        EXPECT_TRUE(marker_client->Send(get).get());
        std::vector<std::string> log;
        EXPECT_TRUE(nx::testing::eventually([&] {
            log = m_server->Requests();
            return !log.empty() && log.back().starts_with("GET " + path + " ");
        }));
        log.pop_back();
        return log;
    };
    for (const bool inside : {false, true}) {
        SCOPED_TRACE(inside ? "set inside a transaction rolled back meanwhile" : "set outside a transaction");
        asked = 0;
        std::shared_ptr<wexa::Transaction> open;
        if (inside) {
            open = door0->BeginTransaction(false);
        }
        const std::string color = inside ? "blue" : "red";
        const std::size_t before = log_up_to_marker().size();
        EXPECT_TRUE(wexa::SetStringProperty(*door0, "color", color, false));
        EXPECT_EQ(wexa::GetStringProperty(*door0, "color"), color);
        EXPECT_FALSE(door0->InTransaction());
        const auto log = log_up_to_marker();
        ASSERT_GE(log.size(), before + 1);
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before) + 1, log.end()),
                  (std::vector<std::string>{"POST /svc/doors/" + ElementId(0) + " inm=- body={\"color\":\"" + color +
                                            "\"}"}))
            << "the first line is the marker before the change";
    }
}

// A registry root that answers lookups from a table, for references.
class TableRoot : public wexa::XObject {
public:
    TableRoot() : XObject(nullptr, ara::rest::Uuid(), ara::rest::Uri::Builder("/registry").ToUri(), "registry") {}
    int GetObjectType() const override { return kServiceRegistry; }
    std::shared_ptr<wexa::BaseXObject> FindKnownByUri(const std::string& uri) override
    {
        return uri == "/svc/seats/s1" ? seat : nullptr;
    }
    std::shared_ptr<wexa::BaseXObject> seat;
};

TEST(ElementReferences, an_update_holding_a_reference_updates_the_referenced_object_of_the_registry)
{
    const auto root = std::make_shared<TableRoot>();
    root->seat = std::make_shared<wexa::Element>(ara::rest::Uuid("00000000-0000-4000-8000-000000000051"),
                                                 ara::rest::Uri::Builder("/svc/seats/s1").ToUri(), "seat");
    const auto door = std::make_shared<wexa::Element>(ara::rest::Uuid("00000000-0000-4000-8000-000000000050"),
                                                      ara::rest::Uri::Builder("/svc/doors/d1").ToUri(), "door");
    door->SetParent(root);
    const auto update = ara::rest::serialize::SerializerRegistry::Instance().Get("application/json")->Deserialize(
        R"({"seat": {"id": "00000000-0000-4000-8000-000000000051", "name": "front seat", "uri": "/svc/seats/s1"},
            "other": {"id": "x", "uri": "/svc/seats/s1"}})");
    door->Update(*update);
    EXPECT_EQ(root->seat->GetName(), "front seat");
    EXPECT_TRUE(door->GetOGM()->HasField("seat"));

    // Without a registry at the root only the element itself changes.
    door->SetParent(nullptr);
    const auto again = ara::rest::serialize::SerializerRegistry::Instance().Get("application/json")->Deserialize(
        R"({"seat": {"id": "00000000-0000-4000-8000-000000000051", "name": "rear seat", "uri": "/svc/seats/s1"}})");
    door->Update(*again);
    EXPECT_EQ(root->seat->GetName(), "front seat");
}

// A commit brings a bare path as the element's Uri, which the write
// completes from the resource's and tells the post-property-change callback
// (the resource's, which reads the resource's list); meanwhile a merge of
// that list reads the element's identity under the list's lock. The
// callback is held until the merge waits there or is done. Had it run
// inside the write, under the element's data lock that the merge waits for,
// it would wait for the list's lock for ever. In a fresh process, so that
// such a pair of threads goes with it.
TEST(ElementCommit, a_uri_completed_by_the_commit_calls_back_after_the_data_lock_a_merge_waits_for)
{
    const std::string problem = nx::testing::run_in_fresh_process(
        [] {
            const std::string base = "http://127.0.0.1:9/svc/doors";
            const ara::rest::Uuid id(ElementId(1));
            // Shared with the threads, which outlive this body when they
            // never end.
            struct Meeting {
                std::shared_ptr<wexa::Resource> doors;
                std::shared_ptr<wexa::Element> door;
                nx::testing::Gate held;
                std::atomic<bool> armed{false};
                std::atomic<std::size_t> seen{0};
                std::atomic<pid_t> merger{0};
                std::promise<bool> committed;
                std::promise<void> merged;
            };
            const auto m = std::make_shared<Meeting>();
            m->doors = std::make_shared<wexa::Resource>(nullptr, ara::rest::Uuid(ElementId(0)),
                                                        ara::rest::Uri::Builder(base).ToUri(), "doors");
            m->door = std::make_shared<wexa::Element>(id, ara::rest::Uri::Builder(base + "/d1").ToUri(), "door");
            m->door->SetParent(m->doors);
            m->doors->Insert(m->door);
            const std::weak_ptr<Meeting> weak = m;
            m->doors->SetPostPropertyChangeCallback([weak](std::shared_ptr<wexa::BaseXObject>, const std::string& name) {
                const auto meeting = weak.lock();
                if (meeting && name == "uri" && meeting->armed.exchange(false)) {
                    meeting->held.pass();
                    meeting->seen = meeting->doors->GetSize();
                }
            });
            const auto transaction = m->door->BeginTransaction(false);
            m->door->SetUri(ara::rest::Uri::Builder("/svc/doors/d1").ToUri());
            m->armed = true;
            auto committed = m->committed.get_future();
            auto merged = m->merged.get_future();
            // Without an HTTP client the element sends nothing and the commit
            // goes on.
            std::thread([m, transaction] { m->committed.set_value(transaction->Commit()); }).detach();
            if (!m->held.wait_held()) {
                return std::string("the commit never told the completed Uri");
            }
            auto listed = std::make_shared<wexa::Element>(id, ara::rest::Uri::Builder(base + "/d1").ToUri(), "door");
            std::thread([m, listed] {
                m->merger = static_cast<pid_t>(::syscall(SYS_gettid));
                wexa::Resource::Elements fetched(m->doors->GetChildren().get_allocator());
                fetched.push_back(listed);
                m->doors->Merge(fetched);
                m->merged.set_value();
            }).detach();
            if (!nx::testing::eventually([&] {
                    return merged.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
                           (m->merger != 0 && nx::testing::thread_sleeps(m->merger));
                })) {
                return std::string("the merge neither ended nor waited");
            }
            m->held.open();
            if (committed.wait_for(nx::testing::default_timeout) != std::future_status::ready ||
                merged.wait_for(nx::testing::default_timeout) != std::future_status::ready) {
                return std::string("deadlock: the callback waits for the list the merge holds, the merge for the "
                                   "element the commit holds");
            }
            std::string wrong;
            if (!committed.get()) {
                wrong += "the commit failed; ";
            }
            if (m->door->GetUri().ToString(false) != base + "/d1") {
                wrong += "the Uri is " + m->door->GetUri().ToString(false) + "; ";
            }
            const auto children = m->doors->GetChildren();
            if (m->seen.load() != 1 || children.size() != 1 || children.front() != m->door) {
                wrong += "the list is not the element it held; ";
            }
            return wrong;
        },
        std::chrono::seconds(90));
    EXPECT_EQ(problem, "");
}

// One thread's POST held at the server keeps the element's pending set
// locked until the answer. A REST client's event thread that would wait
// for that lock (where the answer may be its own to deliver) refuses at
// once; the held change goes through once the server answers.
TEST(ElementHeldPost, an_event_thread_refuses_to_wait_for_the_pending_set_a_post_holds)
{
    ara::rest::impl::test::Raw_peer peer;
    const std::string uri = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/svc/doors/d7";
    const auto door = std::make_shared<wexa::Element>(wexa::detail::HostClients::MakeClient("127.0.0.1", peer.Port()),
                                                      ara::rest::Uuid("00000000-0000-4000-8000-000000000070"),
                                                      ara::rest::Uri::Builder(uri).ToUri(), "door");
    door->SetNew(false);
    wexa::AddProperty<ara::rest::ogm::String>(*door, "color");
    wexa::AddProperty<ara::rest::ogm::String>(*door, "trim");
    ara::rest::impl::IOServiceRunner runner;
    auto held = std::async(std::launch::async, [&] { return wexa::SetStringProperty(*door, "color", "red", false); });
    // Closed first when an assertion fails: the held POST then fails and
    // lets the lock go, before the setter and the event thread are joined.
    struct DropAtEnd {
        ara::rest::impl::test::Raw_peer& peer;
        ~DropAtEnd() { peer.Drop(); }
    } drop{peer};
    peer.Accept();
    const std::string request = peer.ReadRequest();
    ASSERT_TRUE(request.starts_with("POST /svc/doors/d7 ")) << request;

    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"Update", [&] { wexa::SetStringProperty(*door, "trim", "gold", false); }},
        {"Pending changes", [&] { door->GetChangedFields(); }},
        {"Refresh", [&] { door->Refresh(false); }},
    };
    for (const auto& [what, call] : calls) {
        auto outcome = std::make_shared<std::promise<std::string>>();
        runner.GetIOService().post([outcome, call = call] {
            try {
                call();
                outcome->set_value("done");
            } catch (const ara::rest::LogicException& e) {
                outcome->set_value(e.what());
            } catch (const std::exception& e) {
                outcome->set_value(std::string("other: ") + e.what());
            }
        });
        auto future = outcome->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << what << " waited";
        EXPECT_EQ(future.get(), what + " of element " + uri + " cannot wait on a REST client's event thread");
    }
    peer.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_TRUE(held.get());
    EXPECT_TRUE(door->GetChangedFields()->IsEmpty());
    EXPECT_EQ(wexa::GetStringProperty(*door, "trim"), "") << "the refused change is not taken";
}

TEST(ElementWithoutClient, records_each_change_once_and_a_failed_refresh_still_drops_them)
{
    const nx::testing::Log_capture log;
    const auto door = std::make_shared<wexa::Element>(ara::rest::Uuid("00000000-0000-4000-8000-000000000060"),
                                                      ara::rest::Uri::Builder("/svc/doors/d6").ToUri(), "door");
    wexa::AddProperty<ara::rest::ogm::String>(*door, "color");
    wexa::AddProperty<ara::rest::ogm::String>(*door, "trim");
    // Without a client nothing can be sent: the change is taken and kept.
    EXPECT_TRUE(wexa::SetStringProperty(*door, "color", "red", false));
    EXPECT_TRUE(wexa::SetStringProperty(*door, "trim", "gold", false));
    EXPECT_TRUE(wexa::SetStringProperty(*door, "color", "blue", false));
    EXPECT_EQ(wexa::GetStringProperty(*door, "color"), "blue");
    EXPECT_EQ(log.count("HTTP client not initialized"), 3u);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "Could not update element"));
    const auto changed = door->GetChangedFields();
    ASSERT_TRUE(changed);
    EXPECT_EQ(ara::rest::serialize::SerializerRegistry::Instance().Get("application/json")->Serialize(*changed),
              R"({"color":"blue","trim":"gold"})")
        << "one field per name, with the latest value";

    EXPECT_FALSE(door->Refresh(false)) << "no client to refresh with";
    EXPECT_TRUE(door->GetChangedFields()->IsEmpty()) << "the pending changes go even so";
    EXPECT_EQ(wexa::GetStringProperty(*door, "color"), "blue");
}

TEST_F(ElementProxy, refresh_applies_the_server_data_and_a_404_takes_the_element_out)
{
    StartServer({"--items", "2"});
    const auto door0 = Door("door0");
    ASSERT_TRUE(m_server->Control("set", R"({"name": "door0", "field": "open", "value": true})"));
    EXPECT_TRUE(door0->Refresh(false));
    EXPECT_TRUE(ara::rest::ogm::Get<ara::rest::ogm::Bool>(*door0->ToOGM(), "open").GetValue());

    // Gone on the server (deleted by someone else): a refresh drops it.
    const auto door1 = Kept("door1");
    auto other = wexa::detail::HostClients::MakeClient("127.0.0.1", m_server->Port());
    ara::rest::Request del(ara::rest::RequestMethod::kDelete, door1->GetUri());
    ASSERT_EQ(other->Send(del).get()->GetHeader().GetStatus(), 200);
    EXPECT_FALSE(door1->Refresh(false));
    EXPECT_FALSE(Kept("door1"));
    EXPECT_TRUE(door1->IsNew());
    // Taken out through the resource's Remove, which tells no remove
    // callback (the refresh's false does), as a service taking out a
    // resource gone from the server does.
    EXPECT_TRUE(Removed().empty());

    const auto log = m_server->WaitForRequests(4);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "GET /svc/doors/" + ElementId(0) + " inm=- body=-");
    EXPECT_EQ(log[3], "GET /svc/doors/" + ElementId(1) + " inm=- body=-");
}

TEST_F(ElementProxy, the_specification_is_fetched_once_with_spec_in_the_query)
{
    StartServer({"--items", "2"});
    const auto door0 = Door("door0");
    const auto spec = door0->GetSpec();
    ASSERT_TRUE(spec);
    EXPECT_TRUE(spec->HasField("properties"));
    const auto again = door0->GetSpec();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *spec);
    const auto log = m_server->WaitForRequests(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "GET /svc/doors/" + ElementId(0) + "?$spec inm=- body=-");

    // An empty specification, once fetched, is held like any other.
    const auto door1 = Door("door1");
    for (int i = 0; i < 2; ++i) {
        const auto empty = door1->GetSpec();
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->IsEmpty());
    }
    const auto all = m_server->WaitForRequests(3);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2], "GET /svc/doors/" + ElementId(1) + "?$spec inm=- body=-");
}

} // namespace
