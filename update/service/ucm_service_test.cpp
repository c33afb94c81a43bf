// The service's handlers in one process (runtime in stub mode) over the
// real service manager and a fake installer that can be held: InstallUpdate
// is answered only after the installation, progress and status answer
// meanwhile, result codes become the interface's error codes, an
// installation dropped at shutdown is answered with an error, and a request
// past the workers' bound is refused at once.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fs/file.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "oz/com/connector/caller.h"
#include "oz/com/runtime/component_singleton.h"
#include "pkg/test_support.h"
#include "service/service_error.h"
#include "service/thread_pool.h"
#include "service/ucm_service.h"
#include "test_support.h"

namespace {

using ara::ucm::Result_code;
using ara::ucm::Transaction_type;
using ara::ucm::service::UCMServiceFailed;
using nx::testing::write_file;

constexpr auto long_wait = std::chrono::seconds(30);

template <typename T>
int failure_code(nx::com::Future<T> future)
{
    if (future.wait_for(long_wait) != std::future_status::ready) {
        return -1;
    }
    try {
        future.get();
    } catch (const UCMServiceFailed& error) {
        return error.error_code_1;
    }
    return 0;
}

class Ucm_service_handlers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ucm_test::lay_out(dir.path(), dir.file("ara_UCM.json"));
        configuration = std::make_shared<ara::ucm::Installer_configuration>(
            dir.file("ara_UCM.json"), pkg_test::keys().file("public.pem"), "/");
        installer = std::make_shared<ucm_test::Fake_installer>(configuration);
        released = release.get_future().share();
        installer->hook = [this](Transaction_type type) {
            if (type == Transaction_type::install) {
                try {
                    install_started.set_value();
                } catch (const std::future_error&) {
                    // Only the first installation is waited for.
                }
                released.wait();
            }
        };
        manager = ara::ucm::service::create_service_manager(configuration, installer);
        service = std::make_unique<ara::ucm::service::Ucm_service>(manager, "ucm_test");
    }

    std::uint32_t transferred_session()
    {
        const std::uint32_t id = manager->start_session({});
        const std::string folder = dir.file("db/transferred/" + std::to_string(id));
        ara::ucm::fs::File(folder).create_directories();
        write_file(folder + "/cluster_app.json", "{}");
        return id;
    }

    oz::com::runtime::Component_singleton runtime{true, ""};
    nx::testing::Temp_dir dir{"ucm_service_test_"};
    std::shared_ptr<ara::ucm::Installer_configuration> configuration;
    std::shared_ptr<ucm_test::Fake_installer> installer;
    std::shared_ptr<ara::ucm::service::Service_manager> manager;
    std::unique_ptr<ara::ucm::service::Ucm_service> service;
    std::promise<void> install_started;
    std::promise<void> release;
    std::shared_future<void> released;
};

TEST_F(Ucm_service_handlers, InstallUpdateAnswersWhenTheInstallationHasEnded)
{
    const std::uint32_t id = transferred_session();
    EXPECT_EQ(service->get_current_status(), 0);
    auto installed = service->InstallUpdate(id);
    ASSERT_EQ(install_started.get_future().wait_for(long_wait), std::future_status::ready);
    EXPECT_NE(installed.wait_for(std::chrono::milliseconds(100)), std::future_status::ready);
    // The runtime's threads stay free meanwhile.
    auto progress = service->GetProgress(id);
    EXPECT_EQ(progress.get().progress, 0);
    EXPECT_EQ(service->get_current_status(), 1);
    // A new session does not wait for the installation either.
    auto next = std::async(std::launch::async, [this] { return service->Start().get().id; });
    ASSERT_EQ(next.wait_for(long_wait), std::future_status::ready);
    EXPECT_GT(next.get(), id);
    release.set_value();
    EXPECT_EQ(failure_code(std::move(installed)), 0);
    EXPECT_EQ(service->get_current_status(), 2);
    auto result = service->GetInstallationResult(id);
    EXPECT_EQ(result.get().result, ara::ucm::InstallationResult::kSuccess);

    // Before the new software runs, a commit does not fit: "Service not
    // supported". Closing rolls back and the status returns to ready.
    EXPECT_EQ(failure_code(service->CommitUpdate(id)), 4);
    EXPECT_EQ(failure_code(service->Close(id)), 0);
    EXPECT_EQ(service->get_current_status(), 0);
    EXPECT_EQ(failure_code(service->Close(id)), 3);
}

