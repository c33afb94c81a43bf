// The health manager over a real health socket in a temp folder, with a
// scripted execution manager; the callback server with real clients; the
// watchdog loop over a recording system-call table.

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "ara/exec/messages.h"
#include "ara/exec/transport.h"
#include "ara/phm/ipc/checkpoint_reached_msg.h"
#include "ara/phm/ipc/health_channel_msg.h"
#include "ara/phm/ipc/status_query_msg.h"
#include "ara/phm/phm_logger.h"
#include "callback_server.h"
#include "execution_manager.h"
#include "health_manager.h"
#include "main_loop.h"
#include "nx/testing/child_process.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"
#include "watchdog.h"

namespace ara::phm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string app_manifest(const std::string& id, const std::string& rules = "[]")
{
    return R"({"Application":{"Instance_id":")" + id +
           R"(","Expired_supervision_cycle_tolerance":0,"Health_channels":[{"Channel_id":1,"Modes":[0,1],"Mode_init_value":0}],)"
           R"("Supervision_entities":[{"Supervision_entity_id":1,"Alive_supervisions":[{"Expected_alive_indications":1,)"
           R"("Max_margin":0,"Min_margin":0,"Supervision_cycle":1,"Checkpoint_id":1}]}],"Rules":)" +
           rules + "}}";
}

const std::string restart_on_stopped =
    R"([{"Evaluable_expression":{"Logical_operator":"or","Sub_expressions":[{"Expression_type":"Mode_condition",)"
    R"("Condition_type":"isStopped","Instance_id":"A"}]},)"
    R"("False_action_list":{"Execution":"TRIGGERED-ON-CHANGE","Actions":[]},)"
    R"("True_action_list":{"Execution":"TRIGGERED-ON-CHANGE","Actions":[{"Type":"Application_control","Order":1,"Control_type":"RESTART"}]}}])";

// Answers like the execution manager, after a delay the test chooses.
class Scripted_execution_manager final : public exec::Execution_manager_interface {
public:
    std::mutex mutex;
    std::deque<exec::Process_state_info> events;
    std::vector<std::string> requests;
    std::chrono::milliseconds delay{0};
    // When set, each request waits here until the test opens it.
    std::shared_ptr<nx::testing::Gate> hold;
    bool subscribed = false;
    // The subscription's write fails, as when execmand has just gone.
    bool fail_subscription = false;
    // Counts the subscriptions made, across managers the test creates.
    std::shared_ptr<std::atomic<int>> subscriptions;

    int get_fd() override { return -1; }
    bool is_event_waiting() override
    {
        std::lock_guard lock(mutex);
        return !events.empty();
    }
    bool wait_for_event(int) override { return is_event_waiting(); }
    bool wait_for_event() override { return is_event_waiting(); }
    void request_event() override
    {
        if (fail_subscription) {
            throw std::system_error(EPIPE, std::system_category());
        }
        subscribed = true;
        if (subscriptions) {
            ++*subscriptions;
        }
    }
    void cancel_event_request() override {}
    exec::Process_state_info get_event() override
    {
        std::lock_guard lock(mutex);
        auto event = events.front();
        events.pop_front();
        return event;
    }
    void restart_instance(const std::string& id) override { record("restart " + id); }
    void stop_instance(const std::string& id) override { record("stop " + id); }
    void reset_platform(int timeout) override { record("reset " + std::to_string(timeout)); }

private:
    void record(std::string request)
    {
        std::this_thread::sleep_for(delay);
        if (hold) {
            hold->pass();
        }
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
    }
};

class Health_manager_rig : public ::testing::Test {
protected:
    nx::testing::Temp_dir dir;
    std::string socket_path = dir.file("phm.sock");
    std::atomic<bool> watchdog_reset{false};
    std::vector<int> sockets;
    Message_queue received;
    Message_queue replies;
    std::unique_ptr<Health_manager> manager;
    Scripted_execution_manager* em = nullptr;

    void start(const std::vector<std::pair<std::string, std::string>>& manifests, bool autostart = false)
    {
        std::filesystem::create_directories(dir.file("manifests"));
        for (const auto& [name, text] : manifests) {
            nx::testing::write_file(dir.file("manifests/" + name), text);
        }
        Directory_reader reader(dir.file("manifests"));
        manager = std::make_unique<Health_manager>(
            reader, std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), socket_path, true),
            watchdog_reset, autostart, builder::build_application);
        auto scripted = std::make_unique<Scripted_execution_manager>();
        em = scripted.get();
        manager->set_execution_manager(std::move(scripted));
    }

    void cycle()
    {
        manager->accept_connections(sockets);
        manager->receive_messages(sockets, received);
        manager->handle_messages(received, replies);
        manager->send_replies(replies);
        manager->update_instance_state();
        manager->evaluate_applications();
    }

    std::unique_ptr<ipc::Socket_handler> client()
    {
        return std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), socket_path, false);
    }

    void push_event(const std::string& id, int state, std::uint32_t warnings = 0)
    {
        std::lock_guard lock(em->mutex);
        em->events.push_back({id, state, 1234, warnings});
    }
};

