// Registration of services at registries against a python3 fake registry on
// loopback (test/fake_registry.py, which logs the time, method, path and
// body of every request): the PUT with the service's absolute uri and port,
// retries at 500, 500, 500, 10,000 ms and around again, each registry's own
// id named by its DELETE, the keep-alive HEAD each cycle with a new PUT
// after a 404, a registry that never answers, deregistration on the
// executor's own worker and while cycles run; a server's own registration
// through its start, Add, Remove, Stop and destruction.

#include "registration/service_registrar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ara/rest/config/configuration.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "nx/testing/child_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/net.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "registration/registration_source.h"
#include "registration/server_registration.h"
#include "registration/service_registration_source.h"
#include "wexa/config/configuration_manager.h"
#include "wexa/scheduled_task_executor.h"
#include "wexa/server.h"
#include "wexa/server_service.h"

namespace wexa_registration_test {

using namespace std::chrono_literals;
using json = nlohmann::json;
using wexa::detail::RegistrationDelays;
using wexa::detail::ServiceRegistrar;

const std::string kPython = "/usr/bin/python3";
const std::string kFakeRegistry = NX_WEXA_FAKE_REGISTRY;
constexpr auto kBound = std::chrono::seconds(30);

ara::rest::Uri MakeUri(const std::string& text)
{
    return ara::rest::Uri::Builder(text, ara::rest::GetDefaultAllocator()).ToUri();
}

class FakeRegistry {
public:
    explicit FakeRegistry(std::vector<std::string> options = {})
    {
        std::vector<std::string> arguments{kPython, kFakeRegistry};
        arguments.insert(arguments.end(), options.begin(), options.end());
        m_child = std::make_unique<nx::testing::Child_process>(arguments);
        if (!m_child->wait_for_output("\n")) {
            throw std::runtime_error("the fake registry did not start: " + m_child->errors());
        }
        m_port = Records().at(0).at("port").get<int>();
    }

    // With a path of its own, which the requests replace.
    ara::rest::Uri Uri() const { return MakeUri("http://127.0.0.1:" + std::to_string(m_port) + "/registry/v1"); }

    std::vector<json> Records() const
    {
        std::vector<json> records;
        std::istringstream lines(m_child->output());
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                records.push_back(json::parse(line));
            }
        }
        return records;
    }

    std::vector<json> Requests(const std::string& method) const
    {
        std::vector<json> found;
        for (const auto& record : Records()) {
            if (record.value("method", "") == method) {
                found.push_back(record);
            }
        }
        return found;
    }

    bool WaitFor(const std::string& method, std::size_t count, std::chrono::milliseconds bound = kBound) const
    {
        return nx::testing::eventually([&] { return Requests(method).size() >= count; }, bound);
    }

private:
    std::unique_ptr<nx::testing::Child_process> m_child;
    int m_port = 0;
};

// A service as the registrar sees it, with a payload of its own.
class Source : public wexa::detail::RegistrationSource {
public:
    explicit Source(std::string name) : m_name(std::move(name)) {}
    std::string GetRegistrationName() const override { return m_name; }
    ara::rest::Pointer<ara::rest::ogm::Object> MakeRegistrationPayload() const override
    {
        auto* allocator = ara::rest::GetDefaultAllocator();
        auto payload = ara::rest::MakePointer<ara::rest::ogm::Object>(allocator, allocator);
        payload->Append(ara::rest::MakePointer<ara::rest::ogm::Field>(
            allocator, "name", ara::rest::MakePointer<ara::rest::ogm::String>(allocator, m_name)));
        return payload;
    }

private:
    std::string m_name;
};

std::vector<double> Gaps(const std::vector<json>& requests)
{
    std::vector<double> gaps;
    for (std::size_t i = 1; i < requests.size(); ++i) {
        gaps.push_back(requests[i].at("t").get<double>() - requests[i - 1].at("t").get<double>());
    }
    return gaps;
}

// A client configuration of its own per test, with the time-out given.
std::string ClientConfiguration(const std::string& id, std::chrono::seconds timeout = 10s)
{
    ara::rest::config::Configuration configuration(id);
    configuration.SetTimeout(timeout);
    ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>::Instance().Add(configuration);
    return id;
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!nx::testing::exists(kPython)) {
            NX_SKIP_MISSING("python3 is not installed at " + kPython);
        }
        m_executor.Start();
    }
    void TearDown() override
    {
        m_registrar.reset();
        m_executor.Stop();
        ServiceRegistrar::ResetDelaysForTesting();
    }

    ServiceRegistrar& MakeRegistrar(std::chrono::seconds timeout = 10s)
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_registrar = std::make_unique<ServiceRegistrar>(
            m_executor, ClientConfiguration(std::string("registration_") + test->name(), timeout));
        return *m_registrar;
    }

    // First made, last gone: the registrar's worker may still log while a
    // test body ends.
    nx::testing::Log_capture m_log;
    wexa::ScheduledTaskExecutor<void> m_executor{64, 1};
    std::unique_ptr<ServiceRegistrar> m_registrar;
};

