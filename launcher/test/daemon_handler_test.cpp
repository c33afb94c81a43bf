// The notify socket and the process factory with the real system calls.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>
#include <filesystem>
#include <thread>

#include "daemon_handler.h"
#include "strategy_com.h"
#include "strategy_dlt.h"
#include "strategy_phm_udpnm.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"
#include "nx/testing/wait.h"
#include "oz/plk/partition/hosts.h"
#include "private_root.h"
#include "process_factory.h"
#include "system_call_api.h"

namespace {

using namespace std::chrono_literals;
using oz::plk::launcher::Daemon_handler;
using oz::plk::launcher::Process_factory;
using oz::plk::launcher::System_call_api;

void send_datagram(const std::string& path, const std::string& text)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::close(fd);
}

class Procstarter_daemon_handler : public ::testing::Test {
protected:
    System_call_api system_call;
    nx::testing::Temp_dir dir{"notify_"};
    std::string path = dir.file("sub/notify");
};

TEST_F(Procstarter_daemon_handler, BlankPathIsRefusedAndNothingIsRemoved)
{
    for (const std::string blank : {"", " ", "\t"}) {
        Daemon_handler handler(blank, &system_call);
        EXPECT_FALSE(handler.init_socket_for_notify());
        EXPECT_FALSE(handler.get_ready_child(1));
    }
}