TEST_F(Health_manager_rig, RepliesInOrderOnTheAskingSocket)
{
    start({{"a.json", app_manifest("A")}, {"b.json", app_manifest("B")}, {"empty.json", "{}"}});
    nx::testing::Log_capture log;
    ASSERT_EQ(manager->applications().size(), 2U);
    auto a = client();
    a->send_message(ipc::Health_channel_query_msg("A", 1).serialize().dump());
    // Asked by A about B.
    a->send_message(ipc::Application_global_status_query_msg("A", "B", ApplicationStatus::kOk).serialize().dump());
    a->send_message(ipc::Checkpoint_reached_msg("Nobody", 1, 1).serialize().dump());
    ASSERT_TRUE(nx::testing::eventually([&] {
        cycle();
        return sockets.size() == 1 && received.empty() && log.contains_text("Cannot find application for instance_id");
    }));
    const auto first = nlohmann::json::parse(a->receive(2'000'000));
    const auto second = nlohmann::json::parse(a->receive(2'000'000));
    EXPECT_EQ(first["header"]["message_type"], 2);
    EXPECT_EQ(second["header"]["message_type"], 4);
    EXPECT_EQ(second["header"]["instance_id"], "B");
    EXPECT_TRUE(log.contains_text(
        "Exception caught while handling the message: Cannot find application for instance_id Nobody"));
    EXPECT_EQ(a->receive(100'000), ""); // no reply for the unknown instance
}

int connect_to(const std::string& path);

std::string health_frame(const std::string& text)
{
    const std::uint64_t length = text.size();
    std::string bytes(reinterpret_cast<const char*>(&length), sizeof(length));
    return bytes + text;
}

// Frames of a message, repeated to fill one 64 KiB write.
std::string frame_batch(const std::string& text)
{
    const std::string one = health_frame(text);
    std::string batch;
    while (batch.size() + one.size() <= 65536) {
        batch += one;
    }
    return batch;
}

// A client that writes faster than a cycle reads gets only its share of the
// cycle; the rest waits in its socket buffer, and the queue stays bounded.
TEST_F(Health_manager_rig, OneCycleReadsABoundedShareOfAFloodingClient)
{
    start({{"a.json", app_manifest("A")}});
    const int flooder = connect_to(socket_path);
    const std::string text = ipc::Checkpoint_reached_msg("A", 1, 1).serialize().dump();
    const std::string batch = frame_batch(text);
    std::size_t written = 0;
    for (ssize_t n = 0; n >= 0; written += n > 0 ? static_cast<std::size_t>(n) : 0) {
        n = ::send(flooder, batch.data(), batch.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ASSERT_GT(written, 3 * Health_manager::frames_per_client_per_cycle * health_frame(text).size());
    ASSERT_TRUE(nx::testing::eventually([&] {
        manager->accept_connections(sockets);
        return sockets.size() == 1;
    }));
    manager->receive_messages(sockets, received);
    EXPECT_EQ(received.size(), Health_manager::frames_per_client_per_cycle);
    received.clear();
    manager->receive_messages(sockets, received);
    EXPECT_EQ(received.size(), Health_manager::frames_per_client_per_cycle) << "the rest waits for later cycles";
    ::close(flooder);
}

// Whether healthd has ended this raw client's connection.
bool hung_up(int fd)
{
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// The deadlines, shortened: a silent client, and one whose first frame
// trickles in a byte a cycle, are closed at the opening deadline; a client
// that sent one frame, after the idle time; one that keeps sending stays.
// Then one peer (this process) holds no more than its share.
TEST_F(Health_manager_rig, ClientsPastTheirDeadlinesAreClosedAndAPeerHoldsOnlyItsShare)
{
    start({{"a.json", app_manifest("A")}}, true);
    const Client_limits limits{.per_peer = 8, .opening = 300ms, .idle = 900ms};
    manager->set_client_limits(limits);
    const std::string frame = health_frame(ipc::Checkpoint_reached_msg("A", 1, 1).serialize().dump());
    const auto start_time = Clock::now();
    const int silent = connect_to(socket_path);
    const int trickling = connect_to(socket_path);
    const int idle = connect_to(socket_path);
    const int busy = connect_to(socket_path);
    ASSERT_EQ(::send(idle, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    std::optional<Clock::duration> silent_closed;
    std::optional<Clock::duration> trickling_closed;
    std::optional<Clock::duration> idle_closed;
    std::size_t trickled = 0;
    while ((!silent_closed || !trickling_closed || !idle_closed) && Clock::now() - start_time < 20s) {
        cycle();
        received.clear();
        if (!trickling_closed && trickled < frame.size() &&
            ::send(trickling, frame.data() + trickled, 1, MSG_NOSIGNAL) == 1) {
            ++trickled;
        }
        ASSERT_EQ(::send(busy, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        const auto now = Clock::now() - start_time;
        for (auto [fd, when] : {std::pair{silent, &silent_closed}, std::pair{trickling, &trickling_closed},
                                std::pair{idle, &idle_closed}}) {
            if (!*when && hung_up(fd)) {
                *when = now;
            }
        }
        ASSERT_FALSE(hung_up(busy)) << "a client that keeps sending was closed";
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(silent_closed && trickling_closed && idle_closed) << "not all closed in 20 s";
    EXPECT_GE(*silent_closed, limits.opening);
    EXPECT_GE(*trickling_closed, limits.opening);
    EXPECT_LT(trickled, frame.size()) << "the trickled frame was whole before it was closed";
    EXPECT_GE(*idle_closed, limits.idle);
    for (const int fd : {silent, trickling, idle}) {
        ::close(fd);
    }

    manager->set_client_limits({.per_peer = 2});
    const int second = connect_to(socket_path);
    const int third = connect_to(socket_path);
    ASSERT_TRUE(nx::testing::eventually([&] {
        cycle();
        return hung_up(third);
    })) << "a third place was given to one peer";
    EXPECT_FALSE(hung_up(second));
    EXPECT_FALSE(hung_up(busy));
    for (const int fd : {busy, second, third}) {
        ::close(fd);
    }
}

// A peer holding its share sends a frame on each connection and closes
// them, then connects again before a cycle has read those frames: the
// cycle takes the newcomer in instead of refusing it for clients that have
// gone, and still reads what they sent. Once they are closed the share
// holds as before.
TEST_F(Health_manager_rig, ClientsThatWentWithFramesUnreadLeaveTheirPlacesToANewcomer)
{
    start({{"a.json", app_manifest("A")}}, true);
    manager->set_client_limits({.per_peer = 2});
    const std::string frame = health_frame(ipc::Checkpoint_reached_msg("A", 1, 1).serialize().dump());
    std::vector<int> gone{connect_to(socket_path), connect_to(socket_path)};
    ASSERT_TRUE(nx::testing::eventually([&] {
        manager->accept_connections(sockets);
        return sockets.size() == 2;
    }));
    for (const int fd : gone) {
        ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        ::close(fd);
    }
    const int newcomer = connect_to(socket_path);
    manager->accept_connections(sockets);
    EXPECT_EQ(sockets.size(), 3U);
    EXPECT_FALSE(hung_up(newcomer)) << "refused for clients that have gone";
    manager->receive_messages(sockets, received);
    EXPECT_EQ(received.size(), gone.size()) << "what the clients that went sent";
    received.clear();

    manager->accept_connections(sockets);
    EXPECT_EQ(sockets.size(), 1U);
    const int second = connect_to(socket_path);
    const int third = connect_to(socket_path);
    manager->accept_connections(sockets);
    EXPECT_FALSE(hung_up(second));
    EXPECT_TRUE(nx::testing::eventually([&] { return hung_up(third); })) << "a third place was given to one peer";
    for (const int fd : {newcomer, second, third}) {
        ::close(fd);
    }
}

// A listener whose backlog never runs dry, as when processes connect again
// as fast as they are refused: each accept gives a new connection (a
// socket pair of this process), up to `supply`.
class Endless_backlog final : public ipc::Socket_wrapper_interface {
public:
    Endless_backlog(std::atomic<int>& accepts, int supply) : m_accepts(accepts), m_supply(supply) {}
    int accept(int, sockaddr*, socklen_t*) override
    {
        if (++m_accepts > m_supply) {
            errno = EAGAIN;
            return -1;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            return -1;
        }
        ::close(pair[1]);
        return pair[0];
    }
    int bind(int d, const sockaddr* a, socklen_t l) override { return m_real.bind(d, a, l); }
    int connect(int d, const sockaddr* a, socklen_t l) override { return m_real.connect(d, a, l); }
    int fcntl(int d, int f, int* on) override { return m_real.fcntl(d, f, on); }
    int ioctl(int d, unsigned long r, void* a) override { return m_real.ioctl(d, r, a); }
    int listen(int d, int b) override { return m_real.listen(d, b); }
    ssize_t recvfrom(int d, void* b, std::size_t n, int f, sockaddr* a, socklen_t* l) override
    {
        return m_real.recvfrom(d, b, n, f, a, l);
    }
    int poll(pollfd* d, nfds_t n, int t) override { return m_real.poll(d, n, t); }
    ssize_t sendto(int d, const void* b, std::size_t n, std::uint16_t f, const sockaddr* a, socklen_t l) override
    {
        return m_real.sendto(d, b, n, f, a, l);
    }
    int socket(int d, int t, int p) override { return m_real.socket(d, t, p); }
    int open(const char* p, int f) override { return m_real.open(p, f); }
    int close(int d) override { return m_real.close(d); }
    int unlink(const char* p) override { return m_real.unlink(p); }
    int get_errno() override { return errno; }
    int shutdown(int d, int h) override { return m_real.shutdown(d, h); }

private:
    ipc::Socket_wrapper m_real;
    std::atomic<int>& m_accepts;
    const int m_supply;
};

// One cycle accepts a bounded number of connections however fast they come:
// the rest waits for the next cycle, and the cycle (with it the watchdog's
// heartbeat and every other client) is not kept accepting.
TEST(Health_manager, ACycleAcceptsABoundedNumberOfConnections)
{
    nx::testing::Temp_dir dir;
    std::filesystem::create_directories(dir.file("m"));
    Directory_reader reader(dir.file("m"));
    std::atomic<bool> reset{false};
    std::atomic<int> accepts{0};
    constexpr int supply = 10 * static_cast<int>(Health_manager::accepts_per_cycle);
    Health_manager manager(reader,
                           std::make_unique<ipc::Socket_handler>(std::make_unique<Endless_backlog>(accepts, supply),
                                                                 dir.file("s"), true),
                           reset, true, builder::build_application);
    std::vector<int> sockets;
    manager.accept_connections(sockets);
    EXPECT_LE(accepts.load(), static_cast<int>(Health_manager::accepts_per_cycle));
    // Each peer end is closed at once: past this process's share, those
    // that went give way within a share more until a cycle closes them.
    EXPECT_EQ(sockets.size(), 2 * Client_limits{}.per_peer) << "this process's share and a share of gone ones";
    const int first = accepts.load();
    manager.accept_connections(sockets);
    EXPECT_GT(accepts.load(), first) << "the next cycle accepts again";
    for (const int descriptor : sockets) {
        ::close(descriptor);
    }
}

TEST_F(Health_manager_rig, ProcessStatesSwitchSupervision)
{
    start({{"a.json", app_manifest("A")}});
    nx::testing::Log_capture log;
    EXPECT_TRUE(em->subscribed);
    auto& app = *manager->applications().front();
    cycle();
    EXPECT_FALSE(app.is_supervision_enabled());
    push_event("Ghost", 2);
    push_event("A", 2);
    cycle();
    EXPECT_TRUE(log.contains_text("Application instance 'Ghost' not found"));
    EXPECT_TRUE(app.is_supervision_enabled());
    EXPECT_EQ(app.get_process_state(), 2);
    // Never reported, so its entity is not active: nothing fails.
    cycle();
    EXPECT_EQ(app.get_global_supervision_status(), ApplicationStatus::kOk);

    app.checkpoint_reached(1, 1, 1);
    cycle(); // 1 of 1: correct
    cycle(); // none: incorrect, tolerance 0: stopped
    EXPECT_EQ(app.get_global_supervision_status(), ApplicationStatus::kStopped);
    push_event("A", 1, 1); // starting, but too slowly: no reset
    cycle();
    EXPECT_EQ(app.get_global_supervision_status(), ApplicationStatus::kStopped);
    push_event("A", 3);
    push_event("A", 1); // starting: reset, then enabled
    manager->update_instance_state();
    EXPECT_EQ(app.get_global_supervision_status(), ApplicationStatus::kOk);
    EXPECT_TRUE(app.is_supervision_enabled());
    push_event("A", 3);
    cycle();
    EXPECT_FALSE(app.is_supervision_enabled());
    push_event("A", 4);
    cycle();
    EXPECT_FALSE(log.contains_text("The process state changed directly to 'terminated'."));
}

// The execution manager holds the restart until the test lets it go: the
// cycles that asked for it and the ones after it end meanwhile (a cycle that
// waited for it would end only once the hold gave up, the restart made).
TEST_F(Health_manager_rig, RecoveryDoesNotHoldTheCycle)
{
    start({{"a.json", app_manifest("A", restart_on_stopped)}}, true);
    auto hold = std::make_shared<nx::testing::Gate>();
    em->hold = hold;
    auto& app = *manager->applications().front();
    app.checkpoint_reached(1, 1, 1);
    cycle(); // correct
    cycle(); // stopped: the rule asks for a restart
    ASSERT_TRUE(hold->wait_held());
    cycle();
    {
        std::lock_guard lock(em->mutex);
        EXPECT_TRUE(em->requests.empty()) << "the cycle waited for the execution manager";
    }
    hold->open();
    manager->wait_recovery_idle();
    EXPECT_EQ(em->requests, (std::vector<std::string>{"restart A"}));
    manager->reset_platform();
    manager->wait_recovery_idle();
    EXPECT_EQ(em->requests.back(), "reset 1000");
    manager->stop_instance("B");
    manager->wait_recovery_idle();
    EXPECT_EQ(em->requests.back(), "stop B");

    // Ending the watchdog refresh is the main loop's flag, not a request.
    EXPECT_FALSE(watchdog_reset.load());
    manager->set_watchdog_reset();
    EXPECT_TRUE(watchdog_reset.load());
    EXPECT_EQ(em->requests.size(), 3u);
}

// healthd -e: the placeholder answers like an execution manager that has
// nothing to say, and recovery requests reach it without effect.
TEST(Health_manager, ThePlaceholderExecutionManagerDoesNothing)
{
    exec::Execution_manager_placeholder placeholder;
    EXPECT_EQ(placeholder.get_fd(), 0);
    EXPECT_FALSE(placeholder.is_event_waiting());
    EXPECT_FALSE(placeholder.wait_for_event(1000));
    EXPECT_FALSE(placeholder.wait_for_event());
    placeholder.request_event();
    placeholder.cancel_event_request();
    const auto event = placeholder.get_event();
    EXPECT_EQ(event.instance_id, "");
    EXPECT_EQ(event.state, 0);
    EXPECT_EQ(event.pid, 0);
    EXPECT_EQ(event.warning_bits, 0U);

    nx::testing::Temp_dir dir;
    std::filesystem::create_directories(dir.file("m"));
    nx::testing::write_file(dir.file("m/a.json"), app_manifest("A", restart_on_stopped));
    Directory_reader reader(dir.file("m"));
    std::atomic<bool> reset{false};
    Health_manager manager(
        reader,
        std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), dir.file("s"), true), reset,
        true, builder::build_application);
    manager.set_execution_manager(std::make_unique<exec::Execution_manager_placeholder>());
    ASSERT_TRUE(manager.has_execution_manager());
    manager.restart_instance("A");
    manager.stop_instance("A");
    manager.reset_platform();
    manager.wait_recovery_idle();
    manager.update_instance_state();
    EXPECT_FALSE(reset.load());
}

// The proxy adds nothing of its own: each operation reaches the client it
// belongs to, with its arguments, and the answers come back unchanged.
TEST(Health_manager, TheProxyForwardsEachOperationToItsClient)
{
    auto calls = std::make_shared<std::vector<std::string>>();
    struct Notification final : exec::Process_state_notify_interface {
        std::shared_ptr<std::vector<std::string>> calls;
        int get_fd() const override { return 42; }
        bool is_event_waiting() override { return calls->emplace_back("waiting"), true; }
        bool wait_for_event(int timeout_ms) override
        {
            return calls->emplace_back("wait " + std::to_string(timeout_ms)), false;
        }
        bool wait_for_event() override { return calls->emplace_back("wait"), true; }
        void request_event() override { calls->emplace_back("request all"); }
        void request_event(const std::string& id) override { calls->emplace_back("request " + id); }
        void cancel_event_request() override { calls->emplace_back("cancel"); }
        exec::Process_state_info get_event() override { return {"A", 2, 7, 8}; }
    };
    struct Recovery final : exec::Recovery_action_client_interface {
        std::shared_ptr<std::vector<std::string>> calls;
        void restart_instance(const std::string& id) override { calls->emplace_back("restart " + id); }
        void stop_instance(const std::string& id) override { calls->emplace_back("stop " + id); }
        void reset_platform(int timeout_ms) override { calls->emplace_back("reset " + std::to_string(timeout_ms)); }
    };
    auto notification = std::make_unique<Notification>();
    notification->calls = calls;
    auto recovery = std::make_unique<Recovery>();
    recovery->calls = calls;
    exec::Execution_manager_proxy proxy(std::move(notification), std::move(recovery));
    EXPECT_EQ(proxy.get_fd(), 42);
    EXPECT_TRUE(proxy.is_event_waiting());
    EXPECT_FALSE(proxy.wait_for_event(250));
    EXPECT_TRUE(proxy.wait_for_event());
    proxy.request_event();
    proxy.cancel_event_request();
    const auto event = proxy.get_event();
    EXPECT_EQ(event.instance_id, "A");
    EXPECT_EQ(event.pid, 7);
    EXPECT_EQ(event.warning_bits, 8U);
    proxy.restart_instance("A");
    proxy.stop_instance("B");
    proxy.reset_platform(1000);
    EXPECT_EQ(*calls,
              (std::vector<std::string>{"waiting", "wait 250", "wait", "request all", "cancel", "restart A", "stop B",
                                        "reset 1000"}));
}

TEST(Health_manager, UndeliveredRecoveryIsRetriedOnceConnected)
{
    nx::testing::Temp_dir dir;
    std::filesystem::create_directories(dir.file("m"));
    nx::testing::write_file(dir.file("m/a.json"), app_manifest("A", restart_on_stopped));
    Directory_reader reader(dir.file("m"));
    std::atomic<bool> reset{false};
    Health_manager manager(
        reader,
        std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), dir.file("s"), true), reset,
        true, builder::build_application);
    auto& app = *manager.applications().front();
    app.checkpoint_reached(1, 1, 1);
    manager.evaluate_applications();
    nx::testing::Log_capture log;
    manager.evaluate_applications(); // stopped, but no execution manager yet
    EXPECT_TRUE(log.contains_text("Recovery request failed: no connection to the execution manager"));
    auto scripted = std::make_unique<Scripted_execution_manager>();
    auto* em = scripted.get();
    manager.set_execution_manager(std::move(scripted));
    manager.evaluate_applications();
    manager.wait_recovery_idle();
    EXPECT_EQ(em->requests, (std::vector<std::string>{"restart A"}));
}

// A health manager with no application, its health socket in `dir`.
std::unique_ptr<Health_manager> without_applications(const nx::testing::Temp_dir& dir, std::atomic<bool>& reset)
{
    std::filesystem::create_directories(dir.file("m"));
    Directory_reader reader(dir.file("m"));
    return std::make_unique<Health_manager>(
        reader, std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), dir.file("s"), true),
        reset, true, builder::build_application);
}

// An execution manager whose requests wait at a gate the test opens, and
// whose notification connection the test can break. What it saw outlives
// it: the health manager frees it once it has dropped it.
class Held_execution_manager final : public exec::Execution_manager_interface {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> requests;
        bool hold = false;
        int waiting = 0;
        bool lost = false;
        void open()
        {
            {
                std::lock_guard lock(mutex);
                hold = false;
            }
            changed.notify_all();
        }
        bool wait_for_waiting(int count)
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, 10s, [&] { return waiting >= count; });
        }
        std::vector<std::string> seen()
        {
            std::lock_guard lock(mutex);
            return requests;
        }
    };
    explicit Held_execution_manager(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    int get_fd() override { return -1; }
    bool is_event_waiting() override
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->lost) {
            throw std::system_error(ECONNRESET, std::system_category());
        }
        return false;
    }
    bool wait_for_event(int) override { return false; }
    bool wait_for_event() override { return false; }
    void request_event() override {}
    void cancel_event_request() override {}
    exec::Process_state_info get_event() override { return {}; }
    void restart_instance(const std::string& id) override { record("restart " + id); }
    void stop_instance(const std::string& id) override { record("stop " + id); }
    void reset_platform(int) override { record("reset"); }

private:
    void record(const std::string& request)
    {
        std::unique_lock lock(m_state->mutex);
        ++m_state->waiting;
        m_state->changed.notify_all();
        m_state->changed.wait_for(lock, 10s, [&] { return !m_state->hold; });
        --m_state->waiting;
        m_state->requests.push_back(request);
    }

    std::shared_ptr<State> m_state;
};