TEST_F(Registration, APutThatIsRefusedIsRetriedAtHalfSecondsAndThenAccepted)
{
    FakeRegistry registry({"--put", "500,500,500,201"});
    auto& log = m_log;
    auto& registrar = MakeRegistrar();
    registrar.Register("key", std::make_shared<Source>("vehicle"), {registry.Uri()}).wait();
    ASSERT_TRUE(registry.WaitFor("PUT", 4));
    ASSERT_TRUE(nx::testing::eventually([&] { return registrar.GetRegistrations("key").size() == 1; }));
    const auto puts = registry.Requests("PUT");
    ASSERT_EQ(puts.size(), 4u);
    for (const double gap : Gaps(puts)) {
        EXPECT_GE(gap, 0.49);
        EXPECT_LT(gap, 2.0);
    }
    EXPECT_EQ(puts.back().at("status"), 201);
    EXPECT_EQ(log.count("Retrying in 500 milliseconds"), 3u);
    EXPECT_EQ(registrar.GetRegistrations("key").at(0).id.ToString(), puts.back().at("id").get<std::string>());
}

TEST_F(Registration, TheWaitsRepeatWithoutEndAndTheLongOneIsTheFourth)
{
    // The same order of waits as 500, 500, 500, 10,000 ms, scaled down.
    ServiceRegistrar::SetDelaysForTesting({{100ms, 100ms, 100ms, 900ms}, 3600s});
    FakeRegistry registry({"--put", "404"});
    auto& registrar = MakeRegistrar();
    registrar.Register("key", std::make_shared<Source>("vehicle"), {registry.Uri()}).wait();
    ASSERT_TRUE(registry.WaitFor("PUT", 10));
    const auto gaps = Gaps(registry.Requests("PUT"));
    for (std::size_t i = 0; i < 9; ++i) {
        const bool long_wait = i % 4 == 3;
        EXPECT_GE(gaps[i], long_wait ? 0.89 : 0.09) << "wait " << i;
        EXPECT_LT(gaps[i], long_wait ? 3.0 : 0.8) << "wait " << i;
    }
}

TEST_F(Registration, ALocationWithoutAUsableIdIsRetried)
{
    ServiceRegistrar::SetDelaysForTesting({{50ms}, 3600s});
    for (const std::string form : {"none", "noid", "null"}) {
        SCOPED_TRACE(form);
        FakeRegistry registry({"--location", form + ",id"});
        m_log.clear();
        auto& log = m_log;
        auto& registrar = MakeRegistrar();
        registrar.Register("key", std::make_shared<Source>("vehicle"), {registry.Uri()}).wait();
        ASSERT_TRUE(registry.WaitFor("PUT", 2));
        ASSERT_TRUE(nx::testing::eventually([&] { return registrar.GetRegistrations("key").size() == 1; }));
        EXPECT_EQ(registrar.GetRegistrations("key").at(0).id.ToString(),
                  registry.Requests("PUT").at(1).at("id").get<std::string>());
        EXPECT_EQ(log.count(form == "none" ? "No Location header in registration reply message"
                                           : "Cannot find service id from registration reply message"),
                  1u);
    }
}

TEST_F(Registration, EachRegistryKeepsItsOwnIdAndItsDeleteNamesIt)
{
    FakeRegistry first;
    FakeRegistry second;
    auto& registrar = MakeRegistrar();
    registrar.Register("key", std::make_shared<Source>("vehicle"), {first.Uri(), second.Uri()}).wait();
    const auto registrations = registrar.GetRegistrations("key");
    ASSERT_EQ(registrations.size(), 2u);
    ASSERT_TRUE(first.WaitFor("PUT", 1));
    ASSERT_TRUE(second.WaitFor("PUT", 1));
    const std::string first_id = first.Requests("PUT").at(0).at("id");
    const std::string second_id = second.Requests("PUT").at(0).at("id");
    EXPECT_NE(first_id, second_id);
    EXPECT_EQ(first.Requests("PUT").at(0).at("path"), "/vehicle");
    registrar.Deregister("key").wait();
    ASSERT_TRUE(first.WaitFor("DELETE", 1u));
    ASSERT_EQ(first.Requests("DELETE").size(), 1u);
    ASSERT_TRUE(second.WaitFor("DELETE", 1u));
    ASSERT_EQ(second.Requests("DELETE").size(), 1u);
    EXPECT_EQ(first.Requests("DELETE").at(0).at("path"), "/" + first_id);
    EXPECT_EQ(second.Requests("DELETE").at(0).at("path"), "/" + second_id);
    EXPECT_TRUE(registrar.GetRegistrations("key").empty());
    // Nothing is left to deregister.
    registrar.DeregisterAll().wait();
    EXPECT_EQ(first.Requests("DELETE").size(), 1u);
}

