// The session control against a fake installer on real phase directories:
// the phase and state tables of a whole update, roll-back, resume after a
// restart, the persistent session counter, and concurrent requests.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/persistent_data.h"
#include "fs/file.h"
#include "fs/syscalls.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "pkg/test_support.h"
#include "service/installer_state_machine.h"
#include "service/service_error.h"
#include "service/service_manager.h"
#include "service/session_registry.h"
#include "test_support.h"
#include "version/version_manager.h"

namespace {

using ara::ucm::Installer_configuration;
using ara::ucm::Result_code;
using ara::ucm::Transaction_type;
using ara::ucm::fs::File;
using nx::testing::Temp_dir;
using nx::testing::write_file;

class Status_recorder final : public ara::ucm::Observer {
public:
    explicit Status_recorder(std::vector<int>& sink) : Observer("StateMachineChangeObserver"), statuses(sink) {}
    void update(const std::shared_ptr<ara::ucm::Event_data>& data) override
    {
        statuses.push_back(static_cast<const ara::ucm::State_changed_event_data&>(*data).status);
    }

private:
    std::vector<int>& statuses;
};

class Ucm_service_manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ucm_test::lay_out(dir.path(), dir.file("ara_UCM.json"));
        start();
    }

    // A new daemon's manager over what is on disk.
    void start()
    {
        manager.reset();
        configuration = std::make_shared<Installer_configuration>(dir.file("ara_UCM.json"), public_key, "/");
        installer = std::make_shared<ucm_test::Fake_installer>(configuration);
        manager = ara::ucm::service::create_service_manager(configuration, installer, [this] {
            if (std::this_thread::get_id() == watched_thread.load()) {
                ++watched_clock_reads;
            }
            return std::chrono::steady_clock::time_point{} + std::chrono::seconds(seconds_passed.load());
        });
        statuses.clear();
        manager->attach_observer(std::make_unique<Status_recorder>(statuses));
    }

    std::string phase_dir(const std::string& phase, std::uint32_t id) const
    {
        return dir.file("db/" + phase + "/" + std::to_string(id));
    }

    // A session whose package has arrived: a manifest and an image.
    std::uint32_t transferred_session()
    {
        const std::uint32_t id = manager->start_session({});
        File(phase_dir("transferred", id)).create_directories();
        write_file(phase_dir("transferred", id) + "/cluster_app.json", "{}");
        write_file(phase_dir("transferred", id) + "/app.img", "image");
        return id;
    }

    // The good package of the test suite, signed with the test key; the
    // manager starts again with that key.
    std::string signed_package()
    {
        const std::string& package = pkg_test::good_package();
        public_key = pkg_test::keys().file("public.pem");
        start();
        return package;
    }

    // Sends the whole package in blocks; true when every block was taken.
    bool send_package(std::uint32_t id, const std::string& package)
    {
        constexpr std::size_t block = 64 * 1024;
        if (manager->transfer_start(id, static_cast<std::uint32_t>(package.size())) !=
            ara::ucm::TransferStartResult::kSuccess) {
            return false;
        }
        std::uint32_t counter = 1;
        for (std::size_t at = 0; at < package.size(); at += block, ++counter) {
            const std::string part = package.substr(at, block);
            if (manager->transfer_data(id, {part.begin(), part.end()}, counter) !=
                ara::ucm::TransferDataResult::kSuccess) {
                return false;
            }
        }
        return true;
    }

    // A session whose package arrived through a whole transfer.
    std::uint32_t arrived_session(const std::string& package, const ara::ucm::service::Client& client = {})
    {
        const std::uint32_t id = manager->start_session(client);
        if (!send_package(id, package) || manager->transfer_exit(id) != ara::ucm::TransferExitResult::kSuccess) {
            ADD_FAILURE() << "the package of session " << id << " did not arrive";
        }
        return id;
    }

    ara::ucm::version::Installation_phase phase_of(std::uint32_t id) const
    {
        return ara::ucm::version::Version_manager(configuration).get_phase(id);
    }

    Temp_dir dir{"ucm_manager_test_"};
    std::shared_ptr<Installer_configuration> configuration;
    std::shared_ptr<ucm_test::Fake_installer> installer;
    std::shared_ptr<ara::ucm::service::Service_manager> manager;
    std::vector<int> statuses;
    std::atomic<int> seconds_passed{0};
    // How often the watched thread read the manager's clock: a request
    // notes each use of its session there.
    std::atomic<std::thread::id> watched_thread;
    std::atomic<int> watched_clock_reads{0};
    std::string public_key = "key";
};

using Phase = ara::ucm::version::Installation_phase;

TEST_F(Ucm_service_manager, WholeUpdateMovesThroughPhasesAndStatuses)
{
    const std::uint32_t id = transferred_session();
    EXPECT_EQ(manager->get_installation_result(id), 1);
    ASSERT_EQ(manager->preprocess_update(id), Result_code::success);
    EXPECT_EQ(phase_of(id), Phase::installing);
    ASSERT_EQ(manager->install_update(id), Result_code::success);
    EXPECT_EQ(phase_of(id), Phase::installed);
    // Only the manifest is kept once installed.
    EXPECT_TRUE(File(phase_dir("installed", id) + "/cluster_app.json").exists());
    EXPECT_FALSE(File(phase_dir("installed", id) + "/app.img").exists());
    EXPECT_EQ(manager->get_installation_result(id), 0);
    EXPECT_EQ(statuses, (std::vector<int>{1, 2}));
    EXPECT_EQ(configuration->get_primary_data_path(), dir.file("data/a"));

    // Before the system switched its primary location nothing is committed.
    EXPECT_EQ(manager->commit_update(id), Result_code::invalid_installer_state);
    ucm_test::activate(dir.path(), "b");
    ASSERT_EQ(manager->commit_update(id), Result_code::success);
    EXPECT_EQ(phase_of(id), Phase::committed);
    EXPECT_EQ(statuses, (std::vector<int>{1, 2, 4}));

    const auto done = installer->recorded();
    ASSERT_EQ(done.size(), 3U);
    EXPECT_EQ(done[0].type, Transaction_type::preprocess);
    EXPECT_EQ(done[0].path, phase_dir("transferred", id));
    EXPECT_EQ(done[1].type, Transaction_type::install);
    EXPECT_EQ(done[2].type, Transaction_type::commit);

    // The installer's lines are readable through the session's log.
    EXPECT_EQ(manager->get_log(id).size(), 3U);
    EXPECT_TRUE(manager->get_log(id + 1).empty());

    manager->reset_progress(id);
    EXPECT_EQ(manager->get_progress(id), 0);
    ASSERT_EQ(manager->close_session(id), Result_code::success);
    EXPECT_EQ(manager->get_progress(id), 255) << "the progress goes with the session";
    EXPECT_FALSE(File(dir.file("db/logs/" + std::to_string(id))).exists()) << "and its installation log";
    EXPECT_TRUE(manager->get_log(id).empty());
    EXPECT_EQ(statuses.back(), 0);
    EXPECT_EQ(phase_of(id), Phase::none);
    EXPECT_FALSE(File(phase_dir("installed", id)).exists());
    EXPECT_EQ(configuration->get_primary_data_path(), "");
}

TEST_F(Ucm_service_manager, RequestsThatDoNotFitAreRefused)
{
    const std::uint32_t id = manager->start_session({});
    // No phase directory at all.
    EXPECT_EQ(manager->preprocess_update(id), Result_code::session_not_found_in_persistent_storage);
    EXPECT_EQ(manager->close_session(id), Result_code::session_not_found_in_persistent_storage);
    EXPECT_EQ(manager->commit_update(id), Result_code::session_not_found_in_persistent_storage);

    const std::uint32_t first = transferred_session();
    const std::uint32_t second = transferred_session();
    ASSERT_EQ(manager->preprocess_update(first), Result_code::success);
    ASSERT_EQ(manager->install_update(first), Result_code::success);
    ASSERT_FALSE(manager->get_log(first).empty());
    // One update at a time: the second waits in its phase. The installer
    // has taken the second session already, so the first one's log is no
    // longer the installer's to read.
    EXPECT_EQ(manager->preprocess_update(second), Result_code::invalid_installer_state);
    EXPECT_EQ(phase_of(second), Phase::transferred);
    EXPECT_TRUE(manager->get_log(first).empty());
    EXPECT_EQ(manager->install_update(second), Result_code::invalid_installer_state);

    // Both in one phase each at once: storage not trusted.
    File(phase_dir("transferred", first)).create_directories();
    EXPECT_EQ(manager->commit_update(first), Result_code::invalid_installer_state);
}