// The recovery thread carries a request on one connection while the
// supervision thread drops that connection (execmand went) and the
// connection thread installs a new one; later the health manager ends with
// one request in flight and another queued behind it.
TEST(Health_manager, RecoveryInFlightMeetsAReconnectionAndTheEnd)
{
    nx::testing::Temp_dir dir;
    std::atomic<bool> reset{false};
    auto manager = without_applications(dir, reset);
    auto first = std::make_shared<Held_execution_manager::State>();
    first->hold = true;
    manager->set_execution_manager(std::make_unique<Held_execution_manager>(first));
    manager->restart_instance("A");
    ASSERT_TRUE(first->wait_for_waiting(1));
    {
        std::lock_guard lock(first->mutex);
        first->lost = true;
    }
    manager->update_instance_state();
    EXPECT_FALSE(manager->has_execution_manager()) << "the lost connection was kept";
    EXPECT_THROW(manager->stop_instance("A"), std::runtime_error) << "queued with no connection";
    auto second = std::make_shared<Held_execution_manager::State>();
    std::thread connection([&] { manager->set_execution_manager(std::make_unique<Held_execution_manager>(second)); });
    connection.join();
    ASSERT_TRUE(manager->has_execution_manager());
    manager->restart_instance("B");
    first->open();
    manager->wait_recovery_idle();
    EXPECT_EQ(first->seen(), (std::vector<std::string>{"restart A"}));
    EXPECT_EQ(second->seen(), (std::vector<std::string>{"restart B"})) << "sent on the lost connection, or twice";

    {
        std::lock_guard lock(second->mutex);
        second->hold = true;
    }
    manager->restart_instance("C");
    ASSERT_TRUE(second->wait_for_waiting(1));
    manager->stop_instance("C");
    std::atomic<bool> ended{false};
    std::thread ending([&] {
        manager.reset();
        ended = true;
    });
    // The end waits for the request in flight, not for the queued one.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(ended.load()) << "ended under a request in flight";
    second->open();
    EXPECT_TRUE(nx::testing::eventually([&] { return ended.load(); }, 10s));
    ending.join();
    EXPECT_EQ(second->seen(), (std::vector<std::string>{"restart B", "restart C"}));
}