TEST_F(Registration, ADeregisteredServiceIsNotRetriedAndAnEmptyListSendsNothing)
{
    ServiceRegistrar::SetDelaysForTesting({{100ms}, 3600s});
    FakeRegistry registry({"--put", "500"});
    auto& registrar = MakeRegistrar();
    auto none = registrar.Register("other", std::make_shared<Source>("other"), {});
    EXPECT_EQ(none.wait_for(0s), std::future_status::deferred);
    registrar.Register("key", std::make_shared<Source>("vehicle"), {registry.Uri()}).wait();
    // The fake's log reaches the test through its output, which may lag
    // behind its answer: the refused first PUT must be in before the count
    // below is taken.
    ASSERT_TRUE(registry.WaitFor("PUT", 1u));
    registrar.Deregister("key").wait();
    const auto seen = registry.Requests("PUT").size();
    // A task due well after the retry would have been: the worker has
    // passed the time of the next pass by then.
    m_executor.Schedule([] {}, wexa::ScheduledTaskExecutor<void>::Microseconds(400000)).wait();
    EXPECT_EQ(registry.Requests("PUT").size(), seen);
    EXPECT_LE(seen, 2u);
}

TEST_F(Registration, EachCycleAsksEveryRegistryAndA404BringsANewPut)
{
    const bool long_run = std::getenv("NX_TEST_LONG") != nullptr;
    const auto interval = long_run ? std::chrono::microseconds(10s) : std::chrono::microseconds(300ms);
    ServiceRegistrar::SetDelaysForTesting({{50ms}, interval});
    FakeRegistry registry({"--head", "200,404,200"});
    auto& log = m_log;
    const auto made = std::chrono::steady_clock::now();
    auto& registrar = MakeRegistrar();
    registrar.Register("key", std::make_shared<Source>("vehicle"), {registry.Uri()}).wait();
    ASSERT_TRUE(registry.WaitFor("HEAD", 4, long_run ? 90s : kBound));
    const auto first_cycle = std::chrono::steady_clock::now() - made;
    EXPECT_GE(first_cycle, interval * 9 / 10);
    const auto heads = registry.Requests("HEAD");
    for (const auto& head : heads) {
        EXPECT_EQ(head.at("path"), "/vehicle");
    }
    const double seconds = std::chrono::duration<double>(interval).count();
    for (const double gap : Gaps(heads)) {
        EXPECT_GE(gap, seconds * 0.9);
        EXPECT_LT(gap, seconds + 5.0);
    }
    // The second cycle's 404 brought the second PUT, before the third cycle.
    const auto puts = registry.Requests("PUT");
    ASSERT_GE(puts.size(), 2u);
    EXPECT_GT(puts[1].at("t").get<double>(), heads[1].at("t").get<double>());
    EXPECT_LT(puts[1].at("t").get<double>(), heads[2].at("t").get<double>());
    EXPECT_GE(log.count("was not found from Service Registry"), 1u);
    // The DELETE names the id of the new registration.
    registrar.Deregister("key").wait();
    ASSERT_TRUE(registry.WaitFor("DELETE", 1u));
    ASSERT_EQ(registry.Requests("DELETE").size(), 1u);
    EXPECT_EQ(registry.Requests("DELETE").at(0).at("path"), "/" + puts.back().at("id").get<std::string>());
}

TEST_F(Registration, A404WhileRetriesRunStartsNoSecondChain)
{
    // Accepted once, then forgotten at every ping while each new PUT is
    // refused: the PUTs come from one chain at its own pace, not one more
    // chain per keep-alive cycle.
    ServiceRegistrar::SetDelaysForTesting({{200ms}, 50ms});
    FakeRegistry registry({"--put", "201,500", "--head", "404"});
    auto& registrar = MakeRegistrar();
    registrar.Register("key", std::make_shared<Source>("vehicle"), {registry.Uri()}).wait();
    ASSERT_TRUE(registry.WaitFor("HEAD", 30));
    const auto heads = registry.Requests("HEAD").size();
    const auto puts = registry.Requests("PUT").size();
    EXPECT_GE(puts, 2u);
    // One chain: a PUT per 200 ms against a HEAD per 50 ms.
    EXPECT_LE(puts, heads / 2 + 3) << puts << " PUTs for " << heads << " HEADs";
    registrar.Deregister("key").wait();
}

// Its payloads throw at the calls numbered in `failing` (1 is the first).
class FailingSource : public Source {
public:
    FailingSource(std::string name, std::vector<int> failing) : Source(std::move(name)), m_failing(std::move(failing))
    {}
    ara::rest::Pointer<ara::rest::ogm::Object> MakeRegistrationPayload() const override
    {
        const int call = ++m_calls;
        if (std::find(m_failing.begin(), m_failing.end(), call) != m_failing.end()) {
            throw std::runtime_error("payload " + std::to_string(call) + " failed");
        }
        return Source::MakeRegistrationPayload();
    }

private:
    std::vector<int> m_failing;
    mutable std::atomic<int> m_calls{0};
};