TEST_F(Procstarter_daemon_handler, SocketIsPrivateAndGoesWithTheHandler)
{
    {
        Daemon_handler handler(path, &system_call);
        ASSERT_TRUE(handler.init_socket_for_notify());
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The socket address holds 107 bytes of the path; the handler binds and
// later removes exactly that file.
TEST_F(Procstarter_daemon_handler, ALongerPathIsCutToTheSocketAddress)
{
    const std::string longer = dir.path() + "/" + std::string(130 - dir.path().size(), 'n');
    const std::string bound = longer.substr(0, 107);
    {
        Daemon_handler handler(longer, &system_call);
        ASSERT_TRUE(handler.init_socket_for_notify());
        struct stat status {};
        ASSERT_EQ(::stat(bound.c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        send_datagram(bound, "READY=1");
        handler.add_sender(::getpid());
        EXPECT_TRUE(handler.get_ready_child(2));
    }
    EXPECT_FALSE(std::filesystem::exists(bound));
}

TEST_F(Procstarter_daemon_handler, SilenceTimesOutAfterHalfTheTimeoutInSeconds)
{
    Daemon_handler handler(path, &system_call);
    ASSERT_TRUE(handler.init_socket_for_notify());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(handler.get_ready_child(3));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 3s);
}

TEST_F(Procstarter_daemon_handler, ReadyAmongOtherLinesFromAnAcceptedSenderEndsTheWaitAtOnce)
{
    Daemon_handler handler(path, &system_call);
    ASSERT_TRUE(handler.init_socket_for_notify());
    handler.add_sender(::getpid());
    std::chrono::steady_clock::time_point sent;
    std::thread sender([&] {
        send_datagram(path, "STATUS=starting");
        std::this_thread::sleep_for(300ms);
        sent = std::chrono::steady_clock::now();
        send_datagram(path, "STATUS=serving\nREADY=1\n");
    });
    EXPECT_TRUE(handler.get_ready_child(6));
    const auto noticed = std::chrono::steady_clock::now();
    sender.join();
    EXPECT_LT(noticed - sent, 200ms);
}

// A socket that never runs dry (a sender that keeps talking without READY=1)
// does not hold the wait past its time-out. The datagrams stop after 4 s, so
// a wait that overruns still ends.
TEST_F(Procstarter_daemon_handler, EndlessOtherMessagesDoNotHoldTheWaitPastItsTimeout)
{
    struct Chatty final : System_call_api {
        std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + 4s;
        ssize_t recvmsg(int fd, msghdr* message, int flags) override
        {
            if (std::chrono::steady_clock::now() >= until) {
                return System_call_api::recvmsg(fd, message, flags);
            }
            std::this_thread::sleep_for(5ms);
            static constexpr char text[] = "STATUS=busy";
            std::memcpy(message->msg_iov[0].iov_base, text, sizeof(text));
            message->msg_controllen = 0;
            return static_cast<ssize_t>(sizeof(text));
        }
    } chatty;
    Daemon_handler handler(path, &chatty);
    ASSERT_TRUE(handler.init_socket_for_notify());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(handler.get_ready_child(2));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
}

// Processes not started here are named once each, the first 16 of them, and
// then once for all further ones, however often they send.
TEST_F(Procstarter_daemon_handler, StrangersAreNamedOnceEachNotOncePerMessage)
{
    struct Strangers final : System_call_api {
        int sent = 0;
        ssize_t recvmsg(int fd, msghdr* message, int flags) override
        {
            if (sent == 40 * 5) {
                return System_call_api::recvmsg(fd, message, flags);
            }
            static constexpr char text[] = "READY=1";
            std::memcpy(message->msg_iov[0].iov_base, text, sizeof(text));
            cmsghdr* header = CMSG_FIRSTHDR(message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_CREDENTIALS;
            header->cmsg_len = CMSG_LEN(sizeof(ucred));
            const ucred credentials{static_cast<pid_t>(100000 + sent++ % 40), 0, 0};
            std::memcpy(CMSG_DATA(header), &credentials, sizeof(credentials));
            message->msg_controllen = CMSG_SPACE(sizeof(ucred));
            return static_cast<ssize_t>(sizeof(text));
        }
        // Another datagram is always there until all are sent.
        int poll(pollfd* fds, nfds_t count, int timeout_ms) override
        {
            return sent == 40 * 5 ? System_call_api::poll(fds, count, timeout_ms) : 1;
        }
    } strangers;
    Daemon_handler handler(path, &strangers);
    ASSERT_TRUE(handler.init_socket_for_notify());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(handler.get_ready_child(1));
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(strangers.sent, 200);
    EXPECT_EQ(nx::testing::occurrences(written, ", not started here\n"), 17U) << written;
    EXPECT_EQ(nx::testing::occurrences(written, "from process 100000, not started here\n"), 1U) << written;
    EXPECT_EQ(nx::testing::occurrences(written, "from process 100015, not started here\n"), 1U) << written;
    EXPECT_EQ(nx::testing::occurrences(written, "from process 100016,"), 0U) << written;
    EXPECT_EQ(nx::testing::occurrences(written, "from further processes, not started here\n"), 1U) << written;
}

// The watchdog probe writes through the wrapper it opened the device with;
// a raw write would reach whatever descriptor of the process has the fake
// number.
TEST(Procstarter_wrapper, TheWatchdogProbeWritesThroughTheWrapper)
{
    struct Fake_device final : System_call_api {
        std::vector<std::string> calls;
        int open(const char* path, int) override
        {
            calls.push_back(std::string("open ") + path);
            return 1000;
        }
        ssize_t write(int fd, const void* data, std::size_t size) override
        {
            calls.push_back("write " + std::to_string(fd) + " " + std::string(static_cast<const char*>(data), size));
            return static_cast<ssize_t>(size);
        }
        int close(int fd) override
        {
            calls.push_back("close " + std::to_string(fd));
            return 0;
        }
    } device;
    oz::plk::launcher::Launcher_strategy_PHM strategy(oz::plk::launcher::Partition::adaptive);
    EXPECT_EQ(strategy.get_daemon_handler(), nullptr);
    ASSERT_TRUE(strategy.prepare(&device));
    // The entry's handler, made by prepare; it binds nothing before start.
    EXPECT_NE(strategy.get_daemon_handler(), nullptr);
    EXPECT_EQ(device.calls, (std::vector<std::string>{"open /dev/watchdog", "write 1000 V", "close 1000"}));
}

// The wrapper's own write passes the bytes on to the descriptor.
TEST(Procstarter_wrapper, WriteReachesTheDescriptor)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    System_call_api system_call;
    EXPECT_EQ(system_call.write(ends[1], "1 \n", 3), 3);
    char read_back[4] = {};
    EXPECT_EQ(::read(ends[0], read_back, sizeof read_back), 3);
    EXPECT_STREQ(read_back, "1 \n");
    ::close(ends[0]);
    ::close(ends[1]);
}

// The registry daemon's strategy hands out the handler of its entry once
// prepare made it, also when its socket could not be made; before that,
// none.
TEST(Procstarter_wrapper, TheRegistryStrategysHandlerIsItsEntrys)
{
    struct No_sockets final : System_call_api {
        int socket(int, int, int) override { return -1; }
    } no_sockets;
    oz::plk::launcher::Launcher_strategy_svcbrokerd strategy(oz::plk::launcher::Partition::adaptive);
    EXPECT_EQ(strategy.get_daemon_handler(), nullptr);
    EXPECT_FALSE(strategy.prepare(&no_sockets));
    EXPECT_NE(strategy.get_daemon_handler(), nullptr);
    // The bridge waits for no report: its entry has no handler.
    oz::plk::launcher::Launcher_strategy_COM_simple bridge(oz::plk::launcher::Partition::housekeeping);
    EXPECT_FALSE(bridge.prepare(&no_sockets)); // not this strategy's partition
    EXPECT_EQ(bridge.get_daemon_handler(), nullptr);
}

// In a private root (below): the log and network management strategies hand
// out the handler of their first entry, bound by prepare on the strategy's
// fixed notify path, which takes "READY=1" from an accepted sender and goes
// with the strategy; the bridges of the housekeeping partition report no
// readiness, so theirs is none.
TEST(Procstarter_wrapper, DISABLED_StrategyHandlersInThePrivateRoot)
{
    // Never on the machine's own folders.
    ASSERT_TRUE(std::filesystem::exists("/run/.private_root")) << "runs only inside the private root";
    System_call_api system_call;
    oz::plk::launcher::Launcher_strategy_COM_complex bridges;
    EXPECT_EQ(bridges.get_daemon_handler(), nullptr);
    ASSERT_TRUE(bridges.prepare(&system_call));
    EXPECT_EQ(bridges.get_daemon_handler(), nullptr);

    struct Row {
        std::unique_ptr<oz::plk::launcher::Launcher_strategy_interface> strategy;
        std::string notify_path;
    };
    Row rows[] = {
        {std::make_unique<oz::plk::launcher::Launcher_strategy_DLT>(oz::plk::launcher::Partition::adaptive),
         "/var/run/adaptive/ara_DLT/dlt_launch_daemon"},
        {std::make_unique<oz::plk::launcher::Launcher_strategy_UDPNM>(oz::plk::launcher::Partition::adaptive),
         "/var/run/adaptive/ara_UdpNm/udpnm-daemon-1-container"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.notify_path);
        EXPECT_EQ(row.strategy->get_daemon_handler(), nullptr);
        ASSERT_TRUE(row.strategy->prepare(&system_call));
        auto* handler = row.strategy->get_daemon_handler();
        ASSERT_NE(handler, nullptr);
        EXPECT_TRUE(std::filesystem::is_socket(row.notify_path));
        handler->add_sender(::getpid());
        send_datagram(row.notify_path, "READY=1\n");
        EXPECT_TRUE(handler->get_ready_child(6));
        row.strategy.reset();
        EXPECT_FALSE(std::filesystem::exists(row.notify_path));
    }
}

TEST(Procstarter_wrapper, StrategyHandlersAreTheFirstEntrysOnTheirFixedNotifyPaths)
{
    if (!oz::plk::launcher::testing::Private_root::available()) {
        NX_SKIP_MISSING("root and mount namespaces");
    }
    oz::plk::launcher::testing::Private_root root(oz::plk::partition::adaptive_host);
    root.write("/etc/dlt_ara_adaptive_vm.conf", "");
    root.write("/data/target/etc/adaptive/ara_UdpNm/yrd_udpnm_telm1_sys01.json", "{}");
    root.write("/data/target/etc/adaptive/ara_COM/comManifests_HK/VLAN_INFOTAINMENT/a.json", "{}");
    auto run = root.start_test_case("Procstarter_wrapper.DISABLED_StrategyHandlersInThePrivateRoot");
    ASSERT_TRUE(run->wait_for_exit(60s));
    EXPECT_TRUE(run->exited_with(0)) << run->output() << run->errors();
    EXPECT_NE(run->output().find("[  PASSED  ] 1 test"), std::string::npos) << run->output();
}

TEST(Procstarter_process_factory, RunsTheProgramReapsItAndSignalsNoReapedPid)
{
    System_call_api system_call;
    // The waiter reports how the child ended: its exit code, or the status
    // of a child a signal ended.
    for (const auto& [script, report] : {std::pair{"exit 3", " terminated. Exit code: 3\n"},
                                         std::pair{"kill -9 $$", " terminated. Status: 9\n"}}) {
        SCOPED_TRACE(script);
        testing::internal::CaptureStderr();
        pid_t pid = -1;
        {
            Process_factory factory(&system_call);
            std::vector<std::string> arguments{"/bin/sh", "-c", script};
            pid = factory.create_process("/bin/sh", arguments, {});
            ASSERT_GT(pid, 0);
            EXPECT_TRUE(factory.wait_for_exit(10s));
            EXPECT_FALSE(factory.is_running());
            EXPECT_FALSE(factory.signal(SIGTERM));
        } // joins the waiter, which has written its report
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_NE(written.find("Launcher Process_factory: child process " + std::to_string(pid) + report),
                  std::string::npos)
            << written;
    }
}

TEST(Procstarter_process_factory, EmptyArgumentListRunsThePathAsArgumentZero)
{
    System_call_api system_call;
    nx::testing::Temp_dir dir("factory_");
    const std::string script = dir.write("show", "#!/bin/sh\necho \"$0 $#\" > \"${0%/*}/out\"\n");
    ::chmod(script.c_str(), 0755);
    Process_factory factory(&system_call);
    std::vector<std::string> arguments;
    ASSERT_GT(factory.create_process(script, arguments, {}), 0);
    ASSERT_TRUE(factory.wait_for_exit(10s));
    EXPECT_EQ(nx::testing::read_file(dir.file("out")), script + " 0\n");
}

// The handler's signals go to the factory's child; without a system-call
// interface it signals nothing.
TEST(Procstarter_daemon_signals, TerminationAndKillReachTheChildOnlyWithAnInterface)
{
    System_call_api system_call;
    nx::testing::Temp_dir dir("signals_");
    Daemon_handler handler(dir.file("notify"), nullptr);
    Process_factory factory(&system_call);
    // The factory's destructor waits for the child: a failed check must not leave it running.
    struct Kill_on_exit {
        Process_factory& factory;
        ~Kill_on_exit() { factory.signal(SIGKILL); }
    } kill_on_exit{factory};
    const std::string armed = dir.file("armed");
    std::vector<std::string> arguments{"/bin/sh", "-c", "trap '' TERM; : > \"$0\"; while :; do sleep 0.05; done", armed};
    ASSERT_GT(factory.create_process("/bin/sh", arguments, {}), 0);
    ASSERT_TRUE(nx::testing::eventually([&] { return nx::testing::exists(armed); }));

    testing::internal::CaptureStderr();
    EXPECT_FALSE(handler.send_termination(factory));
    handler.send_kill(factory);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Daemon_handler]: system_call is nullptr\n[Daemon_handler]: system_call is nullptr\n");
    EXPECT_TRUE(factory.is_running());

    handler.set_system_call(&system_call);
    EXPECT_TRUE(handler.send_termination(factory)); // delivered, and ignored
    EXPECT_FALSE(factory.wait_for_exit(200ms));
    handler.send_kill(factory);
    ASSERT_TRUE(factory.wait_for_exit(10s));
    // A reaped child is not signalled again.
    EXPECT_FALSE(handler.send_termination(factory));
}

} // namespace