// The connection thread installs connection after connection while the
// supervision thread loses each a few cycles later and its rules keep
// asking for restarts, which the recovery thread carries on whichever
// connection it took: every thread ends with the stop.
TEST(Main_loop, ConnectionsLostAgainAndAgainWhileRecoveryRuns)
{
    nx::testing::Temp_dir dir;
    std::atomic<bool> reset{false};
    const auto owned = without_applications(dir, reset);
    Health_manager& manager = *owned;
    std::mutex mutex;
    std::vector<std::shared_ptr<Held_execution_manager::State>> made;
    const auto factory = [&] {
        auto state = std::make_shared<Held_execution_manager::State>();
        std::lock_guard lock(mutex);
        made.push_back(state);
        return std::unique_ptr<exec::Execution_manager_interface>(std::make_unique<Held_execution_manager>(state));
    };
    const auto connections = [&] {
        std::lock_guard lock(mutex);
        return made.size();
    };
    int cycles = 0;
    std::size_t refused = 0;
    const std::vector<std::function<void()>> tasks{
        [&] {
            // Every third cycle the newest connection breaks.
            if (++cycles % 3 == 0) {
                std::lock_guard lock(mutex);
                if (!made.empty()) {
                    std::lock_guard lost(made.back()->mutex);
                    made.back()->lost = true;
                }
            }
        },
        [&] { manager.update_instance_state(); },
        [&] {
            try {
                manager.restart_instance("A");
            } catch (const std::runtime_error&) {
                ++refused;
            }
        }};
    const std::size_t wanted = static_cast<std::size_t>(nx::testing::rounds(10, 100));
    const auto end = Clock::now() + 60s;
    const std::function<bool()> stop = [&] { return connections() > wanted || Clock::now() >= end; };
    run_health_manager_main_loop(manager, tasks, stop, 5, reset,
                                 std::make_unique<watchdog::Watchdog_handler>(
                                     std::make_unique<watchdog::Watchdog_placeholder>(), 5, false),
                                 5000, factory, false);
    manager.wait_recovery_idle();
    EXPECT_GT(connections(), wanted);
    std::size_t restarts = 0;
    for (const auto& state : made) {
        restarts += state->seen().size();
    }
    EXPECT_GT(restarts, 0U);
    // A restart asked while the same one still waits is the one waiting.
    EXPECT_LE(restarts + refused, static_cast<std::size_t>(cycles)) << "a restart carried twice";
}

// The execution manager's recovery socket, answering each request as the
// script says: refuse it, leave it unanswered, or acknowledge it.
class Scripted_recovery_peer {
public:
    enum class Answer { refuse, stay_silent, acknowledge };

    Scripted_recovery_peer(const std::string& directory, std::vector<Answer> script) : m_script(std::move(script))
    {
        const std::string path = directory + "/" + exec::recovery_action_socket;
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(m_listener, 4), 0);
        m_thread = std::thread([this] { serve(); });
    }
    ~Scripted_recovery_peer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    std::vector<std::string> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        int client = -1;
        std::string carry;
        while (!m_stop) {
            pollfd entry{client == -1 ? m_listener : client, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) {
                continue;
            }
            if (client == -1) {
                client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::recv(client, buffer, sizeof(buffer), 0);
            if (count <= 0) {
                break;
            }
            carry.append(buffer, static_cast<std::size_t>(count));
            for (std::size_t end; (end = carry.find('\0')) != std::string::npos;) {
                std::string request = carry.substr(0, end);
                carry.erase(0, end + 1);
                Answer answer;
                {
                    std::lock_guard lock(m_mutex);
                    const std::size_t index = m_requests.size();
                    answer = index < m_script.size() ? m_script[index] : Answer::acknowledge;
                    m_requests.push_back(std::move(request));
                }
                std::string reply;
                if (answer == Answer::refuse) {
                    reply = exec::serialize(exec::General_error_response{"instance is not restartable now"});
                } else if (answer == Answer::acknowledge) {
                    reply = exec::serialize_only_id(exec::message_id::acknowledge);
                }
                if (!reply.empty()) {
                    reply.push_back('\0');
                    EXPECT_EQ(::send(client, reply.data(), reply.size(), MSG_NOSIGNAL),
                              static_cast<ssize_t>(reply.size()));
                }
            }
        }
        if (client != -1) {
            ::close(client);
        }
    }

    std::vector<Answer> m_script;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

class Idle_process_state_notify final : public exec::Process_state_notify_interface {
public:
    int get_fd() const override { return -1; }
    bool is_event_waiting() override { return false; }
    bool wait_for_event(int) override { return false; }
    bool wait_for_event() override { return false; }
    void request_event() override {}
    void request_event(const std::string&) override {}
    void cancel_event_request() override {}
    exec::Process_state_info get_event() override { return {"", 0, 0, 0}; }
};

TEST(Health_manager, RefusedRecoveryIsTriedAgainButALateAnswerIsNotRepeated)
{
    nx::testing::Temp_dir dir;
    std::filesystem::create_directories(dir.file("m"));
    nx::testing::write_file(dir.file("m/a.json"), app_manifest("A", restart_on_stopped));
    using Answer = Scripted_recovery_peer::Answer;
    Scripted_recovery_peer peer(dir.path(), {Answer::refuse, Answer::stay_silent});
    ::setenv(exec::socket_dir_variable, dir.path().c_str(), 1);
    Directory_reader reader(dir.file("m"));
    std::atomic<bool> reset{false};
    Health_manager manager(
        reader,
        std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), dir.file("s"), true), reset,
        true, builder::build_application);
    manager.set_execution_manager(
        std::make_unique<exec::Execution_manager_proxy>(std::make_unique<Idle_process_state_notify>(), nullptr));
    ::unsetenv(exec::socket_dir_variable);
    nx::testing::Log_capture log;
    auto& app = *manager.applications().front();
    app.checkpoint_reached(1, 1, 1);
    manager.evaluate_applications(); // correct
    const auto cycle = [&] {
        manager.evaluate_applications();
        manager.wait_recovery_idle();
    };
    cycle(); // stopped: restart, refused
    EXPECT_EQ(peer.requests().size(), 1U);
    EXPECT_TRUE(log.contains_text("Recovery request A failed: EM error response: instance is not restartable now"));
    cycle(); // tried again: no answer within the client's second
    EXPECT_EQ(peer.requests().size(), 2U);
    EXPECT_TRUE(log.contains_text(
        "Recovery request A sent but not answered in time, not repeated: Timed out when waiting for EM response"));
    // The execution manager may yet restart A: asking again could restart it twice.
    cycle();
    cycle();
    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2U);
    for (const auto& request : requests) {
        exec::Message_restart_process_request restart;
        exec::deserialize(request, restart);
        EXPECT_EQ(restart.process_id, "A");
    }
    EXPECT_EQ(app.get_global_supervision_status(), ApplicationStatus::kStopped);
}

// An execution manager that refuses the restart every time (it does not know
// the instance) is asked again with a back-off, not every cycle, and each
// refusal is logged once.
TEST(Health_manager, ARecoveryRefusedForGoodIsAskedAgainWithABackOff)
{
    nx::testing::Temp_dir dir;
    std::filesystem::create_directories(dir.file("m"));
    nx::testing::write_file(dir.file("m/a.json"), app_manifest("A", restart_on_stopped));
    using Answer = Scripted_recovery_peer::Answer;
    Scripted_recovery_peer peer(dir.path(), std::vector<Answer>(100, Answer::refuse));
    ::setenv(exec::socket_dir_variable, dir.path().c_str(), 1);
    Directory_reader reader(dir.file("m"));
    std::atomic<bool> reset{false};
    Health_manager manager(
        reader,
        std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), dir.file("s"), true), reset,
        true, builder::build_application);
    manager.set_execution_manager(
        std::make_unique<exec::Execution_manager_proxy>(std::make_unique<Idle_process_state_notify>(), nullptr));
    ::unsetenv(exec::socket_dir_variable);
    nx::testing::Log_capture log;
    auto& app = *manager.applications().front();
    app.checkpoint_reached(1, 1, 1);
    manager.evaluate_applications(); // correct
    std::vector<int> asked;
    for (int cycle = 1; cycle <= 21; ++cycle) {
        const std::size_t before = peer.requests().size();
        manager.evaluate_applications(); // stopped from the first on
        manager.wait_recovery_idle();
        if (peer.requests().size() != before) {
            asked.push_back(cycle);
        }
    }
    EXPECT_EQ(asked, (std::vector<int>{1, 2, 4, 7, 12, 21}));
    EXPECT_EQ(log.count("Recovery request A failed: EM error response: instance is not restartable now"),
              asked.size());
    EXPECT_EQ(log.count("Action: Application control - restart for application instance A"), asked.size());
}

