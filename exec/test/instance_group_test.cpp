// Parts of the execution manager without a running manager: one process's
// record (warning bits, how a finished command changes it), a function
// group's state change and its completion, the commands the manager runs
// and the self-pipe records of its signal handler.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "application_instance.h"
#include "ara/exec/exec_error.h"
#include "em_logger.h"
#include "execmand_rig.h"
#include "function_group.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "self_pipe_listener.h"
#include "state_manager.h"

namespace ara::exec {
namespace {

using ara::log::LogLevel;

// The real calls except killpg, which answers as told and is recorded.
class Group_io final : public io::Io_wrapper {
public:
    explicit Group_io(bool group_alive, std::vector<std::pair<pid_t, int>>& calls)
        : m_alive(group_alive), m_calls(calls)
    {}
    int killpg(pid_t group, int signal) override
    {
        m_calls.emplace_back(group, signal);
        return m_alive && signal == 0 ? 0 : -1;
    }

private:
    bool m_alive;
    std::vector<std::pair<pid_t, int>>& m_calls;
};

// The real calls, but no descriptor for a process's end (none left): the
// wait for a command then looks for its end every 10 ms.
class No_pidfd_io final : public io::Io_wrapper {
public:
    explicit No_pidfd_io(int& refused) : m_refused(refused) {}
    int pidfd_open(pid_t, unsigned int) override
    {
        ++m_refused;
        return -1;
    }

private:
    int& m_refused;
};

class Model_test : public ::testing::Test {
protected:
    Model_test()
    {
        install_logger(create_logger(6, "EXEC", "EM", "State management daemon"));
        ::sigaction(SIGCHLD, nullptr, &m_sigchld);
    }
    // A State_manager leaves SIGCHLD ignored when it goes, as execmand
    // does at its end; the next test's children must stay waitable.
    ~Model_test() override
    {
        ::sigaction(SIGCHLD, &m_sigchld, nullptr);
        install_logger(nullptr);
    }

    std::unique_ptr<Application_instance> instance(const std::string& path, const std::string& name = "app",
                                                   bool group_alive = false)
    {
        return std::make_unique<Application_instance>(path, name, std::make_unique<Group_io>(group_alive, killpg));
    }