TEST_F(Registration, AFailedPassAfterA404LeavesTheNext404FreeToRegisterAgain)
{
    ServiceRegistrar::SetDelaysForTesting({{3600s}, 100ms});
    FakeRegistry registry({"--head", "404"});
    auto& log = m_log;
    auto& registrar = MakeRegistrar();
    // The first 404's pass throws; the next cycle's 404 must bring a PUT.
    registrar.Register("key", std::make_shared<FailingSource>("vehicle", std::vector<int>{2}), {registry.Uri()})
        .wait();
    // The registry's record of the PUT reaches this program on a pipe of
    // its own, which may lag behind the reply.
    ASSERT_TRUE(registry.WaitFor("PUT", 1u));
    ASSERT_EQ(registry.Requests("PUT").size(), 1u);
    ASSERT_TRUE(log.wait_for("registration failed, details:payload 2 failed"));
    // One worker: the pass a cycle's 404 schedules runs before the next
    // cycle, so after three more HEADs the PUT has been sent.
    const auto heads = registry.Requests("HEAD").size();
    ASSERT_TRUE(registry.WaitFor("HEAD", heads + 3));
    EXPECT_GE(registry.Requests("PUT").size(), 2u);
    registrar.Deregister("key").wait();
}

TEST_F(Registration, APassAFullExecutorRefusedLeavesTheNext404FreeToRegisterAgain)
{
    ServiceRegistrar::SetDelaysForTesting({{3600s}, 100ms});
    FakeRegistry registry({"--head", "404"});
    std::size_t heads_when_queued = 0;
    std::atomic<std::size_t> heads_when_run{0};
    // Room for the keep-alive cycle and one task more.
    wexa::ScheduledTaskExecutor<void> executor(2, 1);
    executor.Start();
    auto registrar = std::make_unique<ServiceRegistrar>(
        executor, ClientConfiguration(std::string("registration_") +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Offered until the registrar's first task has left room for it.
    ASSERT_TRUE(nx::testing::eventually([&] {
        try {
            registrar->Register("key", std::make_shared<Source>("vehicle"), {registry.Uri()}).wait();
            return true;
        } catch (const wexa::RejectExecutionError&) {
            return false;
        }
    }));
    ASSERT_TRUE(registry.WaitFor("PUT", 1u));
    ASSERT_EQ(registry.Requests("PUT").size(), 1u);
    // A task that fills the queue for a while: the cycles' 404s meanwhile
    // find no room for their passes. Offered, too, until a queued pass has
    // left room.
    std::future<void> filler;
    ASSERT_TRUE(nx::testing::eventually([&] {
        try {
            heads_when_queued = registry.Requests("HEAD").size();
            filler = executor.Schedule([&] { heads_when_run = registry.Requests("HEAD").size(); },
                                       wexa::ScheduledTaskExecutor<void>::Microseconds(800000));
            return true;
        } catch (const wexa::RejectExecutionError&) {
            return false;
        }
    }));
    ASSERT_EQ(filler.wait_for(kBound), std::future_status::ready);
    ASSERT_GT(heads_when_run.load(), heads_when_queued) << "no cycle met the full queue";
    const auto puts_while_full = registry.Requests("PUT").size();
    const auto heads = registry.Requests("HEAD").size();
    ASSERT_TRUE(registry.WaitFor("HEAD", heads + 3));
    EXPECT_GT(registry.Requests("PUT").size(), puts_while_full);
    registrar.reset();
    executor.Stop();
}

TEST_F(Registration, KeepAliveGoesOnPastARegistryThatCannotBeReached)
{
    ServiceRegistrar::SetDelaysForTesting({{3600s}, 200ms});
    FakeRegistry registry;
    auto& log = m_log;
    auto& registrar = MakeRegistrar(2s);
    registrar.Register("key", std::make_shared<Source>("vehicle"), {registry.Uri()}).wait();
    {
        // A second registry that accepted once and is gone since.
        FakeRegistry gone;
        registrar.Register("key", std::make_shared<Source>("vehicle"), {gone.Uri()}).wait();
        ASSERT_EQ(registrar.GetRegistrations("key").size(), 2u);
    }
    const auto seen = registry.Requests("HEAD").size();
    ASSERT_TRUE(registry.WaitFor("HEAD", seen + 3));
    EXPECT_TRUE(log.wait_for("failed, details:", 2));
    EXPECT_GE(log.count("Keep-alive ping to Service Registry"), 2u);
}

TEST_F(Registration, ASilentRegistryHoldsDeregistrationOnlyUntilTheTimeOut)
{
    FakeRegistry live;
    FakeRegistry silent({"--silent"});
    FakeRegistry also_silent({"--silent"});
    auto& registrar = MakeRegistrar(3s);
    registrar.Register("key", std::make_shared<Source>("vehicle"), {live.Uri()}).wait();
    // The pass to the silent ones holds the worker while deregistration
    // waits; it ends with the first request's time-out, the second
    // registry is not tried any more.
    auto stuck = registrar.Register("key", std::make_shared<Source>("vehicle"), {silent.Uri(), also_silent.Uri()});
    ASSERT_TRUE(silent.WaitFor("PUT", 1));
    // A key never registered is not queued behind the stuck pass.
    EXPECT_NE(registrar.Deregister("never-registered").wait_for(0s), std::future_status::timeout);
    const auto asked = std::chrono::steady_clock::now();
    auto done = registrar.DeregisterAll();
    ASSERT_EQ(done.wait_for(kBound), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5500ms);
    ASSERT_TRUE(live.WaitFor("DELETE", 1u));
    EXPECT_EQ(live.Requests("DELETE").size(), 1u);
    EXPECT_EQ(stuck.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(also_silent.Requests("PUT").empty());
}

TEST_F(Registration, DeregistrationOnTheWorkerOrAfterTheExecutorStoppedRunsInPlace)
{
    FakeRegistry registry;
    auto& registrar = MakeRegistrar();
    registrar.Register("a", std::make_shared<Source>("a"), {registry.Uri()}).wait();
    registrar.Register("b", std::make_shared<Source>("b"), {registry.Uri()}).wait();
    // As a server destroyed on its own worker would ask for it.
    auto on_worker = m_executor.Schedule([&] { registrar.Deregister("a").wait(); },
                                         wexa::ScheduledTaskExecutor<void>::Microseconds(0));
    ASSERT_EQ(on_worker.wait_for(kBound), std::future_status::ready);
    on_worker.get();
    ASSERT_TRUE(registry.WaitFor("DELETE", 1u));
    EXPECT_EQ(registry.Requests("DELETE").size(), 1u);
    m_executor.Stop();
    auto after = registrar.DeregisterAll();
    ASSERT_EQ(after.wait_for(kBound), std::future_status::ready);
    ASSERT_TRUE(registry.WaitFor("DELETE", 2u));
    EXPECT_EQ(registry.Requests("DELETE").size(), 2u);
}

TEST_F(Registration, DeregistrationWhileCyclesRunEndsUnderAWatchdog)
{
    ServiceRegistrar::SetDelaysForTesting({{20ms}, 5ms});
    FakeRegistry registry({"--head", "404,200"});
    auto& registrar = MakeRegistrar();
    for (int round = 0; round < 15; ++round) {
        const std::string key = "key" + std::to_string(round);
        registrar.Register(key, std::make_shared<Source>("vehicle"), {registry.Uri()}).wait();
        const auto heads = registry.Requests("HEAD").size();
        ASSERT_TRUE(registry.WaitFor("HEAD", heads + 1));
        auto removed = std::async(std::launch::async, [&] { registrar.Deregister(key).wait(); });
        ASSERT_EQ(removed.wait_for(kBound), std::future_status::ready) << "round " << round;
        EXPECT_TRUE(registrar.GetRegistrations(key).empty());
    }
}

TEST_F(Registration, AFailedDeleteLeavesNoOtherRegistryUntoldAndIsReported)
{
    FakeRegistry live;
    auto& registrar = MakeRegistrar(2s);
    {
        FakeRegistry gone;
        registrar.Register("key", std::make_shared<Source>("vehicle"), {gone.Uri(), live.Uri()}).wait();
        ASSERT_EQ(registrar.GetRegistrations("key").size(), 2u);
    }
    auto done = registrar.DeregisterAll();
    ASSERT_EQ(done.wait_for(kBound), std::future_status::ready);
    EXPECT_ANY_THROW(done.get());
    ASSERT_TRUE(live.WaitFor("DELETE", 1u));
    EXPECT_EQ(live.Requests("DELETE").size(), 1u);
    EXPECT_TRUE(registrar.GetRegistrations("key").empty());
}

TEST_F(Registration, TwoServicesOfOneNameArePingedOnceUnderTheFirst)
{
    ServiceRegistrar::SetDelaysForTesting({{3600s}, 100ms});
    FakeRegistry first;
    FakeRegistry second;
    auto& registrar = MakeRegistrar();
    registrar.Register("z-first", std::make_shared<Source>("vehicle"), {first.Uri()}).wait();
    registrar.Register("a-second", std::make_shared<Source>("vehicle"), {second.Uri()}).wait();
    ASSERT_TRUE(first.WaitFor("HEAD", 3));
    EXPECT_TRUE(second.Requests("HEAD").empty());
}

TEST_F(Registration, AServiceGoneBeforeItsPassIsNotRetried)
{
    // Detached from the start, or destroyed while its pass waits in the
    // queue behind a task that holds the single worker: the pass finds no
    // service to register, says so once and is not retried.
    ServiceRegistrar::SetDelaysForTesting({{50ms}, 3600s});
    FakeRegistry registry;
    auto& registrar = MakeRegistrar();
    auto& log = m_log;
    for (const bool destroyed_while_queued : {false, true}) {
        SCOPED_TRACE(destroyed_while_queued ? "destroyed while its pass waits" : "detached");
        const auto before = log.count("Service is detached");
        auto service = ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(),
                                                                        MakeUri("/vehicle"), "vehicle");
        nx::testing::Gate held;
        auto holding = m_executor.Schedule([&held] { held.pass(); }, wexa::ScheduledTaskExecutor<void>::Microseconds(0));
        ASSERT_TRUE(held.wait_held());
        auto pass = registrar.Register(destroyed_while_queued ? "destroyed" : "detached",
                                       std::make_shared<wexa::detail::ServiceRegistrationSource>(service),
                                       {registry.Uri()});
        if (destroyed_while_queued) {
            service.reset();
        }
        held.open();
        holding.wait();
        ASSERT_EQ(pass.wait_for(kBound), std::future_status::ready);
        EXPECT_TRUE(nx::testing::eventually([&] { return log.count("Service is detached") == before + 1; }));
        EXPECT_TRUE(log.contains_text("registration failed, details:Service is detached"));
        m_executor.Schedule([] {}, wexa::ScheduledTaskExecutor<void>::Microseconds(300000)).wait();
        EXPECT_EQ(log.count("Service is detached"), before + 1);
        EXPECT_TRUE(registry.Requests("PUT").empty());
    }
}

// With the server: what a published ServerService registers.
TEST_F(Registration, ThePayloadOfAServiceCarriesItsAbsoluteUriAndPort)
{
    FakeRegistry registry;
    const auto server = wexa::Server::Make("127.0.0.1", 0);
    const auto id = ara::rest::Uuid::MakeV4();
    const auto service = ara::rest::MakeSharedPointer<wexa::ServerService>(id, MakeUri("/vehicle"), "vehicle");
    ASSERT_TRUE(server->Add(service));
    const auto source = std::make_shared<wexa::detail::ServiceRegistrationSource>(service);
    EXPECT_THROW(source->MakeRegistrationPayload(), std::domain_error);
    server->Start(false);
    ASSERT_TRUE(nx::testing::eventually([&] { return server->IsRunning(); }));
    auto& registrar = MakeRegistrar();
    registrar.Register(id.ToString(), source, {registry.Uri()}).wait();
    ASSERT_TRUE(registry.WaitFor("PUT", 1u));
    ASSERT_EQ(registry.Requests("PUT").size(), 1u);
    const auto put = registry.Requests("PUT").at(0);
    EXPECT_EQ(put.at("path"), "/vehicle");
    const auto body = json::parse(put.at("body").get<std::string>());
    EXPECT_EQ(body.at("uri"), "http://127.0.0.1:" + std::to_string(server->GetPort()) + "/vehicle");
    EXPECT_EQ(body.at("port"), server->GetPort());
    EXPECT_EQ(body.at("name"), "vehicle");
    EXPECT_EQ(body.at("id"), id.ToString());
    // The service keeps its own id, so the server still finds it by it.
    EXPECT_EQ(service->GetUuid(), id);
    EXPECT_EQ(registrar.GetRegistrations(id.ToString()).size(), 1u);
    server->Stop(true);
}

// Registries added to the instance `key` (that of every server made on
// 127.0.0.1 port 0 in this process, for one), put back as they were at the
// end, also when tests repeat. Made before the server starts and gone after
// it stopped.
class ConfiguredRegistries {
public:
    ConfiguredRegistries(const std::string& key, const std::vector<ara::rest::Uri>& registries)
        : m_key(key),
          m_saved(wexa::config::ConfigurationManager::Instance().Get(m_key).GetRegistryUris())
    {
        auto& manager = wexa::config::ConfigurationManager::Instance();
        auto configuration = manager.Get(m_key);
        for (const auto& registry : registries) {
            configuration.AddRegistryUri(registry);
        }
        manager.Add(configuration);
    }
    ~ConfiguredRegistries()
    {
        auto& manager = wexa::config::ConfigurationManager::Instance();
        auto configuration = manager.Get(m_key);
        configuration.SetRegistryUris(m_saved);
        manager.Add(configuration);
    }
    ConfiguredRegistries(const ConfiguredRegistries&) = delete;
    ConfiguredRegistries& operator=(const ConfiguredRegistries&) = delete;

private:
    std::string m_key;
    wexa::config::Configuration::RegistryUris m_saved;
};

class Unpublished : public wexa::ServerService {
public:
    using wexa::ServerService::ServerService;
    bool IsPublished() const override { return false; }
};

// The server's side, its hooks called as the server calls them: the
// configured and the kept registries at the start, a service added while
// started, a removal and the stop, each DELETE naming that registry's id.
TEST_F(Registration, AServerRegistersItsPublishedServicesAtEveryRegistryAndDeregistersThem)
{
    FakeRegistry configured;
    FakeRegistry kept;
    const auto server = wexa::Server::Make("127.0.0.1", 0);
    // An instance of its own: the server's own registration reads the
    // server's instance, which names no registry.
    const std::string key = ClientConfiguration("registration_hooks");
    const ConfiguredRegistries configured_here(key, {configured.Uri()});
    auto make = [](const std::string& name) {
        return ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(), MakeUri("/" + name), name);
    };
    const auto vehicle = make("vehicle");
    const auto hidden = ara::rest::MakeSharedPointer<Unpublished>(ara::rest::Uuid::MakeV4(), MakeUri("/hidden"), "hidden");
    ASSERT_TRUE(server->Add(vehicle));
    ASSERT_TRUE(server->Add(hidden));

    wexa::detail::ServerRegistration registration(m_executor, key);
    registration.RegisterServices(*server, {kept.Uri(), configured.Uri()});
    const auto registries = registration.GetRegistryURIs();
    ASSERT_EQ(registries.size(), 2u);
    EXPECT_TRUE(registries[0] < registries[1]);

    server->Start(false);
    ASSERT_TRUE(nx::testing::eventually([&] { return server->IsRunning(); }));
    registration.OnStarting({vehicle, hidden});
    registration.OnStarted(*server);
    ASSERT_TRUE(configured.WaitFor("PUT", 1));
    ASSERT_TRUE(kept.WaitFor("PUT", 1));

    const auto doors = make("doors");
    ASSERT_TRUE(server->Add(doors));
    registration.OnAdded(doors);
    ASSERT_TRUE(configured.WaitFor("PUT", 2));
    ASSERT_TRUE(kept.WaitFor("PUT", 2));
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return registration.GetRegistrar().GetRegistrations(doors->GetUuid().ToString()).size() == 2; }));

    auto id_at = [](const FakeRegistry& registry, const std::string& path) {
        for (const auto& put : registry.Requests("PUT")) {
            if (put.at("path") == path) {
                return "/" + put.at("id").get<std::string>();
            }
        }
        return std::string("none");
    };
    server->Remove(doors->GetUuid());
    registration.OnRemoved(doors->GetUuid());
    ASSERT_TRUE(configured.WaitFor("DELETE", 1u));
    ASSERT_TRUE(kept.WaitFor("DELETE", 1u));
    ASSERT_EQ(configured.Requests("DELETE").size(), 1u);
    EXPECT_EQ(configured.Requests("DELETE").at(0).at("path"), id_at(configured, "/doors"));
    EXPECT_EQ(kept.Requests("DELETE").at(0).at("path"), id_at(kept, "/doors"));

    registration.OnStopping();
    server->Stop(true);
    for (const FakeRegistry* registry : {&configured, &kept}) {
        ASSERT_TRUE(registry->WaitFor("DELETE", 2u));
        ASSERT_EQ(registry->Requests("DELETE").size(), 2u);
        EXPECT_EQ(registry->Requests("DELETE").at(1).at("path"), id_at(*registry, "/vehicle"));
        EXPECT_EQ(registry->Requests("PUT").size(), 2u) << "nothing of the unpublished service";
    }
    // A service added while stopped is not registered.
    registration.OnAdded(make("later"));
    EXPECT_TRUE(registration.GetRegistrar().GetRegistrations("later").empty());
}