TEST(Health_manager, StartUpFailuresNameTheManifest)
{
    nx::testing::Temp_dir dir;
    std::filesystem::create_directories(dir.file("m"));
    const auto start = [&](const std::string& text) {
        nx::testing::write_file(dir.file("m/x.json"), text);
        Directory_reader reader(dir.file("m"));
        std::atomic<bool> reset{false};
        try {
            Health_manager manager(
                reader,
                std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), dir.file("s"), true),
                reset, false, builder::build_application);
        } catch (const std::invalid_argument& error) {
            return std::string(error.what());
        } catch (const std::exception& error) {
            return std::string("other: ") + error.what();
        }
        return std::string("started");
    };
    const std::string path = dir.file("m") + "/x.json";
    EXPECT_TRUE(start("{\"Application\":{}} trailing")
                    .starts_with("Failed to add application from " + path + ": Failed to parse JSON file '" + path +
                                 "': [json.exception.parse_error.101]"));
    // A rule naming an instance without a manifest stops the start-up.
    std::string orphan = restart_on_stopped;
    orphan.replace(orphan.find("\"A\""), 3, "\"Z\"");
    EXPECT_EQ(start(app_manifest("A", orphan)), "other: Cannot find application by instance ID Z");
}

// --- callback server -----------------------------------------------------------

int connect_to(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    return fd;
}

std::string read_some(int fd)
{
    char buffer[256];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

TEST(Phm_callback_server, BroadcastsAndDropsClientsThatCannotTakeMore)
{
    nx::testing::Temp_dir dir;
    Phm_callback_server server(dir.file("safety.socket"));
    EXPECT_FALSE(server.send_callback("nobody"));
    const int first = connect_to(server.path());
    const int stuck = connect_to(server.path());
    const int gone = connect_to(server.path());
    const int last = connect_to(server.path());
    EXPECT_FALSE(server.has_clients()); // joins at the next poll
    EXPECT_EQ(server.run_nonblocking(), 4U);
    ::close(gone);
    // Fill the stuck client's buffer while the others read.
    const std::string name(1000, 'n');
    const auto before = Clock::now();
    bool dropped = false;
    for (int i = 0; i < 10000 && !dropped; ++i) {
        dropped = !server.send_callback(name) && server.clients() == 2;
        read_some(first);
        read_some(last);
        while (!read_some(first).empty()) {
        }
        while (!read_some(last).empty()) {
        }
    }
    EXPECT_TRUE(dropped);
    EXPECT_LT(Clock::now() - before, 5s);
    EXPECT_TRUE(server.send_callback("cb"));
    EXPECT_EQ(read_some(first), std::string("cb") + '\x0C');
    EXPECT_EQ(read_some(last), std::string("cb") + '\x0C');
    for (const int fd : {first, stuck, last}) {
        ::close(fd);
    }
}

// A pass takes every connection that waits in the backlog, and no more than
// its bound from one that never runs dry (processes that connect again as
// fast as they are refused), so the supervision cycle goes on to the health
// socket. This process holds its share; the rest is refused.
TEST(Phm_callback_server, APassTakesTheWholeBacklogAndABoundedNumberOfAnEndlessOne)
{
    constexpr std::size_t share = Phm_callback_server::maximum_clients_per_peer;
    {
        nx::testing::Temp_dir dir;
        Phm_callback_server server(dir.file("safety.socket"));
        std::vector<pollfd> clients;
        for (int i = 0; i < Phm_callback_server::listen_backlog; ++i) {
            clients.push_back({connect_to(server.path()), POLLRDHUP, 0});
        }
        EXPECT_EQ(server.run_nonblocking(), share);
        ::poll(clients.data(), clients.size(), 0);
        EXPECT_EQ(std::count_if(clients.begin(), clients.end(),
                                [](const pollfd& entry) { return (entry.revents & (POLLRDHUP | POLLHUP)) != 0; }),
                  static_cast<long>(clients.size() - share))
            << "refused in the same pass";
        for (const auto& client : clients) {
            ::close(client.fd);
        }
    }
    nx::testing::Temp_dir dir;
    std::atomic<int> accepts{0};
    constexpr int supply = 10 * static_cast<int>(Phm_callback_server::accepts_per_call);
    Phm_callback_server server(dir.file("safety.socket"), -1, std::make_unique<Endless_backlog>(accepts, supply));
    EXPECT_EQ(server.run_nonblocking(), share);
    EXPECT_LE(accepts.load(), static_cast<int>(Phm_callback_server::accepts_per_call));
    const int first = accepts.load();
    server.run_nonblocking();
    EXPECT_GT(accepts.load(), first) << "the next pass accepts again";
}

// Applications that exit (or are restarted) between two callbacks must not
// keep their places: after 100 of them, more than the server's 64, a new
// client is still accepted and served. Both ways of accepting.
// A path the socket cannot take is refused at construction; without an asio
// handler, running "asynchronously" is one non-blocking pass.
TEST(Phm_callback_server, AnUnusablePathIsRefusedAndAnAsynchronousRunAccepts)
{
    nx::testing::Temp_dir dir;
    const std::string too_long = dir.path() + "/" + std::string(108, 's');
    try {
        Phm_callback_server refused(too_long);
        ADD_FAILURE() << "a path beyond sun_path was taken";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Error while creating acceptor: " + too_long + ". ", 0), 0U)
            << error.what();
    }

    Phm_callback_server server(dir.file("safety.socket"));
    const int client = connect_to(server.path());
    ASSERT_TRUE(nx::testing::eventually([&] {
        server.run_asynchronous();
        return server.has_clients();
    }));
    EXPECT_TRUE(server.send_callback("cb"));
    EXPECT_EQ(read_some(client), std::string("cb") + '\x0C');
    ::close(client);
}

TEST(Phm_callback_server, ClientsThatHaveGoneAreClosedSoNewOnesAreServed)
{
    for (const bool asio : {false, true}) {
        SCOPED_TRACE(asio ? "asio handler" : "own listener");
        nx::testing::Temp_dir dir;
        const std::string path = dir.file("safety.socket");
        std::unique_ptr<Phm_callback_server> server =
            asio ? std::make_unique<Phm_callback_server>(
                       std::make_shared<ipc::Asio_socket_handler>(path, nullptr, true))
                 : std::make_unique<Phm_callback_server>(path);
        // Rounds of as many as one peer (this process) may hold, more than
        // all places together: each round's gone clients must have left
        // both the peer's share and the total.
        constexpr std::size_t per_round = Phm_callback_server::maximum_clients_per_peer;
        std::size_t accepted = 0;
        for (std::size_t round = 0; round * per_round <= Phm_callback_server::maximum_clients; ++round) {
            std::vector<int> gone;
            for (std::size_t i = 0; i < per_round; ++i) {
                gone.push_back(connect_to(path));
            }
            ASSERT_TRUE(nx::testing::eventually([&] {
                accepted += server->run_nonblocking();
                return accepted == per_round * (round + 1);
            })) << "accepted " << accepted;
            for (const int fd : gone) {
                ::close(fd);
            }
        }
        const int fresh = connect_to(path);
        ASSERT_TRUE(nx::testing::eventually([&] { return server->run_nonblocking() == 1U; }));
        EXPECT_EQ(server->clients(), 1U) << "clients that had gone were kept";
        EXPECT_TRUE(server->send_callback("cb"));
        EXPECT_EQ(read_some(fresh), std::string("cb") + '\x0C');
        ::close(fresh);
    }
}

TEST(Phm_callback_server, OverAnAsioHandlerAcceptsThroughItAndSendsWithoutWaiting)
{
    nx::testing::Temp_dir dir;
    auto client_mode = std::make_shared<ipc::Asio_socket_handler>(dir.file("client.socket"), nullptr, false);
    try {
        Phm_callback_server refused(client_mode);
        ADD_FAILURE() << "a client-mode handler was taken";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Asio_socket_handler is not in server mode.");
    }

    auto handler = std::make_shared<ipc::Asio_socket_handler>(dir.file("safety.socket"), nullptr, true);
    Phm_callback_server server(handler);
    EXPECT_EQ(server.path(), dir.file("safety.socket"));
    EXPECT_FALSE(server.has_clients());
    const int first = connect_to(server.path());
    const int stuck = connect_to(server.path());
    EXPECT_FALSE(server.has_clients()); // joins at the next poll
    EXPECT_EQ(server.run_nonblocking(), 2U);
    EXPECT_EQ(handler->sockets_connected(), 0U) << "the server sends on the sockets itself";
    EXPECT_TRUE(server.send_callback("cb"));
    EXPECT_EQ(read_some(first), std::string("cb") + '\x0C');
    EXPECT_EQ(read_some(stuck), std::string("cb") + '\x0C');

    // A client that stops reading is dropped without the sender waiting on
    // it; a client accepted after it still gets every callback.
    const int last = connect_to(server.path());
    EXPECT_EQ(server.run_nonblocking(), 1U);
    const std::string name(1000, 'n');
    const auto before = Clock::now();
    bool dropped = false;
    for (int i = 0; i < 10000 && !dropped; ++i) {
        // A send waits for nobody; the bound only tells that from a wait
        // of a second for the peer, with room for a loaded machine.
        const auto send_started = Clock::now();
        dropped = !server.send_callback(name);
        EXPECT_LT(Clock::now() - send_started, 500ms);
        while (!read_some(first).empty()) {
        }
        while (!read_some(last).empty()) {
        }
    }
    EXPECT_TRUE(dropped);
    EXPECT_EQ(server.clients(), 2U);
    EXPECT_LT(Clock::now() - before, 5s);
    EXPECT_TRUE(server.send_callback("after"));
    EXPECT_EQ(read_some(first), std::string("after") + '\x0C');
    EXPECT_EQ(read_some(last), std::string("after") + '\x0C');
    server.stop();
    char byte = 0;
    EXPECT_EQ(::recv(first, &byte, 1, 0), 0) << "stop closes the clients";
    for (const int fd : {first, stuck, last}) {
        ::close(fd);
    }
}

// Over a handler that accepts on its own run thread, a client is taken
// over when a callback is sent: its process's clients that have gone since
// the last pass no longer count against the process's share.
TEST(Phm_callback_server, AClientTakenOverWhileSendingIsNotRefusedForClientsThatHaveGone)
{
    nx::testing::Temp_dir dir;
    auto handler = std::make_shared<ipc::Asio_socket_handler>(dir.file("safety.socket"), nullptr, true);
    Phm_callback_server server(handler);
    server.run_asynchronous();
    std::vector<int> gone;
    for (std::size_t i = 0; i < Phm_callback_server::maximum_clients_per_peer; ++i) {
        gone.push_back(connect_to(server.path()));
    }
    ASSERT_TRUE(nx::testing::eventually([&] {
        server.has_clients();
        return server.clients() == gone.size();
    }));
    for (const int fd : gone) {
        ::close(fd);
    }
    const int fresh = connect_to(server.path());
    ASSERT_TRUE(nx::testing::eventually([&] { return handler->sockets_connected() == 1U; }));
    EXPECT_TRUE(server.send_callback("cb"));
    pollfd entry{fresh, POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1);
    EXPECT_EQ(read_some(fresh), std::string("cb") + '\x0C');
    EXPECT_EQ(server.clients(), 1U);
    ::close(fresh);
    server.stop();
}

// Over a handler that accepts on its own run thread: clients come and go
// while the supervision thread sends and takes the new ones over. Each is
// taken once and gets the callbacks sent after it was taken; none is lost
// between the two threads, and the places of those gone are freed.
TEST(Phm_callback_server, ClientsAcceptedOnTheRunThreadAreTakenOverWhileSending)
{
    nx::testing::Temp_dir dir;
    auto handler = std::make_shared<ipc::Asio_socket_handler>(dir.file("safety.socket"), nullptr, true);
    Phm_callback_server server(handler);
    server.run_asynchronous();
    std::atomic<bool> stop{false};
    std::thread supervision([&] {
        while (!stop.load()) {
            server.send_callback("cb");
            server.run_nonblocking();
            std::this_thread::sleep_for(1ms);
        }
    });
    const int rounds = nx::testing::rounds(50, 500);
    int served = 0;
    for (int round = 0; round < rounds; ++round) {
        // More at once than one peer may hold, so that refusals meet
        // take-overs too.
        std::vector<int> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(connect_to(server.path()));
        }
        for (const int client : clients) {
            pollfd entry{client, POLLIN, 0};
            std::string bytes;
            if (::poll(&entry, 1, 5000) == 1) {
                bytes = read_some(client);
            }
            if (bytes.starts_with(std::string("cb") + '\x0C')) {
                ++served;
            }
            ::close(client);
        }
    }
    stop.store(true);
    supervision.join();
    EXPECT_EQ(served, 3 * rounds) << "a client was lost between accept and take-over";
    EXPECT_TRUE(nx::testing::eventually([&] {
        server.run_nonblocking();
        return server.clients() == 0U;
    }, 5s)) << "places of clients gone are kept";
    server.stop();
}