// The answer of a handler's future, taken later.
template <typename T>
std::function<int()> settled(nx::com::Future<T> future)
{
    auto held = std::make_shared<nx::com::Future<T>>(std::move(future));
    return [held] { return failure_code(std::move(*held)); };
}

// While an installation step runs, the runtime's threads stay free: every
// handler gives its future back at once, or enough requests during a long
// step would leave no thread to answer progress, status or the cancel
// meant to stop it. What does not depend on the running step is answered
// at once; what waits for it (Close, CommitUpdate, the phase move of a
// TransferExit) is answered once it has ended, and none is lost.
TEST_F(Ucm_service_handlers, RequestsDuringAnInstallationNeverHoldTheRuntimesThread)
{
    constexpr auto bound = std::chrono::seconds(5);
    const std::string& package = pkg_test::good_package();
    const std::uint32_t installing = transferred_session();
    const std::uint32_t other = transferred_session();
    const std::uint32_t exiting = service->Start().get().id;
    ASSERT_EQ(service->TransferStart(exiting, static_cast<std::uint32_t>(package.size())).get().result,
              ara::ucm::TransferStartResult::kSuccess);
    std::uint32_t counter = 1;
    for (std::size_t at = 0; at < package.size(); at += 65536, ++counter) {
        const std::string block = package.substr(at, 65536);
        ASSERT_EQ(service->TransferData(exiting, {block.begin(), block.end()}, counter).get().result,
                  ara::ucm::TransferDataResult::kSuccess);
    }
    const std::uint32_t fresh = service->Start().get().id;
    // What the install writes into the mirror: a Start meanwhile must not
    // repair it away.
    write_file(dir.file("data/b/installing.img"), "new");
    auto installed = service->InstallUpdate(installing);
    ASSERT_EQ(install_started.get_future().wait_for(long_wait), std::future_status::ready);

    enum class When { at_once, after_the_step };
    struct Row {
        const char* what;
        When when;
        int expected;
        std::function<std::function<int()>()> request;
    };
    const std::vector<Row> rows{
        {"GetProgress", When::at_once, 0, [&] { return settled(service->GetProgress(installing)); }},
        {"GetLog", When::at_once, 0, [&] { return settled(service->GetLog(installing)); }},
        {"GetInstallationResult", When::at_once, 0, [&] { return settled(service->GetInstallationResult(installing)); }},
        {"GetVersions", When::at_once, 0, [&] { return settled(service->GetVersions()); }},
        {"GetExecutables", When::at_once, 0, [&] { return settled(service->GetExecutables("app")); }},
        {"SetLogLevel", When::at_once, 0, [&] { return settled(service->SetLogLevel(installing, 2)); }},
        {"Start", When::at_once, 0, [&] { return settled(service->Start()); }},
        {"TransferStart", When::at_once, 0, [&] { return settled(service->TransferStart(fresh, 100)); }},
        {"CancelUpdate of the install", When::at_once, 0, [&] { return settled(service->CancelUpdate(installing)); }},
        // Nothing of it to cancel: the invalid-state answer, at once.
        {"CancelUpdate of another session", When::at_once, 4, [&] { return settled(service->CancelUpdate(other)); }},
        {"Close of another session", When::after_the_step, 0, [&] { return settled(service->Close(other)); }},
        {"CommitUpdate", When::after_the_step, 4, [&] { return settled(service->CommitUpdate(installing)); }},
        {"TransferExit", When::after_the_step, 0, [&] { return settled(service->TransferExit(exiting)); }},
    };
    std::vector<std::shared_ptr<std::promise<void>>> returned;
    std::vector<std::future<int>> answers;
    for (const auto& row : rows) {
        returned.push_back(std::make_shared<std::promise<void>>());
        answers.push_back(std::async(std::launch::async, [&row, done = returned.back()] {
            auto answer = row.request();
            done->set_value();
            return answer();
        }));
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::vector<bool> returned_at_once;
    std::vector<bool> answered_during_step;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        returned_at_once.push_back(returned[i]->get_future().wait_until(deadline) == std::future_status::ready);
        const auto wait_until = rows[i].when == When::at_once ? deadline : std::chrono::steady_clock::now();
        answered_during_step.push_back(answers[i].wait_until(wait_until) == std::future_status::ready);
    }
    EXPECT_EQ(service->get_current_status(), 1);
    release.set_value();
    EXPECT_EQ(failure_code(std::move(installed)), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_TRUE(returned_at_once[i]) << "the handler held its caller's thread";
        EXPECT_EQ(answered_during_step[i], rows[i].when == When::at_once);
        EXPECT_EQ(answers[i].get(), rows[i].expected);
    }
    EXPECT_FALSE(ara::ucm::fs::File(dir.file("db/transferred/" + std::to_string(other))).exists());
    EXPECT_TRUE(ara::ucm::fs::File(dir.file("db/transferred/" + std::to_string(exiting))).exists());
    EXPECT_TRUE(ara::ucm::fs::File(dir.file("data/b/installing.img")).exists()) << "a Start repaired the mirror";
}