TEST_F(Ucm_service_manager, CloseRollsBackUntilTheNewSoftwareIsActive)
{
    const std::uint32_t id = transferred_session();
    ASSERT_EQ(manager->preprocess_update(id), Result_code::success);
    ASSERT_EQ(manager->install_update(id), Result_code::success);
    ucm_test::activate(dir.path(), "b");
    EXPECT_EQ(manager->close_session(id), Result_code::session_blocking_state);
    EXPECT_EQ(phase_of(id), Phase::installed);
    EXPECT_EQ(statuses, (std::vector<int>{1, 2}));

    ucm_test::activate(dir.path(), "a");
    EXPECT_EQ(manager->close_session(id), Result_code::success);
    EXPECT_EQ(statuses, (std::vector<int>{1, 2, 3, 4, 0}));
    EXPECT_EQ(installer->recorded().back().type, Transaction_type::rollback);
    EXPECT_EQ(phase_of(id), Phase::none);
}

TEST_F(Ucm_service_manager, CommitWaitsUntilBothPrimaryLinksAreSwitched)
{
    const std::uint32_t id = transferred_session();
    ASSERT_EQ(manager->preprocess_update(id), Result_code::success);
    ASSERT_EQ(manager->install_update(id), Result_code::success);
    // The data link switched, the container link not yet.
    ::unlink(dir.file("data/primary").c_str());
    ::symlink(dir.file("data/b").c_str(), dir.file("data/primary").c_str());
    nx::testing::Log_capture log;
    EXPECT_EQ(manager->commit_update(id), Result_code::invalid_installer_state);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "the primary data link points at side b but the primary container link at side a"))
        << ::testing::PrintToString(log.texts());
    EXPECT_EQ(phase_of(id), Phase::installed);
    EXPECT_EQ(installer->recorded().back().type, Transaction_type::install) << "no commit ran";

    ucm_test::activate(dir.path(), "b");
    EXPECT_EQ(manager->commit_update(id), Result_code::success);
    EXPECT_EQ(phase_of(id), Phase::committed);
}