    nx::testing::Log_capture log{nx::testing::Log_capture::Capture_only{}};
    std::vector<std::pair<pid_t, int>> killpg;
    struct sigaction m_sigchld {};
};

constexpr int exited(int code) { return code << 8; }

TEST_F(Model_test, WarningBitsAreSetOnceAndClearedByIdle)
{
    auto app = instance("/bin/app");
    EXPECT_TRUE(app->set_warning_bit(warning_bit::abnormal_end));
    app->changed = false;
    EXPECT_FALSE(app->set_warning_bit(warning_bit::abnormal_end));
    EXPECT_FALSE(app->changed);
    EXPECT_EQ(log.count("Setting warning bit 4 to process app"), 1u);
    app->set_process_state(Process_state::idle);
    EXPECT_EQ(app->warning_bits, 0u);
    EXPECT_TRUE(app->changed);
}

TEST_F(Model_test, AFinishedCommandChangesItsInstanceByHowItEnded)
{
    struct Row {
        const char* what;
        std::string path;
        Process_state before;
        int status;
        Process_state after;
        std::uint32_t bits;
        const char* line;
    };
    const std::vector<Row> rows = {
        {"start of an instance without program, exit 0", "", Process_state::starting, exited(0), Process_state::starting,
         0, "Process 77 exited with status 0"},
        {"stop command, exit 1", "", Process_state::terminating, exited(1), Process_state::terminated,
         warning_bit::abnormal_end, "Process 77 exited with status 1"},
        {"ended by SIGTERM", "/bin/app", Process_state::terminating, SIGTERM, Process_state::terminated, 0,
         "Process 77 terminated by signal 15"},
        {"ended by SIGKILL", "/bin/app", Process_state::starting, SIGKILL, Process_state::terminated,
         warning_bit::abnormal_end, "Process 77 terminated by signal 9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        auto app = instance(row.path);
        app->set_process_state(row.before);
        EXPECT_FALSE(app->handle_command_terminated(77, row.status)) << "no command yet";
        app->set_command_pid(77);
        EXPECT_FALSE(app->handle_command_terminated(78, row.status));
        EXPECT_TRUE(app->handle_command_terminated(77, row.status));
        EXPECT_EQ(app->command_pid, 0);
        EXPECT_EQ(app->process_state, row.after);
        EXPECT_EQ(app->warning_bits, row.bits);
        EXPECT_TRUE(log.contains(LogLevel::kDebug, row.line));
    }
}

// A command whose process group outlives it: the rest of the group is killed.
TEST_F(Model_test, ALeftoverProcessGroupIsKilled)
{
    auto app = instance("/bin/app", "app", true);
    app->set_process_state(Process_state::starting);
    app->set_command_pid(91);
    EXPECT_TRUE(app->handle_command_terminated(91, exited(0)));
    EXPECT_EQ(killpg, (std::vector<std::pair<pid_t, int>>{{91, 0}, {91, SIGKILL}}));
    EXPECT_TRUE(log.contains(LogLevel::kWarn, "Process app pg=91 has alive children - killing"));
}

// The manager's calls with commands that never run: fork hands out the
// given process ids, and waitpid reports the given ends, then nothing.
class Scripted_commands_io final : public io::Io_wrapper {
public:
    pid_t fork() override
    {
        const pid_t pid = forks.empty() ? 999999 : forks.front();
        if (!forks.empty()) {
            forks.erase(forks.begin());
        }
        return pid;
    }
    pid_t waitpid(pid_t, int* status, int) override
    {
        if (ends.empty()) {
            return 0;
        }
        const auto [pid, end] = ends.front();
        ends.erase(ends.begin());
        *status = end;
        return pid;
    }

    std::vector<pid_t> forks;
    std::vector<std::pair<pid_t, int>> ends;
};

// A stop that comes while the start command still runs takes that command
// over: the stop's command is the instance's, and the start command's end,
// in either order of the two, is still collected as the instance's (no
// orphan) and its process group checked, without changing what the stop
// decides (a start that the stop cancelled fails, as expected).
TEST_F(Model_test, AStopThatMeetsItsStartCommandTakesItOver)
{
    struct Row {
        const char* what;
        std::vector<std::pair<pid_t, int>> ends;
        std::vector<std::pair<pid_t, int>> group_calls;
    };
    const std::vector<Row> rows = {
        {"the start command ends first, cancelled", {{77, exited(1)}, {78, exited(0)}},
         {{77, 0}, {77, SIGKILL}, {78, 0}, {78, SIGKILL}}},
        {"the stop command ends first", {{78, exited(0)}, {77, exited(1)}},
         {{78, 0}, {78, SIGKILL}, {77, 0}, {77, SIGKILL}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        log.clear();
        killpg.clear();
        auto owned_io = std::make_unique<Scripted_commands_io>();
        auto& io = *owned_io;
        io.forks = {77, 78};
        State_manager manager(std::move(owned_io));
        // Something of each command's group lives on: it is killed.
        manager.get_application_instances().push_back(instance("", "app", true));
        auto& app = *manager.get_application_instances().back();
        manager.start_application(app);
        manager.stop_application(app);
        EXPECT_EQ(app.command_pid, 78);
        EXPECT_EQ(app.process_state, Process_state::terminating);
        io.ends = row.ends;
        EXPECT_EQ(manager.reap_children(), 2U);
        EXPECT_EQ(app.process_state, Process_state::terminated);
        EXPECT_EQ(app.command_pid, 0);
        EXPECT_EQ(app.warning_bits, 0U);
        EXPECT_EQ(log.count("ORPHAN PID "), 0U) << ::testing::PrintToString(log.texts());
        EXPECT_EQ(killpg, row.group_calls);
        EXPECT_TRUE(log.contains(LogLevel::kDebug, "Process 77 (a replaced command of app) exited with status 1"));
    }
}

TEST_F(Model_test, AGroupChangeIsCompleteWhenItsInstancesReachedTheirStates)
{
    Function_group group("FG");
    EXPECT_THROW(group.get_current_state(), Execution_manager_config_error);
    for (const char* name : {"Off", "On", "On"}) {
        group.add_state(std::make_unique<Function_group_state>(name, &group));
    }
    auto first = instance("/bin/first", "first");
    auto other = instance("/bin/other", "other");
    group.states[0]->add_application_instance(other.get());
    group.states[2]->add_application_instance(first.get());

    // The first of two equal names is found, the last is made current.
    EXPECT_EQ(group.find_state("On"), group.states[1].get());
    first->set_process_state(Process_state::terminated);
    other->set_process_state(Process_state::terminated);
    group.set_current_state("On");
    EXPECT_EQ(group.get_current_state(), group.states[2].get());
    EXPECT_EQ(group.phase, Function_group_state_transition::in_progress);
    EXPECT_TRUE(group.changed);
    EXPECT_EQ(first->process_state, Process_state::idle);
    EXPECT_TRUE(log.contains(LogLevel::kInfo, "Setting FG state FG/On"));
    EXPECT_TRUE(log.contains(LogLevel::kInfo, "Setting Process state of first to idle"));
    EXPECT_EQ(other->process_state, Process_state::terminated) << "other states are not touched";

    EXPECT_FALSE(group.is_transition_complete()) << "the other state's instance is not idle yet";
    other->set_process_state(Process_state::idle);
    EXPECT_FALSE(group.is_transition_complete()) << "the current state's instance is idle";
    first->set_process_state(Process_state::starting);
    EXPECT_FALSE(group.is_transition_complete());
    first->set_process_state(Process_state::running);
    EXPECT_TRUE(group.is_transition_complete());

    // The same state again starts the change over.
    group.phase = Function_group_state_transition::complete;
    group.changed = false;
    group.set_current_state("On");
    EXPECT_EQ(group.phase, Function_group_state_transition::in_progress);
    EXPECT_TRUE(group.changed);

    try {
        group.set_current_state("Missing");
        ADD_FAILURE() << "an unknown state was set";
    } catch (const Execution_manager_config_error& error) {
        EXPECT_STREQ(error.what(), "Function_group::set_current_state() failed, fg=FG, requested state \"Missing\" not found");
    }

    // No instances in the current state, the others idle: complete at once.
    Function_group empty("Empty");
    empty.add_state(std::make_unique<Function_group_state>("Off", &empty));
    empty.add_state(std::make_unique<Function_group_state>("On", &empty));
    auto idle = instance("/bin/idle", "idle");
    empty.states[0]->add_application_instance(idle.get());
    empty.set_current_state("On");
    EXPECT_TRUE(empty.is_transition_complete());
}

// The commands the manager runs: how their end is read (through a
// descriptor of the process, or without one), and what it refuses.
TEST_F(Model_test, CommandsAndTheirExitValues)
{
    State_manager manager;
    int refused = 0;
    State_manager without_descriptors(std::make_unique<No_pidfd_io>(refused));
    try {
        manager.execute_command({});
        ADD_FAILURE() << "an empty command ran";
    } catch (const Execution_manager_internal_error& error) {
        EXPECT_STREQ(error.what(), "Empty command_vector.");
    }
    struct Row {
        std::vector<std::string> command;
        int result;
    };
    const std::vector<Row> rows = {
        {{"/bin/true"}, 0},
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"/bin/sh", "-c", "kill -9 $$"}, 128 + 9},
        {{"/nonexistent/program"}, 1},
    };
    for (State_manager* waiting : {&manager, &without_descriptors}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.command.front());
            const pid_t pid = waiting->execute_command(row.command);
            ASSERT_GT(pid, 0);
            int status = 0;
            EXPECT_EQ(waiting->wait_for_pid(pid, status), row.result);
        }
    }
    EXPECT_EQ(refused, static_cast<int>(rows.size()));