std::shared_ptr<wexa::ServerService> MakeService(const std::string& name)
{
    return ara::rest::MakeSharedPointer<wexa::ServerService>(ara::rest::Uuid::MakeV4(), MakeUri("/" + name), name);
}

std::string IdOfPut(const json& put)
{
    return "/" + put.at("id").get<std::string>();
}

// Through the server itself: the fake registry GETs the service's uri while
// it handles the DELETE, so a DELETE sent after the port closed shows.
TEST_F(Registration, AStoppedServerDeregistersWhileItsServicesStillAnswerAndRemoveByTheOwnIdToo)
{
    FakeRegistry registry({"--probe"});
    const auto server = wexa::Server::Make("127.0.0.1", 0);
    {
        const ConfiguredRegistries configured(server->GetInstanceKey(), {registry.Uri()});
        const auto service = MakeService("vehicle");
        ASSERT_TRUE(server->Add(service));
        EXPECT_EQ(server->GetRegistryURIs().size(), 1u);
        for (const bool forced : {false, true}) {
            SCOPED_TRACE(forced ? "forced" : "graceful");
            const auto seen = registry.Requests("DELETE").size();
            server->Start(false);
            ASSERT_TRUE(registry.WaitFor("PUT", seen + 1));
            server->Stop(forced);
            ASSERT_TRUE(registry.WaitFor("DELETE", seen + 1));
            const auto deletes = registry.Requests("DELETE");
            ASSERT_EQ(deletes.size(), seen + 1);
            EXPECT_EQ(deletes.back().at("path"), IdOfPut(registry.Requests("PUT").back()));
            EXPECT_EQ(deletes.back().at("probe"), 200);
        }
        // Started again it registers again; Remove by the id the application
        // gave deregisters it, and the stop after it has nothing left to say.
        server->Start(false);
        ASSERT_TRUE(registry.WaitFor("PUT", 3));
        server->Remove(service->GetUuid());
        ASSERT_TRUE(registry.WaitFor("DELETE", 3u));
        ASSERT_EQ(registry.Requests("DELETE").size(), 3u);
        EXPECT_EQ(registry.Requests("DELETE").back().at("path"), IdOfPut(registry.Requests("PUT").back()));
        EXPECT_EQ(registry.Requests("DELETE").back().at("probe"), 200) << "still routed during its DELETE";
        server->Stop(true);
        EXPECT_EQ(registry.Requests("DELETE").size(), 3u);
        EXPECT_EQ(registry.Requests("PUT").size(), 3u);
    }
}