TEST_F(Ucm_service_manager, FailedInstallRollsBackAndSaysWhy)
{
    const std::uint32_t id = transferred_session();
    ASSERT_EQ(manager->preprocess_update(id), Result_code::success);
    installer->answer(Result_code::missing_dependencies);
    EXPECT_EQ(manager->install_update(id), Result_code::missing_dependencies);
    EXPECT_EQ(phase_of(id), Phase::rolledback);
    EXPECT_EQ(installer->recorded().back().type, Transaction_type::rollback);
    EXPECT_EQ(statuses, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(manager->get_installation_result(id), 1);
    EXPECT_EQ(manager->close_session(id), Result_code::success);
    EXPECT_EQ(statuses.back(), 0);
    EXPECT_FALSE(File(phase_dir("rolledback", id)).exists());
}

TEST_F(Ucm_service_manager, CloseOfAStaleSessionLeavesTheWaitingInstallationAlone)
{
    // A's install fails and is rolled back; after a restart B installs.
    const std::uint32_t stale = transferred_session();
    ASSERT_EQ(manager->preprocess_update(stale), Result_code::success);
    installer->answer(Result_code::missing_dependencies);
    ASSERT_EQ(manager->install_update(stale), Result_code::missing_dependencies);
    ASSERT_EQ(phase_of(stale), Phase::rolledback);
    start();
    installer->answer(Result_code::success);
    const std::uint32_t waiting = transferred_session();
    ASSERT_EQ(manager->preprocess_update(waiting), Result_code::success);
    ASSERT_EQ(manager->install_update(waiting), Result_code::success);
    write_file(dir.file("data/b/installed.img"), "new");
    const auto before = installer->recorded().size();

    EXPECT_EQ(manager->close_session(stale), Result_code::success);
    EXPECT_EQ(phase_of(stale), Phase::none);
    EXPECT_EQ(installer->recorded().size(), before) << "no rollback run for the stale session";
    EXPECT_EQ(statuses, (std::vector<int>{1, 2}));
    EXPECT_TRUE(File(dir.file("data/b/installed.img")).exists()) << "the mirror still holds B";
    EXPECT_EQ(configuration->get_primary_data_path(), dir.file("data/a"));

    ucm_test::activate(dir.path(), "b");
    ASSERT_EQ(manager->commit_update(waiting), Result_code::success);
    EXPECT_EQ(phase_of(waiting), Phase::committed);
    EXPECT_EQ(installer->recorded().back().type, Transaction_type::commit);
    EXPECT_EQ(manager->close_session(waiting), Result_code::success);
    EXPECT_EQ(statuses.back(), 0);
}

TEST_F(Ucm_service_manager, CommitThatTheMachineRefusesIsReportedAsRefused)
{
    const std::uint32_t id = transferred_session();
    ASSERT_EQ(manager->preprocess_update(id), Result_code::success);
    ASSERT_EQ(manager->install_update(id), Result_code::success);
    ucm_test::activate(dir.path(), "b");
    ASSERT_EQ(manager->commit_update(id), Result_code::success);
    // The installed folder of a committed session shown once more, as a cut
    // commit leaves it: the machine is finalized and takes no second commit.
    File(phase_dir("installed", id)).create_directories();
    write_file(phase_dir("installed", id) + "/cluster_app.json", "{}");
    const auto before = installer->recorded().size();
    EXPECT_NE(manager->commit_update(id), Result_code::success);
    EXPECT_EQ(installer->recorded().size(), before);
}

TEST_F(Ucm_service_manager, CancelOutsideAnInstallLeavesNothingForTheNextOne)
{
    std::vector<bool> cancelled_at_install;
    installer->hook = [&](Transaction_type type) {
        if (type == Transaction_type::install) {
            cancelled_at_install.push_back(installer->get_task_controller()->is_cancelled());
        }
    };
    const auto flag = [&] { return installer->get_task_controller()->is_cancelled(); };
    const std::uint32_t first = transferred_session();
    ASSERT_EQ(manager->preprocess_update(first), Result_code::success);
    ASSERT_EQ(manager->install_update(first), Result_code::success);
    // In Install_waiting there is nothing to cancel.
    manager->cancel_update(first);
    EXPECT_FALSE(flag());
    ucm_test::activate(dir.path(), "b");
    ASSERT_EQ(manager->commit_update(first), Result_code::success);
    ASSERT_EQ(manager->close_session(first), Result_code::success);
    // A closed session, still the installer's last one.
    EXPECT_NE(manager->cancel_update(first), Result_code::success);
    EXPECT_FALSE(flag());

    const std::uint32_t second = transferred_session();
    ASSERT_EQ(manager->preprocess_update(second), Result_code::success);
    EXPECT_EQ(manager->install_update(second), Result_code::success);

    // A cancel between the preprocessing and the install still stops it.
    ASSERT_EQ(manager->close_session(second), Result_code::success);
    const std::uint32_t third = transferred_session();
    ASSERT_EQ(manager->preprocess_update(third), Result_code::success);
    EXPECT_EQ(manager->cancel_update(third), Result_code::success);
    manager->install_update(third);
    EXPECT_FALSE(flag()) << "the cancel ends with the install it cancelled";
    EXPECT_EQ(cancelled_at_install, (std::vector<bool>{false, false, true}));
}

// A cancel names its session: while one session's preprocess or install
// runs, a cancel of another session is refused and cancels nothing.
TEST_F(Ucm_service_manager, ACancelOfAnotherSessionDuringAStepIsRefusedAndCancelsNothing)
{
    for (const auto held : {Transaction_type::preprocess, Transaction_type::install}) {
        SCOPED_TRACE(::testing::PrintToString(held));
        std::atomic<bool> seen{false};
        const std::uint32_t first = transferred_session();
        const std::uint32_t other = transferred_session();
        std::future<std::pair<Result_code, Result_code>> steps;
        nx::testing::Gate gate;
        installer->hook = [&](Transaction_type type) {
            if (type == held) {
                gate.pass();
                seen = installer->get_task_controller()->is_cancelled();
            }
        };
        steps = std::async(std::launch::async, [&] {
            const Result_code preprocessed = manager->preprocess_update(first);
            return std::make_pair(preprocessed, manager->install_update(first));
        });
        ASSERT_TRUE(gate.wait_held());
        EXPECT_EQ(manager->cancel_update(other), Result_code::invalid_installer_state);
        gate.open();
        EXPECT_EQ(steps.get(), std::make_pair(Result_code::success, Result_code::success));
        EXPECT_FALSE(seen) << "the other session's cancel reached this install";
        EXPECT_EQ(phase_of(first), Phase::installed);
        EXPECT_EQ(phase_of(other), Phase::transferred);
        installer->hook = nullptr;
        ASSERT_EQ(manager->close_session(first), Result_code::success);
        ASSERT_EQ(manager->close_session(other), Result_code::success);
    }
}

// The installer reads the flag between containers while the install holds
// the state machine: a cancel must raise it without waiting for the
// machine and answer without holding the caller's thread for the install.
// The cancelled install fails, as the installer's does, and the rollback
// that follows still sees the cancel (it cancels a hypervisor update).
TEST_F(Ucm_service_manager, CancelReachesARunningInstallAndItsRollback)
{
    constexpr std::chrono::seconds bound{5};
    std::atomic<bool> installing{false};
    std::atomic<bool> cancel_answered{false};
    std::atomic<bool> seen_by_install{false};
    std::atomic<bool> answered_during_install{false};
    std::atomic<bool> seen_by_rollback{false};
    const auto flag = [&] { return installer->get_task_controller()->is_cancelled(); };
    installer->hook = [&](Transaction_type type) {
        if (type == Transaction_type::install) {
            installing = true;
            seen_by_install = nx::testing::eventually(flag, bound);
            answered_during_install = nx::testing::eventually([&] { return cancel_answered.load(); }, bound);
            installer->answer(seen_by_install ? Result_code::general_error : Result_code::success);
        } else if (type == Transaction_type::rollback) {
            seen_by_rollback = flag();
            installer->answer(Result_code::success);
        }
    };
    const std::uint32_t id = transferred_session();
    ASSERT_EQ(manager->preprocess_update(id), Result_code::success);
    Result_code installed = Result_code::success;
    std::thread task([&] { installed = manager->install_update(id); });
    ASSERT_TRUE(nx::testing::eventually([&] { return installing.load(); }));
    const Result_code answer = manager->cancel_update(id);
    cancel_answered = true;
    task.join();
    EXPECT_EQ(answer, Result_code::success);
    EXPECT_TRUE(seen_by_install) << "the install never saw the cancel";
    EXPECT_TRUE(answered_during_install) << "the cancel waited for the install to end";
    EXPECT_EQ(installed, Result_code::general_error);
    EXPECT_TRUE(seen_by_rollback);
    EXPECT_EQ(phase_of(id), Phase::rolledback);
    EXPECT_FALSE(flag()) << "the cancel ends with its install";
}

// Installs run on several workers, and the two steps of one InstallUpdate
// take the manager's lock one after the other: a second session's
// InstallUpdate may come between them, be refused by the state machine,
// and must neither take the first one's cancel nor lose it. Each row holds
// the first session between its steps while the second one's preprocess
// and the cancel come in the row's order.
TEST_F(Ucm_service_manager, ACancelStaysWithTheInstallItTargetsWhileAnotherSessionAsks)
{
    enum class Cancel { before_second, after_second, during_install };
    struct Row {
        const char* what;
        Cancel cancel;
    };
    const Row rows[] = {
        {"cancel between the steps, then the second session's preprocess", Cancel::before_second},
        {"the second session's preprocess, then a cancel between the steps", Cancel::after_second},
        {"the second session's preprocess, then a cancel during the install", Cancel::during_install},
    };
    constexpr std::chrono::seconds bound{5};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::atomic<bool> installing{false};
        std::atomic<bool> cancel_answered{false};
        std::atomic<bool> seen_by_install{false};
        std::atomic<bool> seen_by_rollback{false};
        const auto flag = [&] { return installer->get_task_controller()->is_cancelled(); };
        installer->hook = [&](Transaction_type type) {
            if (type == Transaction_type::install) {
                installing = true;
                seen_by_install = row.cancel == Cancel::during_install ? nx::testing::eventually(flag, bound) : flag();
                installer->answer(seen_by_install ? Result_code::general_error : Result_code::success);
            } else if (type == Transaction_type::rollback) {
                seen_by_rollback = flag();
                installer->answer(Result_code::success);
            }
        };
        const std::uint32_t first = transferred_session();
        const std::uint32_t second = transferred_session();
        ASSERT_EQ(manager->preprocess_update(first), Result_code::success);
        if (row.cancel == Cancel::before_second) {
            EXPECT_EQ(manager->cancel_update(first), Result_code::success);
        }
        EXPECT_EQ(manager->preprocess_update(second), Result_code::invalid_installer_state);
        EXPECT_EQ(phase_of(second), Phase::transferred);
        if (row.cancel == Cancel::after_second) {
            EXPECT_EQ(manager->cancel_update(first), Result_code::success);
        }
        Result_code installed = Result_code::success;
        std::thread task([&] { installed = manager->install_update(first); });
        if (row.cancel == Cancel::during_install) {
            ASSERT_TRUE(nx::testing::eventually([&] { return installing.load(); }));
            auto answer = std::async(std::launch::async, [&] { return manager->cancel_update(first); });
            const bool in_time = answer.wait_for(bound) == std::future_status::ready;
            EXPECT_TRUE(in_time) << "the cancel waited for the install";
            task.join();
            EXPECT_EQ(answer.get(), Result_code::success);
        } else {
            task.join();
        }
        EXPECT_TRUE(seen_by_install) << "the install never saw the cancel";
        EXPECT_EQ(installed, Result_code::general_error);
        EXPECT_TRUE(seen_by_rollback) << "the rollback of a cancelled install cancels";
        EXPECT_EQ(phase_of(first), Phase::rolledback);
        EXPECT_FALSE(flag()) << "the cancel ends with its install";
        installer->hook = nullptr;
        ASSERT_EQ(manager->close_session(first), Result_code::success);
        ASSERT_EQ(manager->close_session(second), Result_code::success);
        EXPECT_EQ(manager->preprocess_update(transferred_session()), Result_code::success)
            << "the machine is free again";
        ASSERT_EQ(manager->install_update(installer->get_session()), Result_code::success);
        ASSERT_EQ(manager->close_session(installer->get_session()), Result_code::success);
    }
}