    // Stopping is systemctl's business in this build.
    auto app = instance("/bin/app");
    try {
        manager.kill_application(*app);
        ADD_FAILURE() << "kill_application returned";
    } catch (const Execution_manager_internal_error& error) {
        EXPECT_STREQ(error.what(), "State_manager::kill_application unused in EM_TYPE_SYSTEMD");
    }
}

// What the manager tells of itself before its loop runs: the option, the
// groups of the machine manifest, no instances without application
// manifests, and no self-pipe before the signal handling is set up.
TEST_F(Model_test, TheManagerAnswersItsLookUps)
{
    nx::testing::Temp_dir dir("exec_model_");
    const auto machine = dir.write("machine-manifest.json", test::machine_manifest(test::Machine{}));
    State_manager manager;
    EXPECT_FALSE(manager.is_waiting_for_recovery_client());
    const char* const argv[] = {"execmand", "--wait-recovery-client"};
    manager.parse_arguments(2, argv);
    EXPECT_TRUE(manager.is_waiting_for_recovery_client());
    manager.read_machine_manifest(machine);
    ASSERT_EQ(manager.get_function_groups().size(), 1U);
    EXPECT_EQ(manager.get_function_groups().front().get(), manager.find_function_group("MachineState"));
    EXPECT_TRUE(manager.get_application_instances().empty());
    EXPECT_EQ(manager.get_self_pipe_fds(), std::make_pair(-1, -1));
}

// The real calls except one of the self-pipe's set-up, which fails with
// `error`; the pipe's two descriptors are noted as they are made.
class Failing_setup_io final : public io::Io_wrapper {
public:
    enum class Call { pipe, status_flags, descriptor_flags, block, handler };
    Failing_setup_io(Call failing, int error, std::array<int, 2>& made) : m_failing(failing), m_error(error), m_made(made)
    {}
    int pipe(int fds[2]) override
    {
        if (m_failing == Call::pipe) {
            return fail();
        }
        const int result = Io_wrapper::pipe(fds);
        m_made = {fds[0], fds[1]};
        return result;
    }
    int fcntl(int fd, int command, int argument) override
    {
        if ((command == F_SETFL && m_failing == Call::status_flags) ||
            (command == F_SETFD && m_failing == Call::descriptor_flags)) {
            return fail();
        }
        return Io_wrapper::fcntl(fd, command, argument);
    }
    int sigprocmask(int how, const sigset_t* set, sigset_t* old_set) override
    {
        return how == SIG_BLOCK && m_failing == Call::block ? fail() : Io_wrapper::sigprocmask(how, set, old_set);
    }
    int sigaction(int signal, const struct sigaction* action, struct sigaction* old_action) override
    {
        return signal == SIGCHLD && m_failing == Call::handler ? fail()
                                                               : Io_wrapper::sigaction(signal, action, old_action);
    }
    int get_errno() override { return m_failed ? m_error : Io_wrapper::get_errno(); }

private:
    int fail()
    {
        m_failed = true;
        return -1;
    }