// --- watchdog --------------------------------------------------------------------

class Recording_wrapper final : public ipc::Socket_wrapper_interface {
public:
    struct Shared {
        std::mutex mutex;
        std::vector<Clock::time_point> keepalives;
        std::vector<unsigned long> requests;
        bool fail_ioctl = false;
        bool fail_close = false;
        bool closed = false;
    };
    explicit Recording_wrapper(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    int open(const char* path, int) override { return std::string(path) == "/missing" ? (errno = ENOENT, -1) : 77; }
    int ioctl(int fd, unsigned long request, void* argument) override
    {
        std::lock_guard lock(m_shared->mutex);
        EXPECT_EQ(fd, 77);
        EXPECT_EQ(*static_cast<int*>(argument), 0);
        m_shared->requests.push_back(request);
        m_shared->keepalives.push_back(Clock::now());
        if (m_shared->fail_ioctl) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    int close(int) override
    {
        m_shared->closed = true;
        if (m_shared->fail_close) {
            errno = EIO;
            return -1;
        }
        return 0;
    }
    int get_errno() override { return errno; }
    int accept(int, sockaddr*, socklen_t*) override { return -1; }
    int bind(int, const sockaddr*, socklen_t) override { return -1; }
    int connect(int, const sockaddr*, socklen_t) override { return -1; }
    int fcntl(int, int, int*) override { return -1; }
    int listen(int, int) override { return -1; }
    ssize_t recvfrom(int, void*, std::size_t, int, sockaddr*, socklen_t*) override { return -1; }
    int poll(pollfd*, nfds_t, int) override { return -1; }
    ssize_t sendto(int, const void*, std::size_t, std::uint16_t, const sockaddr*, socklen_t) override { return -1; }
    int socket(int, int, int) override { return -1; }
    int unlink(const char*) override { return -1; }
    int shutdown(int, int) override { return -1; }

private:
    std::shared_ptr<Shared> m_shared;
};

TEST(Watchdog, KeepaliveEvery30msWhileHeartbeatsComeThenStopsForGoodAfterAStall)
{
    auto shared = std::make_shared<Recording_wrapper::Shared>();
    watchdog::Watchdog_handler handler(
        std::make_unique<watchdog::Kernel_watchdog>("/dev/fake", std::make_unique<Recording_wrapper>(shared)), 30,
        false);
    std::atomic<bool> reset{false};
    std::atomic<bool> heartbeat{false};
    std::atomic<bool> beating{true};
    nx::testing::Log_capture log;
    std::thread supervision([&] {
        while (beating) {
            heartbeat = true;
            std::this_thread::sleep_for(10ms);
        }
    });
    std::thread refresher([&] { handler.run(reset, heartbeat, watchdog::heartbeat_allowance(100, 30)); });
    std::this_thread::sleep_for(1500ms);
    beating = false; // the stall
    supervision.join();
    const auto stall = Clock::now();
    refresher.join();
    EXPECT_TRUE(reset);
    EXPECT_TRUE(log.contains_text("No heartbeat, stopping watchdog refresh."));
    EXPECT_TRUE(log.contains_text("Stopped refreshing the watchdog!"));
    std::lock_guard lock(shared->mutex);
    ASSERT_GT(shared->keepalives.size(), 20U);
    EXPECT_TRUE(std::all_of(shared->requests.begin(), shared->requests.end(),
                            [](unsigned long r) { return r == 0x80045705UL; }));
    // Periods are measured from each period's start: the median lies within
    // 5 ms of the interval even on a loaded machine.
    std::vector<double> periods;
    for (std::size_t i = 1; i < shared->keepalives.size(); ++i) {
        periods.push_back(std::chrono::duration<double, std::milli>(shared->keepalives[i] - shared->keepalives[i - 1])
                              .count());
    }
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    EXPECT_NEAR(periods[periods.size() / 2], 30.0, 5.0);
    // Five missed periods end it (150 ms); a 200 ms stall must have, with a
    // margin for a loaded machine.
    EXPECT_LT(shared->keepalives.back() - stall, 250ms);
}

TEST(Watchdog, FailuresAndPresetFlag)
{
    auto shared = std::make_shared<Recording_wrapper::Shared>();
    nx::testing::Log_capture log;
    {
        std::atomic<bool> reset{true};
        std::atomic<bool> heartbeat{true};
        watchdog::Watchdog_handler(std::make_unique<watchdog::Kernel_watchdog>(
                                       "/dev/fake", std::make_unique<Recording_wrapper>(shared)),
                                   30, false)
            .run(reset, heartbeat, 4);
        EXPECT_TRUE(shared->keepalives.empty());
    }
    EXPECT_TRUE(shared->closed);
    shared->fail_ioctl = true;
    std::atomic<bool> reset{false};
    std::atomic<bool> heartbeat{true};
    // With refreshes logged: the one attempt, its failure, then the end
    // without a second attempt. The refresh lines are debug lines, which a
    // configuration read before may have left filtered.
    phm_logger().initialise_logger("healthd", true, LogLevel::kVerbose, ara::log::LogMode{1});
    watchdog::Watchdog_handler(
        std::make_unique<watchdog::Kernel_watchdog>("/dev/fake", std::make_unique<Recording_wrapper>(shared)), 30, true)
        .run(reset, heartbeat, 4);
    EXPECT_EQ(shared->keepalives.size(), 1U);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kFatal, "Failed to refresh watchdog. Input/output error"));
    EXPECT_EQ(log.count("Watchdog is refreshing..."), 1U);
    EXPECT_EQ(log.count("Stopped refreshing the watchdog!"), 2U);
    // A device that cannot be closed is logged and forgotten.
    shared->fail_close = true;
    watchdog::Kernel_watchdog("/dev/fake", std::make_unique<Recording_wrapper>(shared));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Unable to close watchdog file: Input/output error"));
    try {
        watchdog::Kernel_watchdog("/missing", std::make_unique<Recording_wrapper>(shared));
        FAIL();
    } catch (const exception::Watchdog_error& error) {
        EXPECT_STREQ(error.what(), "Unable to open (/missing): No such file or directory");
    }
    EXPECT_EQ(watchdog::heartbeat_allowance(100, 30), 4);
    EXPECT_EQ(watchdog::heartbeat_allowance(100, 0), 1);
    EXPECT_EQ(watchdog::heartbeat_allowance(100000, 1), 255); // saturates instead of wrapping
}

} // namespace
} // namespace ara::phm