// A cancel that comes after the install's last look at the flag (here: at
// the very end of a step that failed on its own) is too late for it: the
// rollback that follows rolls back, as it would without the cancel.
TEST_F(Ucm_service_manager, ACancelTheFailedInstallNeverReadLeavesItsRollbackAlone)
{
    constexpr std::chrono::seconds bound{5};
    std::atomic<bool> seen_by_rollback{true};
    std::optional<Result_code> late_answer;
    const std::uint32_t id = transferred_session();
    installer->hook = [&](Transaction_type type) {
        if (type == Transaction_type::install) {
            installer->answer(Result_code::missing_dependencies);
            auto answer = std::async(std::launch::async, [&] { return manager->cancel_update(id); });
            if (answer.wait_for(bound) == std::future_status::ready) {
                late_answer = answer.get();
            }
        } else if (type == Transaction_type::rollback) {
            seen_by_rollback = installer->get_task_controller()->is_cancelled();
            installer->answer(Result_code::success);
        }
    };
    ASSERT_EQ(manager->preprocess_update(id), Result_code::success);
    EXPECT_EQ(manager->install_update(id), Result_code::missing_dependencies);
    EXPECT_TRUE(late_answer.has_value()) << "the cancel waited for the install";
    EXPECT_FALSE(seen_by_rollback) << "the rollback cancelled instead of rolling back";
    EXPECT_EQ(phase_of(id), Phase::rolledback);
    EXPECT_FALSE(installer->get_task_controller()->is_cancelled());
}

// An installer step that throws has failed: the machine goes where that
// step's failure leads (a failed install is rolled back, a failed commit
// waits to be repeated) instead of staying busy in the step's state until
// the daemon restarts, and the next update runs.
TEST_F(Ucm_service_manager, AStepThatThrowsLeadsWhereItsFailureLeads)
{
    struct Row {
        Transaction_type throwing;
        // A std::exception, or a throw of another type.
        bool standard;
        Result_code install_answer;
        Result_code commit_answer;
        Phase phase_after;
        std::vector<int> statuses;
    };
    const Row rows[] = {
        {Transaction_type::install, true, Result_code::general_install_error, Result_code::success,
         Phase::rolledback, {1, 3, 4}},
        {Transaction_type::rollback, true, Result_code::missing_dependencies, Result_code::success,
         Phase::rolledback, {1, 3, 4}},
        {Transaction_type::commit, true, Result_code::success, Result_code::general_install_error, Phase::installed,
         {1, 2, 2}},
        {Transaction_type::install, false, Result_code::general_install_error, Result_code::success,
         Phase::rolledback, {1, 3, 4}},
        {Transaction_type::commit, false, Result_code::success, Result_code::general_install_error, Phase::installed,
         {1, 2, 2}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.throwing) + (row.standard ? "" : ", not a std::exception"));
        statuses.clear();
        nx::testing::Log_capture log;
        installer->hook = [&](Transaction_type type) {
            if (type == Transaction_type::install && row.throwing == Transaction_type::rollback) {
                installer->answer(Result_code::missing_dependencies);
            } else {
                installer->answer(Result_code::success);
            }
            if (type == row.throwing) {
                if (!row.standard) {
                    throw 7;
                }
                throw std::runtime_error("storage vanished");
            }
        };
        const std::uint32_t id = transferred_session();
        ASSERT_EQ(manager->preprocess_update(id), Result_code::success);
        Result_code installed = Result_code::success;
        ASSERT_NO_THROW(installed = manager->install_update(id));
        EXPECT_EQ(installed, row.install_answer);
        if (installed == Result_code::success) {
            ucm_test::activate(dir.path(), "b");
            Result_code committed = Result_code::success;
            ASSERT_NO_THROW(committed = manager->commit_update(id));
            EXPECT_EQ(committed, row.commit_answer);
        }
        EXPECT_EQ(phase_of(id), row.phase_after);
        EXPECT_EQ(statuses, row.statuses);
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                                 "Installer_state_machine: the " + ::testing::PrintToString(row.throwing) +
                                     " transaction failed: " +
                                     (row.standard ? "storage vanished" : "an exception of unknown type")))
            << ::testing::PrintToString(log.texts());

        installer->hook = nullptr;
        if (phase_of(id) == Phase::installed) {
            EXPECT_EQ(manager->commit_update(id), Result_code::success) << "a failed commit can be repeated";
        }
        ASSERT_EQ(manager->close_session(id), Result_code::success);
        EXPECT_EQ(statuses.back(), 0) << "ready again";
        ucm_test::activate(dir.path(), "a");
        const std::uint32_t next = transferred_session();
        ASSERT_EQ(manager->preprocess_update(next), Result_code::success);
        ASSERT_EQ(manager->install_update(next), Result_code::success);
        ASSERT_EQ(manager->close_session(next), Result_code::success);
    }
}

// At a bound a caller that keeps asking costs a log line a second, not one
// per request.
TEST_F(Ucm_service_manager, OpenSessionsAndTransfersAreBounded)
{
    nx::testing::Log_capture log;
    // One line a second at most, however slow the build runs the requests.
    const auto began = std::chrono::steady_clock::now();
    const auto lines_allowed = [&] {
        return static_cast<std::size_t>(
                   std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()) +
               1;
    };
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 1000; ++i) {
        ids.push_back(manager->start_session({}));
    }
    const auto zero = std::find(ids.begin(), ids.end(), 0U);
    const auto opened = static_cast<std::size_t>(zero - ids.begin());
    EXPECT_EQ(opened, 256U);
    EXPECT_TRUE(std::all_of(zero, ids.end(), [](std::uint32_t id) { return id == 0; }))
        << "refused once at the bound, refused until a session closes";
    EXPECT_EQ(std::set<std::uint32_t>(ids.begin(), zero).size(), opened);
    EXPECT_EQ(configuration->get_session_id(), ids[opened - 1]) << "a refused start stores nothing";

    // A session that never received a package frees its place at Close.
    EXPECT_EQ(manager->close_session(ids[0]), Result_code::session_not_found_in_persistent_storage);
    const std::uint32_t again = manager->start_session({});
    EXPECT_EQ(again, ids[opened - 1] + 1);
    EXPECT_EQ(manager->start_session({}), 0U);
    EXPECT_GE(log.count("Start refused: 256 sessions are open"), 1U);
    EXPECT_LE(log.count("Start refused: 256 sessions are open"), lines_allowed());

    // Four transfers at a time; a fifth waits until one ends.
    using ara::ucm::TransferStartResult;
    for (std::size_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(manager->transfer_start(ids[i], 100), TransferStartResult::kSuccess);
    }
    for (std::size_t i = 5; i < 10; ++i) {
        EXPECT_EQ(manager->transfer_start(ids[i], 100), TransferStartResult::kInsufficientMemory);
    }
    EXPECT_GE(log.count("TransferStart refused: 4 transfers are open"), 1U);
    EXPECT_LE(log.count("TransferStart refused: 4 transfers are open"), lines_allowed());
    EXPECT_EQ(manager->close_session(ids[1]), Result_code::success);
    EXPECT_EQ(manager->transfer_start(ids[5], 100), TransferStartResult::kSuccess);
}

// Each client (its process, or its connection) holds at most 16 sessions and
// 1 transfer, whatever the others hold; when its connection ends its
// sessions go with their files, and the others' stay.
TEST_F(Ucm_service_manager, EachClientHasItsShareAndGivesItUpWithItsConnection)
{
    using ara::ucm::TransferStartResult;
    using ara::ucm::service::Client;
    std::string package;
    ASSERT_NO_THROW(package = signed_package());
    using oz::plk::peers::Peer;
    const Client greedy{Peer{1000, 1}, 11};
    const Client greedy_again{Peer{1000, 1}, 12}; // another connection of the same process
    const Client other{Peer{1001, 2}, 21};

    const std::uint32_t arrived = arrived_session(package, greedy);
    std::vector<std::uint32_t> held{arrived};
    for (int i = 0; i < 20; ++i) {
        if (const auto id = manager->start_session(i % 2 == 0 ? greedy : greedy_again); id != 0) {
            held.push_back(id);
        }
    }
    EXPECT_EQ(held.size(), 16U) << "one process's share, over both its connections";
    const std::uint32_t others = manager->start_session(other);
    EXPECT_NE(others, 0U);
    EXPECT_NE(manager->start_session({}), 0U) << "a caller the service cannot tell apart has its place too";

    EXPECT_EQ(manager->transfer_start(held[1], 100), TransferStartResult::kSuccess);
    EXPECT_EQ(manager->transfer_start(held[2], 100), TransferStartResult::kInsufficientMemory)
        << "one transfer per process, over both its connections";
    EXPECT_EQ(manager->transfer_start(others, 100), TransferStartResult::kSuccess);

    // The arrived package and the odd ones of held came on greedy's first
    // connection (9 sessions), the even ones on its second (7): ending the
    // first takes its sessions, not the other's.
    manager->client_gone(greedy.connection);
    EXPECT_EQ(phase_of(arrived), Phase::none) << "the arrived package stayed after its connection ended";
    EXPECT_EQ(manager->preprocess_update(arrived), Result_code::session_not_found_in_persistent_storage);
    EXPECT_THROW(manager->transfer_data(held[1], {1}, 1), ara::ucm::service::UCMServiceFailed);
    EXPECT_EQ(manager->transfer_start(held[2], 100), TransferStartResult::kSuccess)
        << "a session of the process's other connection went too, or its transfer place is not free";
    int again = 0;
    while (manager->start_session(greedy_again) != 0) {
        ++again;
    }
    EXPECT_EQ(again, 16 - 7) << "the places of the ended connection are free";
    EXPECT_EQ(manager->transfer_data(others, {1}, 1), ara::ucm::TransferDataResult::kSuccess);
    manager->client_gone(0);
    EXPECT_EQ(manager->transfer_data(others, {1}, 2), ara::ucm::TransferDataResult::kSuccess)
        << "an unknown connection's end touches no session";
}