    Call m_failing;
    int m_error;
    std::array<int, 2>& m_made;
    bool m_failed = false;
};

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A set-up that fails says which call failed and why, and leaves nothing
// behind: SIGCHLD is not left blocked, the pipe is closed, the manager holds
// no descriptor of it, and
// when the manager goes it closes none of the descriptors that took the
// pipe's numbers meanwhile.
TEST_F(Model_test, AFailedSelfPipeSetUpSaysWhyAndLeavesNoDescriptorBehind)
{
    using Call = Failing_setup_io::Call;
    struct Row {
        Call failing;
        int error;
        const char* text;
    };
    const Row rows[] = {
        {Call::pipe, EMFILE, "pipe() failed."},
        {Call::status_flags, EBADF, "fcntl() failed."},
        {Call::descriptor_flags, EINVAL, "fcntl() failed."},
        {Call::block, EINVAL, "sigprocmask() failed."},
        {Call::handler, EFAULT, "sigaction(SIGCHLD) failed."},
    };
    const auto sigchld_blocked = [] {
        sigset_t mask;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        return sigismember(&mask, SIGCHLD) == 1;
    };
    ASSERT_FALSE(sigchld_blocked());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::array<int, 2> made{-1, -1};
        auto manager = std::make_unique<State_manager>(std::make_unique<Failing_setup_io>(row.failing, row.error, made));
        try {
            manager->setup_sigchld_handler();
            ADD_FAILURE() << "the set-up succeeded";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::error_code(row.error, std::system_category()));
            EXPECT_TRUE(std::string(error.what()).starts_with(row.text)) << error.what();
        }
        EXPECT_EQ(manager->get_self_pipe_fds(), std::make_pair(-1, -1));
        // The signal mask is as it was before, not only once the manager goes.
        EXPECT_FALSE(sigchld_blocked()) << "SIGCHLD stays blocked";
        if (row.failing == Call::pipe) {
            continue;
        }
        for (const int fd : made) {
            ASSERT_FALSE(is_open(fd)) << "the pipe's descriptor " << fd << " stayed open";
        }
        // Others open descriptors, which take the pipe's numbers.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(null, 0);
        for (const int fd : made) {
            ASSERT_TRUE(fd == null || ::dup3(null, fd, O_CLOEXEC) == fd);
        }
        manager.reset();
        for (const int fd : made) {
            EXPECT_TRUE(is_open(fd)) << "the manager closed descriptor " << fd << ", which was no longer its";
            ::close(fd);
        }
        if (null != made[0] && null != made[1]) {
            ::close(null);
        }
    }
}