TEST_F(Registration, AStartedServerDestroyedWithoutStopDeregistersItsServicesAtEveryRegistry)
{
    FakeRegistry first;
    FakeRegistry second;
    auto server = wexa::Server::Make("127.0.0.1", 0);
    {
        const ConfiguredRegistries configured(server->GetInstanceKey(), {first.Uri(), second.Uri()});
        ASSERT_TRUE(server->Add(MakeService("vehicle")));
        ASSERT_TRUE(server->Add(MakeService("doors")));
        server->Start(false);
        ASSERT_TRUE(first.WaitFor("PUT", 2));
        ASSERT_TRUE(second.WaitFor("PUT", 2));
        server.reset();
    }
    for (const FakeRegistry* registry : {&first, &second}) {
        ASSERT_TRUE(registry->WaitFor("DELETE", 2));
        std::vector<std::string> given;
        std::vector<std::string> deleted;
        for (const auto& put : registry->Requests("PUT")) {
            given.push_back(IdOfPut(put));
        }
        for (const auto& request : registry->Requests("DELETE")) {
            deleted.push_back(request.at("path"));
        }
        std::sort(given.begin(), given.end());
        std::sort(deleted.begin(), deleted.end());
        EXPECT_EQ(deleted, given);
    }
}

TEST_F(Registration, RemoveWhileKeepAliveCyclesRunEndsUnderAWatchdog)
{
    // Each cycle's first HEAD is answered 404, so cycles and new PUTs keep
    // the worker busy while Remove waits for the DELETE.
    ServiceRegistrar::SetDelaysForTesting({{20ms}, 5ms});
    FakeRegistry registry({"--head", "404,200,404,200"});
    const auto server = wexa::Server::Make("127.0.0.1", 0);
    {
        const ConfiguredRegistries configured(server->GetInstanceKey(), {registry.Uri()});
        server->Start(false);
        ASSERT_TRUE(nx::testing::eventually([&] { return server->IsRunning(); }));
        for (int round = 0; round < 10; ++round) {
            const auto service = MakeService("vehicle" + std::to_string(round));
            const auto puts = registry.Requests("PUT").size();
            const auto deletes = registry.Requests("DELETE").size();
            ASSERT_TRUE(server->Add(service));
            ASSERT_TRUE(registry.WaitFor("PUT", puts + 1));
            const auto heads = registry.Requests("HEAD").size();
            ASSERT_TRUE(registry.WaitFor("HEAD", heads + 1));
            auto removed = std::async(std::launch::async, [&] { server->Remove(service->GetUuid()); });
            ASSERT_EQ(removed.wait_for(kBound), std::future_status::ready) << "round " << round;
            EXPECT_TRUE(registry.WaitFor("DELETE", deletes + 1)) << "round " << round;
            EXPECT_EQ(server->GetChildren().size(), 0u);
        }
        server->Stop(true);
    }
}