// Starts that come at once are counted and take their places in one step.
// Each row holds eight Starts together at the registry's clock read, which
// lies between the count and the take, and releases them at once at one
// bound short of its limit: one of them takes the last place.
TEST(Ucm_session_registry, StartsReleasedTogetherAtABoundTakeOnePlace)
{
    using ara::ucm::service::Client;
    using ara::ucm::service::Session_registry;
    constexpr int starts = 8;
    using oz::plk::peers::Peer;
    constexpr uid_t user = 1000;
    struct Row {
        const char* bound;
        std::size_t open_before;
        // The client of the i-th session opened before, and of the t-th Start.
        std::function<Client(std::size_t)> before;
        std::function<Client(int)> start;
    };
    const Row rows[] = {
        {"all sessions", ara::ucm::service::max_open_sessions - 1, [](std::size_t) { return Client{}; },
         [](int) { return Client{}; }},
        {"one process's share", ara::ucm::service::max_sessions_per_client - 1,
         [](std::size_t i) { return Client{Peer{500, 1}, 1 + i}; },
         [](int t) { return Client{Peer{500, 1}, 100 + std::uint64_t(t)}; }},
        {"one user's share", ara::ucm::service::max_sessions_per_user - 1,
         [](std::size_t i) { return Client{Peer{user, static_cast<pid_t>(10 + i / 16)}, 1 + i}; },
         [](int t) { return Client{Peer{user, 100 + t}, 100 + std::uint64_t(t)}; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bound);
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        int arrived = 0;
        Session_registry registry(nullptr, [&] {
            std::unique_lock lock(mutex);
            if (holding) {
                ++arrived;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= starts; });
            }
            return std::chrono::steady_clock::now();
        });
        for (std::size_t i = 0; i < row.open_before; ++i) {
            ASSERT_NE(registry.create_session(row.before(i)), 0U);
        }
        holding = true;
        std::vector<std::uint32_t> ids(starts);
        std::vector<std::thread> threads;
        for (int t = 0; t < starts; ++t) {
            threads.emplace_back([&, t] { ids[t] = registry.create_session(row.start(t)); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(arrived, starts) << "the Starts were not held together";
        EXPECT_EQ(std::count_if(ids.begin(), ids.end(), [](std::uint32_t id) { return id != 0; }), 1);
        EXPECT_EQ(registry.size(), row.open_before + 1);
    }
}

// The processes of one user hold at most a quarter of the sessions and two
// transfers together, however many processes they are; another user, and
// a caller whose user is not known, still find their places.
TEST_F(Ucm_service_manager, TheProcessesOfOneUserShareABound)
{
    using ara::ucm::TransferStartResult;
    using ara::ucm::service::Client;
    using oz::plk::peers::Peer;
    constexpr uid_t one = 1000;
    constexpr uid_t another = 1001;
    std::vector<std::uint32_t> held;
    for (pid_t process = 1; process <= 6; ++process) {
        for (int i = 0; i < 16; ++i) {
            if (const auto id = manager->start_session({Peer{one, process}, std::uint64_t(process)}); id != 0) {
                held.push_back(id);
            }
        }
    }
    EXPECT_EQ(held.size(), ara::ucm::service::max_sessions_per_user);
    const std::uint32_t others = manager->start_session({Peer{another, 7}, 7});
    EXPECT_NE(others, 0U);
    EXPECT_NE(manager->start_session({}), 0U);

    // held[0] and held[20] are sessions of two processes of the one user.
    EXPECT_EQ(manager->transfer_start(held[0], 100), TransferStartResult::kSuccess);
    EXPECT_EQ(manager->transfer_start(held[20], 100), TransferStartResult::kSuccess);
    EXPECT_EQ(manager->transfer_start(held[40], 100), TransferStartResult::kInsufficientMemory);
    EXPECT_EQ(manager->transfer_start(others, 100), TransferStartResult::kSuccess);
}

// Transfers that never bring a verified header cannot be opened again at
// once, one deadline after another, to keep the four places from every
// other client for good: a transfer that ends without one, however it
// ends, bars its user for as long as it was open, and the places go to
// whoever asks meanwhile.
TEST_F(Ucm_service_manager, TransfersThatNeverBringAHeaderDoNotHoldThePlacesForGood)
{
    using ara::ucm::TransferStartResult;
    using oz::plk::peers::Peer;
    pid_t next_process = 100;
    // Whether a new session of `user` opened a transfer.
    const auto opened = [&](uid_t user, std::vector<std::uint32_t>* ids = nullptr) {
        const pid_t process = next_process++;
        const auto id = manager->start_session({Peer{user, process}, static_cast<std::uint64_t>(process)});
        if (id == 0 || manager->transfer_start(id, 100) != TransferStartResult::kSuccess) {
            return false;
        }
        if (ids != nullptr) {
            ids->push_back(id);
        }
        return true;
    };
    struct Row {
        const char* what;
        // Seconds after the opening at which the transfers end.
        int ended_after;
        std::function<void(std::uint32_t)> end;
    };
    const std::vector<Row> rows = {
        {"at the header deadline", 30, [](std::uint32_t) {}},
        {"by their exit", 20,
         [&](std::uint32_t id) { EXPECT_NE(manager->transfer_exit(id), ara::ucm::TransferExitResult::kSuccess); }},
        {"by their Close", 10, [&](std::uint32_t id) { manager->close_session(id); }},
    };
    int start = 0;
    uid_t user = 2000;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The earlier rows' sessions are long gone.
        start += 1000;
        user += 10;
        const uid_t one = user;
        const uid_t another = user + 1;
        const uid_t newcomer = user + 2;
        seconds_passed = start;
        std::vector<std::uint32_t> held;
        for (const uid_t holder : {one, one, another, another}) {
            ASSERT_TRUE(opened(holder, &held));
        }
        EXPECT_FALSE(opened(newcomer)) << "four are open";
        seconds_passed = start + row.ended_after;
        for (const auto id : held) {
            row.end(id);
        }
        // The two users at once again, then the newcomer.
        EXPECT_FALSE(opened(one));
        EXPECT_FALSE(opened(another));
        EXPECT_TRUE(opened(newcomer));
        seconds_passed = start + 2 * row.ended_after - 1;
        EXPECT_FALSE(opened(one)) << "barred for as long as its transfers were open";
        seconds_passed = start + 2 * row.ended_after;
        EXPECT_TRUE(opened(one));
    }
}

// What a caller holds it gives up within a deadline that only requests the
// session accepts start again: 30 s for a session that holds nothing and
// for a transfer whose signed header has not been verified (however many
// bytes trickle in), 10 minutes for a transfer under way. Requests the
// session refuses count for nothing. An open transfer leaves with its
// folder and routed images, a package that arrived with its session 10
// minutes after its transfer.
TEST_F(Ucm_service_manager, SessionsGiveUpTheirPlaceAtTheirDeadlines)
{
    using ara::ucm::TransferDataResult;
    using ara::ucm::TransferStartResult;
    std::string package;
    ASSERT_NO_THROW(package = signed_package());
    ASSERT_GT(package.size(), 4096U);

    // 0 when the session accepted the block, -1 when it refused it, else
    // the code it failed with (3: the session is gone).
    const auto send = [&](std::uint32_t id, const std::string& bytes, std::uint32_t block) {
        try {
            const auto result = manager->transfer_data(id, {bytes.begin(), bytes.end()}, block);
            return result == TransferDataResult::kSuccess ? 0 : -1;
        } catch (const ara::ucm::service::UCMServiceFailed& error) {
            return static_cast<int>(error.error_code_1);
        }
    };
    const auto at = [&](int seconds) { seconds_passed = seconds; };
    const auto sweep = [&] { return manager->start_session({}); };

    const std::uint32_t transferred = arrived_session(package);
    const std::uint32_t empty = manager->start_session({});
    const std::uint32_t trickling = manager->start_session({});
    const std::uint32_t verified = manager->start_session({});
    std::vector<std::uint32_t> others;
    while (others.size() < 252) {
        others.push_back(manager->start_session({}));
    }
    ASSERT_EQ(manager->start_session({}), 0U) << "256 are open";
    ASSERT_EQ(manager->transfer_start(trickling, 1U << 30), TransferStartResult::kSuccess);
    ASSERT_EQ(manager->transfer_start(verified, static_cast<std::uint32_t>(package.size())),
              TransferStartResult::kSuccess);
    File(dir.file("images/" + std::to_string(trickling))).create_directories();
    ASSERT_EQ(send(verified, package.substr(0, 2048), 1), 0);
    for (int second = 10; second < 30; second += 10) {
        at(second);
        EXPECT_EQ(send(trickling, "\x01", static_cast<std::uint32_t>(second / 10)), 0) << "a byte of a header";
        EXPECT_EQ(send(empty, "x", 1), 4) << "no transfer is open: refused";
        EXPECT_EQ(send(verified, "x", 1), -1) << "a block out of turn: refused";
    }

    at(29);
    EXPECT_EQ(sweep(), 0U) << "nothing is due yet";
    at(30);
    const std::uint32_t fresh = sweep();
    EXPECT_NE(fresh, 0U);
    EXPECT_EQ(send(empty, "x", 1), 3) << "30 s without a transfer, refused requests or not";
    EXPECT_EQ(send(others.front(), "x", 1), 3);
    EXPECT_EQ(send(trickling, "\x01", 3), 3) << "30 s without a verified header, trickled bytes or not";
    EXPECT_FALSE(File(phase_dir("transferring", trickling)).exists());
    EXPECT_FALSE(File(dir.file("images/" + std::to_string(trickling))).exists());
    EXPECT_EQ(phase_of(transferred), Phase::transferred) << "the package stays";
    EXPECT_EQ(send(verified, package.substr(2048, 2048), 2), 0) << "a transfer under way stays";

    // Four transfers at a time; a fifth waits until one ends.
    at(60);
    std::vector<std::uint32_t> more;
    for (int i = 0; i < 4; ++i) {
        more.push_back(manager->start_session({}));
        EXPECT_EQ(manager->transfer_start(more.back(), 100),
                  i < 3 ? TransferStartResult::kSuccess : TransferStartResult::kInsufficientMemory)
            << i;
    }
    // The three sent no header, the fourth holds nothing: all four go.
    at(90);
    EXPECT_NE(sweep(), 0U);
    EXPECT_THROW(manager->transfer_start(more.back(), 100), ara::ucm::service::UCMServiceFailed);
    const std::uint32_t fifth = manager->start_session({});
    EXPECT_EQ(manager->transfer_start(fifth, 100), TransferStartResult::kSuccess) << "the three places came free";

    at(599);
    sweep();
    EXPECT_EQ(phase_of(transferred), Phase::transferred) << "nine minutes and 59 s after its transfer";
    at(600);
    sweep();
    EXPECT_EQ(phase_of(transferred), Phase::none) << "a package goes with its session's place";
    EXPECT_EQ(manager->preprocess_update(transferred), Result_code::session_not_found_in_persistent_storage);
    at(30 + 599);
    sweep();
    EXPECT_EQ(send(verified, "x", 1), -1) << "still there, nine minutes and 59 s after its last block";
    at(30 + 600);
    sweep();
    EXPECT_EQ(send(verified, package.substr(4096, 2048), 3), 3) << "ten minutes after its last accepted block";
    EXPECT_FALSE(File(phase_dir("transferring", verified)).exists());
}

// A session that gives up its place takes its files along (package, routed
// images, installation log, progress), or packages that nobody closes
// would fill the disk. The session whose installation the state machine
// holds keeps them for its commit or Close. An operation in flight holds
// the removal back until it ends, without holding back the Start that
// found the session due, and a TransferExit that was waiting for it then
// moves nothing.
TEST_F(Ucm_service_manager, ASessionThatGivesUpItsPlaceTakesItsFilesAlong)
{
    constexpr std::chrono::seconds bound{5};
    std::string package;
    ASSERT_NO_THROW(package = signed_package());
    const auto at = [&](int seconds) { seconds_passed = seconds; };
    const auto routed = [&](std::uint32_t id) { return dir.file("images/" + std::to_string(id) + "/root.img"); };
    const auto log_file = [&](std::uint32_t id) {
        return (configuration->get_log_path() / std::to_string(id)).to_string();
    };
    const auto hold_files = [&](std::uint32_t id) {
        File(dir.file("images/" + std::to_string(id))).create_directories();
        write_file(routed(id), "routed");
        File(configuration->get_log_path().to_string()).create_directories();
        write_file(log_file(id), "log");
        manager->reset_progress(id);
    };
    const auto kept = [&](std::uint32_t id) {
        return std::vector<bool>{phase_of(id) != Phase::none, File(routed(id)).exists(), File(log_file(id)).exists(),
                                 manager->get_progress(id) != 255};
    };
    const std::vector<bool> all(4, true);
    const std::vector<bool> none(4, false);

    const std::uint32_t left = arrived_session(package);
    hold_files(left);
    const std::uint32_t held = arrived_session(package);
    ASSERT_EQ(manager->preprocess_update(held), Result_code::success);
    ASSERT_EQ(manager->install_update(held), Result_code::success);
    hold_files(held);
    at(599);
    manager->start_session({});
    EXPECT_EQ(kept(left), all);
    at(600);
    manager->start_session({});
    EXPECT_EQ(kept(left), none) << "its files stayed after its place went";
    EXPECT_EQ(manager->preprocess_update(left), Result_code::session_not_found_in_persistent_storage);
    EXPECT_EQ(kept(held), all) << "the installation the machine holds lost its files";
    ucm_test::activate(dir.path(), "b");
    EXPECT_EQ(manager->commit_update(held), Result_code::success);
    EXPECT_EQ(manager->close_session(held), Result_code::success);

    // An install in flight, and a TransferExit waiting behind it.
    const std::uint32_t waiting = arrived_session(package);
    hold_files(waiting);
    const std::uint32_t installing = arrived_session(package);
    const std::uint32_t exiting = manager->start_session({});
    ASSERT_TRUE(send_package(exiting, package));
    ASSERT_EQ(manager->preprocess_update(installing), Result_code::success);
    std::atomic<bool> in_install{false};
    std::atomic<bool> release{false};
    installer->hook = [&](Transaction_type type) {
        if (type == Transaction_type::install) {
            in_install = true;
            nx::testing::eventually([&] { return release.load(); }, bound);
        }
    };
    std::thread install([&] { manager->install_update(installing); });
    std::optional<int> exit_failure;
    std::thread exiter([&] {
        watched_thread = std::this_thread::get_id();
        try {
            manager->transfer_exit(exiting);
            exit_failure = 0;
        } catch (const ara::ucm::service::UCMServiceFailed& error) {
            exit_failure = static_cast<int>(error.error_code_1);
        }
    });
    const auto release_both = [&] {
        release = true;
        install.join();
        exiter.join();
    };
    // The exit has noted its use twice (its start and its package) and
    // waits for the install to end.
    if (!nx::testing::eventually([&] { return in_install.load() && watched_clock_reads.load() >= 2; }, bound)) {
        release_both();
        FAIL() << "the install or the exit never came";
    }
    at(1200);
    auto started = std::async(std::launch::async, [&] { return manager->start_session({}); });
    const bool in_time = started.wait_for(bound) == std::future_status::ready;
    EXPECT_TRUE(in_time) << "Start waited for the install";
    EXPECT_EQ(kept(waiting), all) << "removed under the install";
    release_both();
    EXPECT_NE(started.get(), 0U);
    EXPECT_EQ(kept(waiting), none) << "its files stayed after the install ended";
    EXPECT_EQ(phase_of(installing), Phase::installed) << "the install in flight lost its files";
    EXPECT_EQ(exit_failure, 3) << "the exit of a session that gave up its place";
    EXPECT_EQ(phase_of(exiting), Phase::none);
    EXPECT_FALSE(File(phase_dir("transferred", exiting)).exists());
}

// The status calls of the file layer, holding the thread that first asks
// about one path until the gate opens.
class Held_at_path final : public ara::ucm::os::Syscalls {
public:
    Held_at_path(std::string path, nx::testing::Gate& gate) : m_path(std::move(path)), m_gate(gate) {}
    int stat(const std::string& path, struct ::stat* record) override
    {
        hold(path);
        return m_real.stat(path, record);
    }
    int lstat(const std::string& path, struct ::stat* record) override
    {
        hold(path);
        return m_real.lstat(path, record);
    }
    ssize_t readlink(const std::string& path, char* buffer, std::size_t size) override
    {
        return m_real.readlink(path, buffer, size);
    }

private:
    void hold(const std::string& path)
    {
        if (path == m_path && !m_held.exchange(true)) {
            m_gate.pass();
        }
    }

    const std::string m_path;
    nx::testing::Gate& m_gate;
    std::atomic<bool> m_held{false};
    ara::ucm::os::Linux_syscalls m_real;
};

// A session gives up its place while the operation that ends is letting the
// files of an earlier one go: it finds the operation mutex held and leaves
// its files to that operation, which looks again once it let go of the
// mutex, so they go now and not at some later request.
TEST_F(Ucm_service_manager, ASessionThatGivesUpItsPlaceAsAnOperationEndsTakesItsFilesAlong)
{
    std::string package;
    ASSERT_NO_THROW(package = signed_package());
    const std::uint32_t first = arrived_session(package);
    seconds_passed = 300;
    const std::uint32_t second = arrived_session(package);
    seconds_passed = 590;
    const std::uint32_t installing = arrived_session(package);
    ASSERT_EQ(manager->preprocess_update(installing), Result_code::success);
    std::atomic<bool> in_install{false};
    std::atomic<bool> release{false};
    installer->hook = [&](Transaction_type type) {
        if (type == Transaction_type::install) {
            in_install = true;
            nx::testing::eventually([&] { return release.load(); });
        }
    };
    struct Real_calls_again {
        ~Real_calls_again() { File::set_syscalls(std::make_unique<ara::ucm::os::Linux_syscalls>()); }
    } real_calls_again;
    std::jthread install([&] { manager->install_update(installing); });
    nx::testing::Gate removing;
    ASSERT_TRUE(nx::testing::eventually([&] { return in_install.load(); }));
    seconds_passed = 600;
    EXPECT_NE(manager->start_session({}), 0U);
    EXPECT_NE(phase_of(first), Phase::none) << "removed under the install";
    // The install thread alone asks about the files from here on.
    File::set_syscalls(std::make_unique<Held_at_path>(phase_dir("transferring", first), removing));
    release = true;
    ASSERT_TRUE(removing.wait_held()) << "the install's end never let the first session's files go";
    seconds_passed = 900;
    manager->client_gone(0);
    removing.open();
    install.join();
    EXPECT_EQ(phase_of(first), Phase::none);
    EXPECT_EQ(phase_of(second), Phase::none) << "its files stayed after the install ended";
    EXPECT_FALSE(File(phase_dir("transferred", second)).exists());
    EXPECT_EQ(phase_of(installing), Phase::installed) << "the install in flight lost its files";
}

TEST_F(Ucm_service_manager, ASecondTransferLeavesATransferredPackageAlone)
{
    const auto refusal = [&](std::uint32_t id) {
        try {
            manager->transfer_start(id, 100);
        } catch (const ara::ucm::service::UCMServiceFailed& error) {
            return static_cast<int>(error.error_code_1);
        }
        return 0;
    };
    const std::uint32_t id = transferred_session();
    File(dir.file("images/" + std::to_string(id))).create_directories();
    write_file(dir.file("images/" + std::to_string(id) + "/root.img"), "routed");
    EXPECT_EQ(refusal(id), 1);
    EXPECT_EQ(phase_of(id), Phase::transferred);
    EXPECT_FALSE(File(phase_dir("transferring", id)).exists());
    EXPECT_TRUE(File(dir.file("images/" + std::to_string(id) + "/root.img")).exists());
    ASSERT_EQ(manager->preprocess_update(id), Result_code::success);
    EXPECT_EQ(refusal(id), 1);

    // A transfer that has ended but whose package is not yet moved on.
    const std::uint32_t other = manager->start_session({});
    File(phase_dir("transferring", other)).create_directories();
    EXPECT_EQ(refusal(other), 4);
}

TEST_F(Ucm_service_manager, APrimaryLinkOutsideItsPairNeitherBreaksStartNorClose)
{
    const std::uint32_t id = transferred_session();
    File(dir.file("data/c")).create_directories();
    ucm_test::activate(dir.path(), "c");
    std::uint32_t next = 0;
    EXPECT_NO_THROW(next = manager->start_session({}));
    EXPECT_EQ(next, id + 1);
    Result_code closed = Result_code::success;
    EXPECT_NO_THROW(closed = manager->close_session(id));
    EXPECT_EQ(closed, Result_code::partitions_in_an_inconsistent_state);
    EXPECT_EQ(phase_of(id), Phase::none) << "the session is closed all the same";
}

TEST_F(Ucm_service_manager, AMissingPublicKeyIsSaidAtStart)
{
    nx::testing::Log_capture log;
    start();
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Public key key cannot be read"))
        << ::testing::PrintToString(log.texts());
}

TEST_F(Ucm_service_manager, StartRepairsTheMirrorOnlyWhileNothingIsPending)
{
    const std::uint32_t id = transferred_session();
    ASSERT_EQ(manager->preprocess_update(id), Result_code::success);
    ASSERT_EQ(manager->install_update(id), Result_code::success);
    write_file(dir.file("data/b/installed.img"), "new");
    EXPECT_NE(manager->start_session({}), 0U);
    EXPECT_TRUE(File(dir.file("data/b/installed.img")).exists()) << "Start in Install_waiting repaired the mirror";

    ASSERT_EQ(manager->close_session(id), Result_code::success);
    write_file(dir.file("data/b/stray.img"), "stray");
    EXPECT_NE(manager->start_session({}), 0U);
    EXPECT_FALSE(File(dir.file("data/b/stray.img")).exists()) << "Start in Idle makes the mirror the primary's";
}

TEST_F(Ucm_service_manager, ResumesAfterRestart)
{
    const std::uint32_t id = transferred_session();
    ASSERT_EQ(manager->preprocess_update(id), Result_code::success);
    ASSERT_EQ(manager->install_update(id), Result_code::success);
    // Interrupted work of the first run is gone after the restart.
    File(phase_dir("transferring", 99)).create_directories();

    start();
    EXPECT_EQ(manager->resume(), Result_code::success);
    EXPECT_EQ(statuses, (std::vector<int>{2}));
    EXPECT_FALSE(File(dir.file("db/transferring")).exists());
    EXPECT_EQ(phase_of(id), Phase::installed);
    EXPECT_EQ(manager->start_session({}), id + 1) << "the counter survives the restart";

    ucm_test::activate(dir.path(), "b");
    ASSERT_EQ(manager->commit_update(id), Result_code::success);
    start();
    EXPECT_EQ(manager->resume(), Result_code::success);
    EXPECT_EQ(statuses, (std::vector<int>{2, 4}));
    // A committed session closes from the directories alone.
    EXPECT_EQ(manager->close_session(id), Result_code::success);
    EXPECT_EQ(statuses.back(), 0);
}

TEST_F(Ucm_service_manager, SessionIdsContinueFromTheStoredOneAndSkipZero)
{
    configuration->set_session_id(41);
    start();
    EXPECT_EQ(manager->start_session({}), 42U);
    EXPECT_EQ(configuration->get_session_id(), 42U);
    configuration->set_session_id(4294967295U);
    start();
    EXPECT_EQ(manager->start_session({}), 1U);
}

TEST_F(Ucm_service_manager, ConcurrentRequestsNeverShareAnInstallation)
{
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 6; ++i) {
        ids.push_back(transferred_session());
    }
    std::vector<Result_code> first_steps(ids.size());
    std::vector<std::uint32_t> started(8 * 20);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        threads.emplace_back([&, i] {
            first_steps[i] = manager->preprocess_update(ids[i]);
            if (first_steps[i] == Result_code::success) {
                EXPECT_EQ(manager->install_update(ids[i]), Result_code::success);
            }
        });
    }
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 20; ++n) {
                started[t * 20 + n] = manager->start_session({});
                manager->get_progress(ids[n % ids.size()]);
                manager->get_log(ids[n % ids.size()]);
                manager->cancel_update(ids[n % ids.size()]);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::count(first_steps.begin(), first_steps.end(), Result_code::success), 1);
    EXPECT_EQ(std::set<std::uint32_t>(started.begin(), started.end()).size(), started.size());
    // The stored counter is the last id handed out, whatever the order of
    // the threads' writes.
    EXPECT_EQ(ara::ucm::Persistent_data(dir.file("db/ucm_data.json")).get_session_id(),
              *std::max_element(started.begin(), started.end()));
    int installed = 0;
    for (const auto id : ids) {
        installed += phase_of(id) == Phase::installed ? 1 : 0;
    }
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(statuses, (std::vector<int>{1, 2}));
}