// The records the signal handler leaves on the self-pipe, read one per call.
TEST_F(Model_test, SelfPipeRecordsAreReadOneAtATime)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    Self_pipe_listener listener;
    listener.attach(fds[0]);
    const auto put = [&](int signal, pid_t pid, int status, std::size_t size = sizeof(siginfo_t)) {
        siginfo_t record{};
        record.si_signo = signal;
        record.si_pid = pid;
        record.si_status = status;
        ASSERT_EQ(::write(fds[1], &record, size), static_cast<ssize_t>(size));
    };
    EXPECT_EQ(listener.handle_input(), 0u) << "nothing there";
    put(SIGCHLD, 42, 3);
    put(SIGCHLD, 43, 0);
    EXPECT_EQ(listener.handle_input(), 128u);
    EXPECT_TRUE(log.contains(LogLevel::kDebug, "Info from self-pipe: PID 42 terminated, si_status=3"));
    EXPECT_EQ(listener.handle_input(), 128u);
    EXPECT_FALSE(listener.stop_requested());
    put(SIGTERM, 1, 0);
    EXPECT_EQ(listener.handle_input(), 128u);
    EXPECT_TRUE(listener.stop_requested());
    EXPECT_TRUE(log.contains(LogLevel::kInfo, "Stopping on signal 15"));
    put(SIGCHLD, 44, 0, 10);
    EXPECT_EQ(listener.handle_input(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::kDebug, "Partial data from self-pipe (10)"));

    log.clear();
    ::close(fds[1]);
    EXPECT_EQ(listener.handle_input(), 0u);
    const auto lines = log.texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("EOF from self-pipe"), std::string::npos);
    EXPECT_NE(lines[1].find("Info from self-pipe: PID 0 terminated, si_status=0"), std::string::npos);
    ::close(fds[0]);

    listener.attach(-1);
    try {
        listener.handle_input();
        ADD_FAILURE() << "a closed descriptor was read";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EBADF);
        EXPECT_NE(std::string(error.what()).find("read(m_pipe_fd) failed."), std::string::npos);
    }
}

} // namespace
} // namespace ara::exec