namespace ara::phm {
namespace {

// The whole loop with its threads: late acknowledgements from the execution
// manager and a callback client that never reads must not delay the cycle,
// so the heartbeat keeps the watchdog refreshed. A 100 ms interval gives the
// cycle 300 ms before the refresh stops: room for a loaded machine, yet well
// below the 1 s an awaited acknowledgement would hold it.
TEST(Main_loop, SlowPeersLeaveTheRefreshOnTime)
{
    nx::testing::Temp_dir dir;
    std::filesystem::create_directories(dir.file("m"));
    const std::string name(60000, 'x');
    const std::string rule =
        R"([{"Evaluable_expression":{"Logical_operator":"and","Sub_expressions":[{"Expression_type":"Mode_condition",)"
        R"("Condition_type":"isOk","Instance_id":"A"}]},)"
        R"("False_action_list":{"Execution":"TRIGGERED-ON-CHANGE","Actions":[]},)"
        R"("True_action_list":{"Execution":"TRIGGERED-ON-EVALUATION","Actions":[)"
        R"({"Type":"Application_control","Order":1,"Control_type":"RESTART"},)"
        R"({"Type":"Callback","Order":2,"Callback_function":")" +
        name + R"("}]}}])";
    nx::testing::write_file(dir.file("m/a.json"), app_manifest("A", rule));
    Directory_reader reader(dir.file("m"));
    std::atomic<bool> reset{false};
    Health_manager manager(
        reader, std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), dir.file("s"), true),
        reset, true, builder::build_application);
    auto server = std::make_shared<Phm_callback_server>(dir.file("safety.socket"));
    manager.set_callback_server(server);
    const int stuck = connect_to(dir.file("safety.socket"));
    Scripted_execution_manager* em = nullptr;
    const auto factory = [&] {
        auto scripted = std::make_unique<Scripted_execution_manager>();
        scripted->delay = 1000ms;
        em = scripted.get();
        return std::unique_ptr<exec::Execution_manager_interface>(std::move(scripted));
    };
    std::vector<int> sockets;
    Message_queue received;
    Message_queue replies;
    const std::vector<std::function<void()>> tasks{
        [&] { manager.accept_connections(sockets); },
        [&] { manager.receive_messages(sockets, received); },
        [&] { manager.handle_messages(received, replies); },
        [&] { manager.send_replies(replies); },
        [&] { manager.update_instance_state(); },
        [&] { manager.evaluate_applications(); },
        [&] { server->run_nonblocking(); }};
    const auto end = Clock::now() + 3s;
    bool refreshing_at_end = false;
    const std::function<bool()> stop = [&] {
        if (Clock::now() < end) {
            return false;
        }
        refreshing_at_end = !reset.load();
        return true;
    };
    auto shared = std::make_shared<Recording_wrapper::Shared>();
    auto handler = std::make_unique<watchdog::Watchdog_handler>(
        std::make_unique<watchdog::Kernel_watchdog>("/dev/fake", std::make_unique<Recording_wrapper>(shared)), 100,
        false);
    run_health_manager_main_loop(manager, tasks, stop, 100, reset, std::move(handler), 1000, factory, false);
    EXPECT_TRUE(refreshing_at_end);
    EXPECT_EQ(server->clients(), 0U) << "the client that never reads was kept";
    manager.wait_recovery_idle();
    ASSERT_NE(em, nullptr);
    {
        std::lock_guard lock(em->mutex);
        EXPECT_GE(em->requests.size(), 2U);
    }
    std::lock_guard lock(shared->mutex);
    EXPECT_GT(shared->keepalives.size(), 15U);
    ::close(stuck);
}

} // namespace
} // namespace ara::phm