TEST(Ucm_state_machine, TransitionsAndStatuses)
{
    ara::ucm::Installer_state_machine machine;
    machine.register_event(ara::ucm::status_event_name);
    try {
        machine.register_event(ara::ucm::status_event_name);
        ADD_FAILURE() << "registered twice";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Event PackageManagerStatusEvent has been already registered.");
    }
    std::vector<int> statuses;
    machine.attach(ara::ucm::status_event_name, std::make_unique<Status_recorder>(statuses));
    EXPECT_THROW(machine.attach(ara::ucm::status_event_name, std::make_unique<Status_recorder>(statuses)),
                 std::runtime_error);
    EXPECT_THROW(machine.notify("other", nullptr), std::runtime_error);

    using E = ara::ucm::Installer_event;
    EXPECT_FALSE(machine.process_event(E::start_commit));
    EXPECT_TRUE(statuses.empty());
    machine.set_transaction({Transaction_type::install, "", false});
    EXPECT_TRUE(machine.process_event(E::start_processing));
    EXPECT_TRUE(statuses.empty()) << "no work, no busy status";
    EXPECT_TRUE(machine.process_event(E::done));
    EXPECT_TRUE(machine.process_event(E::start_rollback));
    EXPECT_TRUE(machine.process_event(E::back_to_waiting));
    EXPECT_TRUE(machine.process_event(E::start_rollback));
    EXPECT_TRUE(machine.process_event(E::done));
    EXPECT_FALSE(machine.process_event(E::done));
    EXPECT_TRUE(machine.process_event(E::finish));
    EXPECT_EQ(statuses, (std::vector<int>{2, 3, 2, 3, 4, 0}));
    EXPECT_EQ(machine.get_state_name(), "Idle");
    EXPECT_NE(machine.detach(ara::ucm::status_event_name, "StateMachineChangeObserver"), nullptr);
    EXPECT_THROW(machine.detach(ara::ucm::status_event_name, "StateMachineChangeObserver"), std::runtime_error);
}