// The UCMServiceFailed code of a future answered by the time its handler
// returned; -1 for one not answered yet.
template <typename T>
int answered_at_once(nx::com::Future<T> future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? failure_code(std::move(future))
                                                                                  : -1;
}

// Past the bound of the requests that wait for the workers, each is refused
// at once with the busy daemon's answer, "Service not supported", and
// leaves nothing behind; the queued ones are answered once the step ends.
TEST_F(Ucm_service_handlers, PastTheWorkersBoundARequestIsRefusedAtOnceAsBusy)
{
    const std::uint32_t id = transferred_session();
    auto installed = service->InstallUpdate(id);
    ASSERT_EQ(install_started.get_future().wait_for(long_wait), std::future_status::ready);
    // The two other workers take one each and wait for the step, before
    // the queue is filled to its bound: had they taken theirs only then,
    // they would have made room again.
    constexpr std::uint32_t unknown = 0x70000000U;
    const std::size_t bound = ara::ucm::mt::max_queued_tasks;
    std::vector<nx::com::Future<void>> queued;
    for (std::size_t i = 0; i < 2; ++i) {
        queued.push_back(service->Close(unknown + static_cast<std::uint32_t>(i)));
    }
    ASSERT_TRUE(nx::testing::eventually([&] { return service->queued_requests() == 0; }));
    for (std::size_t i = 2; i < bound + 2; ++i) {
        queued.push_back(service->Close(unknown + static_cast<std::uint32_t>(i)));
    }
    ASSERT_EQ(service->queued_requests(), bound);
    nx::testing::Log_capture log;
    const std::uint32_t refused = unknown - 1;
    EXPECT_EQ(answered_at_once(service->InstallUpdate(refused)), 4);
    EXPECT_EQ(answered_at_once(service->Close(refused)), 4);
    EXPECT_EQ(answered_at_once(service->CommitUpdate(id)), 4);
    EXPECT_EQ(answered_at_once(service->TransferExit(refused)), 4);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "Ucm_service::InstallUpdate: error the workers' queue holds " + std::to_string(bound)))
        << ::testing::PrintToString(log.texts());
    EXPECT_EQ(service->GetProgress(refused).get().progress, 255) << "a refused InstallUpdate leaves no progress";

    release.set_value();
    EXPECT_EQ(failure_code(std::move(installed)), 0);
    for (std::size_t i = 0; i < queued.size(); ++i) {
        ASSERT_EQ(failure_code(std::move(queued[i])), 3) << "queued request " << i;
    }
}