namespace ara::phm {
namespace {

// Health clients are the other way to stall the cycle: one that sends 1,000
// queries and never reads its replies, and one that writes 64 KiB batches of
// queries as fast as it can. For 10 s the cycle must keep beating, so the
// watchdog refresh keeps its period, and both clients end up dropped.
TEST(Main_loop, HealthClientsThatDoNotReadOrThatFloodLeaveTheRefreshOnTime)
{
    nx::testing::Temp_dir dir;
    std::filesystem::create_directories(dir.file("m"));
    nx::testing::write_file(dir.file("m/a.json"), app_manifest("A"));
    Directory_reader reader(dir.file("m"));
    std::atomic<bool> reset{false};
    const std::string path = dir.file("s");
    Health_manager manager(
        reader, std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), path, true), reset,
        true, builder::build_application);
    manager.set_execution_manager(std::make_unique<Scripted_execution_manager>());
    const std::string query =
        health_frame(ipc::Application_global_status_query_msg("A", "A", ApplicationStatus::kOk).serialize().dump());
    const int silent = connect_to(path);
    const int flooder = connect_to(path);
    // Blocking writes: each client goes as fast as healthd lets it, and
    // stops once healthd has ended its connection.
    std::thread asking([&] {
        for (int i = 0; i < 1000; ++i) {
            if (::send(silent, query.data(), query.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(query.size())) {
                break;
            }
        }
    });
    std::atomic<bool> flooding{true};
    // Bounded, so that a cycle that never leaves its receive loop ends too
    // and the test fails instead of hanging.
    const auto flood_end = Clock::now() + 15s;
    std::thread flooding_thread([&] {
        const std::string batch = frame_batch(query.substr(8));
        while (flooding && Clock::now() < flood_end &&
               ::send(flooder, batch.data(), batch.size(), MSG_NOSIGNAL) >= 0) {
        }
    });
    std::vector<int> sockets;
    Message_queue received;
    Message_queue replies;
    std::size_t most_clients = 0;
    const std::vector<std::function<void()>> tasks{
        [&] { manager.accept_connections(sockets); },
        [&] {
            most_clients = std::max(most_clients, sockets.size());
            manager.receive_messages(sockets, received);
        },
        [&] { manager.handle_messages(received, replies); },
        [&] { manager.send_replies(replies); },
        [&] { manager.update_instance_state(); },
        [&] { manager.evaluate_applications(); }};
    const auto end = Clock::now() + 10s;
    bool refreshing_at_end = false;
    std::size_t clients_at_end = 0;
    const std::function<bool()> stop = [&] {
        if (Clock::now() < end && !reset.load()) {
            return false;
        }
        refreshing_at_end = !reset.load();
        clients_at_end = sockets.size();
        return true;
    };
    auto shared = std::make_shared<Recording_wrapper::Shared>();
    auto handler = std::make_unique<watchdog::Watchdog_handler>(
        std::make_unique<watchdog::Kernel_watchdog>("/dev/fake", std::make_unique<Recording_wrapper>(shared)), 100,
        false);
    run_health_manager_main_loop(manager, tasks, stop, 100, reset, std::move(handler), 1000, {}, false);
    flooding = false;
    ::shutdown(flooder, SHUT_RDWR);
    ::shutdown(silent, SHUT_RDWR);
    asking.join();
    flooding_thread.join();
    EXPECT_TRUE(refreshing_at_end) << "the refresh stopped";
    EXPECT_EQ(most_clients, 2U);
    EXPECT_EQ(clients_at_end, 0U) << "a client that does not read its replies was kept";
    {
        std::lock_guard lock(shared->mutex);
        // One refresh per 100 ms; the loaded machine may stretch a few.
        EXPECT_GT(shared->keepalives.size(), 70U);
        for (std::size_t i = 1; i < shared->keepalives.size(); ++i) {
            EXPECT_LT(shared->keepalives[i] - shared->keepalives[i - 1], 300ms) << "refresh " << i;
        }
    }
    ::close(silent);
    ::close(flooder);
}

// An execution manager that stalls in the middle of a notification: it
// takes every connection, and answers each subscription with the start of a
// process state and never its end.
class Stalling_execution_manager {
public:
    explicit Stalling_execution_manager(const std::string& directory)
    {
        for (const char* name : {exec::process_notification_socket, exec::recovery_action_socket}) {
            const std::string path = directory + "/" + name;
            const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
            EXPECT_EQ(::listen(listener, 16), 0);
            m_listeners.push_back(listener);
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~Stalling_execution_manager()
    {
        m_stop = true;
        m_thread.join();
        for (const auto& entry : m_entries) {
            ::close(entry.fd);
        }
    }
    std::size_t subscriptions() const { return m_subscriptions.load(); }

private:
    void serve()
    {
        for (const int listener : m_listeners) {
            m_entries.push_back({listener, POLLIN, 0});
        }
        while (!m_stop) {
            if (::poll(m_entries.data(), m_entries.size(), 20) <= 0) {
                continue;
            }
            std::vector<pollfd> accepted;
            for (std::size_t i = 0; i < m_entries.size(); ++i) {
                auto& entry = m_entries[i];
                if (entry.revents == 0) {
                    continue;
                }
                if (i < m_listeners.size()) {
                    const int client = ::accept4(entry.fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client != -1) {
                        // Only notification clients are answered.
                        accepted.push_back({client, static_cast<short>(i == 0 ? POLLIN : 0), 0});
                    }
                    continue;
                }
                char buffer[256];
                const ssize_t count = ::recv(entry.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (count <= 0) {
                    ::close(entry.fd);
                    entry.fd = -1;
                    continue;
                }
                if (std::string(buffer, static_cast<std::size_t>(count)).starts_with("3000\n")) {
                    ++m_subscriptions;
                    const std::string start = "3002\nA\n2\n";
                    ::send(entry.fd, start.data(), start.size(), MSG_NOSIGNAL);
                }
            }
            std::erase_if(m_entries, [](const pollfd& entry) { return entry.fd == -1; });
            m_entries.insert(m_entries.end(), accepted.begin(), accepted.end());
        }
    }

    std::vector<int> m_listeners;
    std::vector<pollfd> m_entries;
    std::atomic<std::size_t> m_subscriptions{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The process states are read on the supervision thread: an execution
// manager that stops in the middle of a notification, again after every
// reconnection, must not hold the cycle beyond a small part of it.
TEST(Main_loop, AnExecutionManagerStalledMidNotificationLeavesTheRefreshOnTime)
{
    nx::testing::Temp_dir dir;
    std::filesystem::create_directories(dir.file("m"));
    nx::testing::write_file(dir.file("m/a.json"), app_manifest("A"));
    Stalling_execution_manager stalling(dir.path());
    ::setenv(exec::socket_dir_variable, dir.path().c_str(), 1);
    Directory_reader reader(dir.file("m"));
    std::atomic<bool> reset{false};
    Health_manager manager(
        reader,
        std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), dir.file("s"), true), reset,
        true, builder::build_application);
    nx::testing::Log_capture log;
    const std::vector<std::function<void()>> tasks{[&] { manager.update_instance_state(); }};
    const auto end = Clock::now() + 3s;
    bool refreshing_at_end = false;
    const std::function<bool()> stop = [&] {
        if (Clock::now() < end && !reset.load()) {
            return false;
        }
        refreshing_at_end = !reset.load();
        return true;
    };
    auto shared = std::make_shared<Recording_wrapper::Shared>();
    auto handler = std::make_unique<watchdog::Watchdog_handler>(
        std::make_unique<watchdog::Kernel_watchdog>("/dev/fake", std::make_unique<Recording_wrapper>(shared)), 100,
        false);
    // The daemon's own connection to the execution manager (no factory).
    run_health_manager_main_loop(manager, tasks, stop, 100, reset, std::move(handler), 1000, {}, false);
    ::unsetenv(exec::socket_dir_variable);
    EXPECT_TRUE(refreshing_at_end) << "the refresh stopped";
    EXPECT_GE(stalling.subscriptions(), 3U) << "the stalled connection was not dropped and made again";
    EXPECT_TRUE(log.contains_text("Connection to EM lost (Timed out when waiting for the rest of a notification)"));
    std::lock_guard lock(shared->mutex);
    EXPECT_GT(shared->keepalives.size(), 15U);
    for (std::size_t i = 1; i < shared->keepalives.size(); ++i) {
        EXPECT_LT(shared->keepalives[i] - shared->keepalives[i - 1], 300ms) << "refresh " << i;
    }
}

// A client that is neither root, healthd's user nor in the socket group is
// closed at once, even when the socket file lets it connect.
TEST(Health_manager, RefusesPeersOutsideTheSocketGroup)
{
    nx::testing::Temp_dir dir;
    ::chmod(dir.path().c_str(), 0755);
    std::filesystem::create_directories(dir.file("m"));
    nx::testing::write_file(dir.file("m/a.json"), app_manifest("A"));
    Directory_reader reader(dir.file("m"));
    std::atomic<bool> reset{false};
    const std::string path = dir.file("s");
    Health_manager manager(
        reader, std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), path, true), reset,
        true, builder::build_application, Peer_policy{::getegid()});
    ::chmod(path.c_str(), 0666);
    std::vector<int> sockets;
    std::atomic<bool> running{true};
    std::thread cycles([&] {
        while (running) {
            manager.accept_connections(sockets);
            std::this_thread::sleep_for(10ms);
        }
    });
    const int outcome = nx::testing::run_as_nobody([&] {
        const int fd = connect_to(path);
        pollfd entry{fd, POLLIN, 0};
        char byte = 0;
        // Refused: the connection ends without a byte.
        return ::poll(&entry, 1, 10000) == 1 && ::recv(fd, &byte, 1, 0) == 0;
    });
    const int own = connect_to(path);
    std::this_thread::sleep_for(300ms); // a few accept rounds
    running = false;
    cycles.join();
    if (outcome == 2) {
        NX_SKIP_MISSING("root, to drop privileges");
    }
    EXPECT_EQ(outcome, 0) << "the other user's connection was kept";
    EXPECT_EQ(sockets.size(), 1U) << "our own connection was refused";
    ::close(own);
}

// Membership by a supplementary group counts however many groups the peer
// has: 100 here, more than a first guess of the list's size.
TEST(Health_manager, AcceptsASocketGroupMemberWithManyGroups)
{
    nx::testing::Temp_dir dir;
    ::chmod(dir.path().c_str(), 0755);
    std::filesystem::create_directories(dir.file("m"));
    nx::testing::write_file(dir.file("m/a.json"), app_manifest("A"));
    Directory_reader reader(dir.file("m"));
    std::atomic<bool> reset{false};
    const std::string path = dir.file("s");
    std::vector<gid_t> groups;
    for (gid_t gid = 50000; gid < 50100; ++gid) {
        groups.push_back(gid);
    }
    Health_manager manager(
        reader, std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), path, true), reset,
        true, builder::build_application, Peer_policy{groups.back()});
    ::chmod(path.c_str(), 0666);
    std::vector<int> sockets;
    std::atomic<bool> running{true};
    std::thread cycles([&] {
        while (running) {
            manager.accept_connections(sockets);
            std::this_thread::sleep_for(10ms);
        }
    });
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(2);
        }
        const int fd = connect_to(path);
        pollfd entry{fd, POLLIN, 0};
        // Kept: no end of stream within a second.
        ::_exit(::poll(&entry, 1, 1000) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    running = false;
    cycles.join();
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        NX_SKIP_MISSING("root, to drop privileges");
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the member with many groups was refused";
}

// A connection whose subscription fails is not kept: the next attempt
// connects and subscribes, instead of healthd staying connected but deaf.
TEST(Main_loop, AFailedSubscriptionIsRetriedWithANewConnection)
{
    nx::testing::Temp_dir dir;
    std::filesystem::create_directories(dir.file("m"));
    Directory_reader reader(dir.file("m"));
    std::atomic<bool> reset{false};
    Health_manager manager(
        reader, std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), dir.file("s"), true),
        reset, true, builder::build_application);
    std::atomic<int> attempts{0};
    auto subscriptions = std::make_shared<std::atomic<int>>(0);
    const auto factory = [&] {
        auto scripted = std::make_unique<Scripted_execution_manager>();
        scripted->fail_subscription = ++attempts == 1;
        scripted->subscriptions = subscriptions;
        return std::unique_ptr<exec::Execution_manager_interface>(std::move(scripted));
    };
    const auto end = Clock::now() + 10s;
    const std::function<bool()> stop = [&] { return manager.has_execution_manager() || Clock::now() >= end; };
    run_health_manager_main_loop(manager, {}, stop, 100, reset,
                                 std::make_unique<watchdog::Watchdog_handler>(
                                     std::make_unique<watchdog::Watchdog_placeholder>(), 30, false),
                                 5000, factory, false);
    EXPECT_TRUE(manager.has_execution_manager());
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(*subscriptions, 1) << "the connection kept never subscribed";
}

TEST(Main_loop, WithoutExecutionManagerTheRefreshStops)
{
    nx::testing::Temp_dir dir;
    std::filesystem::create_directories(dir.file("m"));
    Directory_reader reader(dir.file("m"));
    std::atomic<bool> reset{false};
    Health_manager manager(
        reader, std::make_unique<ipc::Socket_handler>(std::make_unique<ipc::Socket_wrapper>(), dir.file("s"), true),
        reset, true, builder::build_application);
    nx::testing::Log_capture log;
    int attempts = 0;
    const auto refused = [&]() -> std::unique_ptr<exec::Execution_manager_interface> {
        ++attempts;
        throw std::system_error(ECONNREFUSED, std::system_category());
    };
    const auto end = Clock::now() + 1s;
    const std::function<bool()> stop = [&] { return Clock::now() >= end; };
    const std::vector<std::function<void()>> tasks{[&] { manager.evaluate_applications(); }};
    run_health_manager_main_loop(manager, tasks, stop, 100, reset,
                                 std::make_unique<watchdog::Watchdog_handler>(
                                     std::make_unique<watchdog::Watchdog_placeholder>(), 30, false),
                                 200, refused, false);
    EXPECT_TRUE(reset);
    EXPECT_GT(attempts, 5);
    EXPECT_EQ(log.count("EM connection timed out, PHM not functional. Initiating restart with watchdog."), 1U);
    const auto records = log.texts();
    const auto timed_out = std::find_if(records.begin(), records.end(), [](const std::string& text) {
        return text.find("EM connection timed out") != std::string::npos;
    });
    const auto stopped = std::find_if(records.begin(), records.end(), [](const std::string& text) {
        return text.find("Stopped refreshing the watchdog!") != std::string::npos;
    });
    EXPECT_TRUE(timed_out < stopped && stopped != records.end());
    EXPECT_EQ(log.count("No heartbeat"), 0U) << "stopped for the time-out, not for missing heartbeats";
}

} // namespace
} // namespace ara::phm