// A status observer that can be held inside its update.
class Held_observer final : public ara::ucm::Observer {
public:
    Held_observer(std::atomic<int>& entered_status, std::atomic<bool>& released_flag)
        : Observer("StateMachineChangeObserver"), entered(entered_status), released(released_flag)
    {}
    void update(const std::shared_ptr<ara::ucm::Event_data>& data) override
    {
        entered = static_cast<const ara::ucm::State_changed_event_data&>(*data).status;
        nx::testing::eventually([this] { return released.load(); });
    }

private:
    std::atomic<int>& entered;
    std::atomic<bool>& released;
};

// A transition runs the installer and the observers under the machine's
// lock. A state query meanwhile answers the state being entered without
// waiting for the transaction; a detach waits for the update in flight
// (its observer may be destroyed right after), and no status reaches an
// observer once it has been detached.
TEST(Ucm_state_machine, ATransitionInFlightMeetsAQueryAndADetach)
{
    constexpr std::chrono::seconds bound{5};
    using E = ara::ucm::Installer_event;
    const Temp_dir dir{"ucm_machine_test_"};
    ucm_test::lay_out(dir.path(), dir.file("ara_UCM.json"));
    auto installer = std::make_shared<ucm_test::Fake_installer>(
        std::make_shared<Installer_configuration>(dir.file("ara_UCM.json"), "key", "/"));
    std::atomic<bool> in_transaction{false};
    std::atomic<bool> transaction_released{false};
    installer->hook = [&](Transaction_type) {
        in_transaction = true;
        nx::testing::eventually([&] { return transaction_released.load(); }, bound);
    };
    ara::ucm::Installer_state_machine machine;
    machine.register_event(ara::ucm::status_event_name);
    machine.set_installer(installer);
    std::atomic<int> entered{-1};
    std::atomic<bool> update_released{true};
    machine.attach(ara::ucm::status_event_name, std::make_unique<Held_observer>(entered, update_released));

    machine.set_transaction({Transaction_type::install, "x", true});
    std::thread transition([&] { machine.process_event(E::start_processing); });
    const bool reached = nx::testing::eventually([&] { return in_transaction.load(); }, bound);
    auto state = std::async(std::launch::async, [&] { return machine.get_state_name(); });
    const bool answered = state.wait_for(bound) == std::future_status::ready;
    transaction_released = true;
    transition.join();
    ASSERT_TRUE(reached);
    EXPECT_TRUE(answered) << "the state query waited for the transaction";
    EXPECT_EQ(state.get(), "Processing_update");

    update_released = false;
    std::thread notifying([&] { machine.process_event(E::done); });
    const bool updating = nx::testing::eventually([&] { return entered.load() == 2; }, bound);
    auto detached = std::async(std::launch::async,
                               [&] { return machine.detach(ara::ucm::status_event_name, "StateMachineChangeObserver"); });
    const bool returned_during_update = detached.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready;
    update_released = true;
    notifying.join();
    ASSERT_TRUE(updating);
    EXPECT_FALSE(returned_during_update) << "the observer went while its update ran";
    EXPECT_NE(detached.get(), nullptr);
    entered = -1;
    machine.set_transaction({Transaction_type::rollback, "x", false});
    EXPECT_TRUE(machine.process_event(E::start_rollback));
    EXPECT_EQ(entered.load(), -1) << "a detached observer was notified";
}

} // namespace