// A caller as the runtime names it: a process of a user, on a connection.
oz::com::connector::Caller caller_of(std::uint32_t user, std::uint32_t process, std::uint64_t connection)
{
    oz::com::connector::Caller caller;
    caller.identity.kind = oz::com::Identity::Kind::posix;
    caller.identity.posix = {process, user, user};
    caller.connection = connection;
    return caller;
}

// The requests waiting for the workers are shared out: while one client
// keeps its requests waiting during an installation step, it holds only
// its share, and its user's processes together only theirs, so that the
// requests of its user's other processes and of other users are still
// queued, not refused as though the daemon were busy for everyone.
TEST_F(Ucm_service_handlers, OneClientsWaitingRequestsLeaveTheOthersTheirShare)
{
    const std::uint32_t id = transferred_session();
    auto installed = service->InstallUpdate(id);
    ASSERT_EQ(install_started.get_future().wait_for(long_wait), std::future_status::ready);
    constexpr std::uint32_t unknown = 0x70000000U;
    std::uint32_t next = unknown;
    std::vector<nx::com::Future<void>> queued;
    // The two other workers take one each and wait for the step.
    for (int i = 0; i < 2; ++i) {
        queued.push_back(service->Close(next++));
    }
    ASSERT_TRUE(nx::testing::eventually([&] { return service->queued_requests() == 0; }));
    const std::size_t per_client = ara::ucm::service::max_queued_requests_per_client;
    const std::size_t per_user = ara::ucm::mt::max_queued_tasks / 4;
    // The Close answered at once (its UCMServiceFailed code), or -1 while it
    // waits for the workers, asked as `caller`.
    const auto close_as = [&](const oz::com::connector::Caller& caller) {
        const oz::com::connector::Current_caller_scope scope(&caller);
        auto answer = service->Close(next++);
        if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            return failure_code(std::move(answer));
        }
        queued.push_back(std::move(answer));
        return -1;
    };
    struct Row {
        const char* what;
        // Processes of one user that fill their shares first.
        std::uint32_t processes;
    };
    const Row rows[] = {
        {"one process holding its share", 1},
        {"the user's processes holding the user's share", static_cast<std::uint32_t>(per_user / per_client)},
    };
    std::uint32_t user = 5000;
    std::uint32_t pid = 100;
    std::uint64_t connection = 1;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        user += 10;
        std::vector<oz::com::connector::Caller> fillers;
        for (std::uint32_t p = 0; p < row.processes; ++p) {
            fillers.push_back(caller_of(user, pid++, connection++));
            for (std::size_t i = 0; i < per_client; ++i) {
                ASSERT_EQ(close_as(fillers.back()), -1) << "request " << i << " of process " << p;
            }
        }
        EXPECT_EQ(close_as(fillers.front()), 4) << "past the process's share";
        const bool user_full = row.processes * per_client >= per_user;
        EXPECT_EQ(close_as(caller_of(user, pid++, connection++)), user_full ? 4 : -1)
            << "another process of the same user";
        EXPECT_EQ(close_as(caller_of(user + 1, pid++, connection++)), -1) << "another user's process";
    }
    release.set_value();
    EXPECT_EQ(failure_code(std::move(installed)), 0);
    for (std::size_t i = 0; i < queued.size(); ++i) {
        ASSERT_EQ(failure_code(std::move(queued[i])), 3) << "queued request " << i;
    }
}