// A Remove whose DELETE the registry holds, while the service is registered
// again (RegisterServices) and that registration's PUT goes out before the
// Remove takes the service out of the tree: the Remove takes that
// registration back too, so no registry keeps a service the server no
// longer has.
TEST_F(Registration, ARegistrationMadeWhileARemoveWaitsForItsDeleteIsTakenBackByIt)
{
    const nx::testing::Temp_dir folder;
    const std::string release = folder.file("release");
    FakeRegistry registry({"--hold-delete", release});
    const auto server = wexa::Server::Make("127.0.0.1", 0);
    {
        const ConfiguredRegistries configured(server->GetInstanceKey(), {registry.Uri()});
        const auto service = MakeService("vehicle");
        ASSERT_TRUE(server->Add(service));
        server->Start(false);
        ASSERT_TRUE(registry.WaitFor("PUT", 1));
        auto removed = std::async(std::launch::async, [&] { server->Remove(service->GetUuid()); });
        ASSERT_TRUE(registry.WaitFor("DELETE", 1));
        {
            // Held: the Remove finds the tree taken once its DELETE is
            // answered, and the new registration's pass runs first.
            const auto tree_lock = server->LockChildren();
            server->RegisterServices({registry.Uri()});
            folder.write("release", "");
            EXPECT_TRUE(registry.WaitFor("PUT", 2));
        }
        ASSERT_EQ(removed.wait_for(kBound), std::future_status::ready);
        EXPECT_EQ(server->GetChildren().size(), 0u);
        ASSERT_TRUE(registry.WaitFor("DELETE", 2));
        EXPECT_EQ(registry.Requests("DELETE").back().at("path"), IdOfPut(registry.Requests("PUT").back()));
        server->Stop(true);
        EXPECT_EQ(registry.Requests("DELETE").size(), 2u);
        EXPECT_EQ(registry.Requests("PUT").size(), 2u);
    }
}

} // namespace wexa_registration_test