TEST_F(Ucm_service_handlers, ResultCodesBecomeInterfaceCodes)
{
    release.set_value();
    struct Case {
        Result_code installer_answer;
        int expected;
    };
    const Case cases[] = {{Result_code::insufficient_memory, 2},
                          {Result_code::missing_dependencies, 1},
                          {Result_code::general_install_error, 1}};
    for (const auto& c : cases) {
        installer->answer(c.installer_answer);
        const std::uint32_t id = transferred_session();
        EXPECT_EQ(failure_code(service->InstallUpdate(id)), c.expected) << static_cast<int>(c.installer_answer);
        EXPECT_EQ(failure_code(service->Close(id)), 0);
    }
    // Not the installer's session: the log level cannot be set.
    EXPECT_EQ(failure_code(service->SetLogLevel(12345, 0)), 3);
    EXPECT_EQ(failure_code(service->InstallUpdate(12345)), 3);
}

// An exception from below the service still reaches the client as an error
// instead of leaving its request unanswered: here a primary data link gone
// from under a commit.
TEST_F(Ucm_service_handlers, AnExceptionFromBelowIsAnsweredAsAnError)
{
    release.set_value();
    const std::uint32_t id = transferred_session();
    ASSERT_EQ(failure_code(service->InstallUpdate(id)), 0);
    ASSERT_EQ(::unlink(dir.file("data/primary").c_str()), 0);
    nx::testing::Log_capture log;
    EXPECT_EQ(failure_code(service->CommitUpdate(id)), 1);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Ucm_service::CommitUpdate: error unexpected failure: "
                                                         "Primary path"))
        << ::testing::PrintToString(log.texts());
}

// An installer that throws has failed its step: InstallUpdate answers the
// failure, the installation is rolled back, and Close makes the service
// ready for the next one, where it stayed busy until a restart before.
TEST_F(Ucm_service_handlers, AnInstallerExceptionFailsTheStepAndLeavesTheServiceUsable)
{
    release.set_value();
    nx::testing::Log_capture log;
    installer->hook = [](Transaction_type type) {
        if (type == Transaction_type::install) {
            throw std::runtime_error("storage vanished");
        }
    };
    const std::uint32_t id = transferred_session();
    EXPECT_EQ(failure_code(service->InstallUpdate(id)), 1);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "Installer_state_machine: the install transaction failed: storage vanished"));
    EXPECT_EQ(failure_code(service->Close(id)), 0);
    EXPECT_EQ(service->get_current_status(), 0) << "ready again";
    installer->hook = nullptr;
    const std::uint32_t next = transferred_session();
    EXPECT_EQ(failure_code(service->InstallUpdate(next)), 0);
    EXPECT_EQ(service->get_current_status(), 2);
}

TEST_F(Ucm_service_handlers, DroppedInstallationIsAnsweredWithAnError)
{
    const std::uint32_t id = transferred_session();
    auto running = service->InstallUpdate(id);
    ASSERT_EQ(install_started.get_future().wait_for(long_wait), std::future_status::ready);
    // Three workers: one holds the running installation, two wait on the
    // manager, the rest stay queued.
    std::vector<nx::com::Future<void>> queued;
    for (int i = 0; i < 4; ++i) {
        queued.push_back(service->InstallUpdate(id));
    }
    // Answered from the workers too.
    queued.push_back(service->Close(id));
    queued.push_back(service->CommitUpdate(id));
    // The step ends only after the stop has given up waiting for the queue
    // (5 s from its start, which follows the mark at once): the queued
    // requests are then dropped, not run.
    std::promise<void> stopping;
    std::thread releaser([this, stopped = stopping.get_future()] {
        stopped.wait();
        std::this_thread::sleep_for(std::chrono::seconds(8));
        release.set_value();
    });
    stopping.set_value();
    service.reset();
    releaser.join();
    EXPECT_EQ(failure_code(std::move(running)), 0);
    for (auto& future : queued) {
        EXPECT_GT(failure_code(std::move(future)), 0) << "every request gets an answer";
    }
}

} // namespace
