// A server whose last handle goes on one of its own threads: in a handler
// (of a detached and of an attached run), in a state observer on the run
// thread, in a subscription observer on the event thread and in one the
// stop task's thread calls, and with exit() called in a handler. The thread
// that lets it go goes on, the server ends and gives all its memory back,
// and no observer is told anything after.

#include "ara/rest/server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../base/ogm/counting_allocator.h"
#include "ara/rest/config/configuration_manager.h"
#include "nx/testing/child_process.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/late_calls.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "server/test/raw_http.h"

#ifndef NX_WS_PEER
#error "NX_WS_PEER: the path of the websocket peer script is a build setting"
#endif

// Named, not anonymous: the test program is built as one unit.
namespace ara::rest::server_release_test {

using namespace std::chrono_literals;

enum class Where {
    handler,
    attached_handler,
    running_observer,
    subscription_observer,
    stop_observer,
};

struct Case {
    Where where;
    const char* name;
};

const Case cases[] = {
    {Where::handler, "handler"},
    {Where::attached_handler, "attached_handler"},
    {Where::running_observer, "running_observer"},
    {Where::subscription_observer, "subscription_observer"},
    {Where::stop_observer, "stop_observer"},
};

std::string instance_file(const nx::testing::Temp_dir& dir, const std::string& id)
{
    return dir.write(id + ".json", R"([{"id":")" + id +
                                       R"(","event_loop_interval":20,"bindings":[{"host":"127.0.0.1",)"
                                       R"("use_dynamic_port":true,"dynamic_port_min":40000,"dynamic_port_max":60000}]}])");
}

std::uint16_t port_of(const std::string& id)
{
    return config::ConfigurationManagerType<config::Configuration>::Instance().Get(id).GetBindings().at(0).GetPort();
}

// Whether a socket of this process listens on `port`: a child started
// meanwhile may hold one too, so connecting tells nothing.
bool listens_here(std::uint16_t port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        int listening = 0;
        socklen_t length = sizeof listening;
        sockaddr_storage address{};
        socklen_t address_length = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_length) == 0 &&
            address.ss_family == AF_INET && ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port) == port) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<nx::testing::Child_process> subscriber(std::uint16_t port)
{
    auto peer = std::make_unique<nx::testing::Child_process>(
        std::vector<std::string>{"/usr/bin/python3", NX_WS_PEER, std::to_string(port)});
    if (!peer->wait_for_output("ready\n")) {
        return nullptr;
    }
    peer->write(R"(send {"event":"/a","type":"subscribe"})" "\nrecv 1\n");
    return peer;
}

// The case's text: "" when all went well.
std::string let_go_on_its_own_thread(const Case& c, const std::string& file, const std::string& id)
{
    // Outlasts the server, which gives its memory back once it has ended.
    ogm::testing::Counting_allocator memory;
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    bool stop_returned = false;
    int told_after = 0;
    std::optional<Server> holder;
    // On the thread of the server the case names; it goes on after.
    const auto release = [&] {
        holder.reset();
        std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    };
    const auto told = [&] {
        std::lock_guard guard(lock);
        told_after += released ? 1 : 0;
    };
    const bool in_handler = c.where == Where::handler || c.where == Where::attached_handler;
    holder.emplace(id, file,
                   [&, in_handler](const ServerRequest&, ServerReply& reply) {
                       reply.Send(std::string("hello"));
                       if (in_handler) {
                           release();
                       }
                   },
                   &memory);
    holder->ObserveState([&](Server::State state) {
        told();
        if (c.where == Where::running_observer && state == Server::State::Running) {
            release();
        }
    });
    holder->ObserveError([&](std::error_code) { told(); });
    holder->ObserveSubscriptions(
        [&](ServerEvent) {
            if (c.where == Where::subscription_observer) {
                release();
            }
        },
        [&](ServerEvent& event, SubscriptionState state) {
            if (c.where == Where::stop_observer && state == SubscriptionState::kInvalid) {
                // Once the stop's caller is done with the handle.
                if (nx::testing::wait_until(lock, changed, [&] { return stop_returned; })) {
                    release();
                }
                return;
            }
            event.SetSubscriptionState(state);
        });
    const std::uint16_t port = port_of(id);
    std::unique_ptr<nx::testing::Child_process> peer;
    std::future<void> stopping;
    if (c.where == Where::attached_handler) {
        // Asks until the run serves; its handler lets the server go.
        std::jthread client([&] {
            nx::testing::eventually([&] {
                try {
                    test::get(port, "/", "127.0.0.1");
                    return true;
                } catch (const std::exception&) {
                    std::lock_guard guard(lock);
                    return released;
                }
            });
        });
        // Returns once the run has ended: the handle is gone by then.
        static_cast<void>(holder->Start(StartupPolicy::kAttached));
    } else {
        static_cast<void>(holder->Start(StartupPolicy::kDetached));
    }
    switch (c.where) {
    case Where::handler:
        try {
            test::get(port, "/", "127.0.0.1");
        } catch (const std::exception&) {
            // The forced stop that follows may cut the reply.
        }
        break;
    case Where::subscription_observer:
        peer = subscriber(port);
        break;
    case Where::stop_observer:
        peer = subscriber(port);
        if (!peer || !peer->wait_for_output(R"("status":"ok")")) {
            return "the subscription was not accepted";
        }
        stopping = holder->Stop(ShutdownPolicy::kForced);
        {
            std::lock_guard guard(lock);
            stop_returned = true;
        }
        changed.notify_all();
        break;
    case Where::attached_handler:
    case Where::running_observer:
        break;
    }
    if (!nx::testing::wait_until(lock, changed, [&] { return released; })) {
        return "the thread that let the server go did not go on";
    }
    if (stopping.valid() && stopping.wait_for(30s) != std::future_status::ready) {
        return "the stop under way never ended";
    }
    if (!nx::testing::eventually([&] { return memory.outstanding() == 0; })) {
        return "the server never ended: " + std::to_string(memory.outstanding()) + " blocks of it are still held";
    }
    if (listens_here(port)) {
        return "the server still listens";
    }
    if (peer) {
        peer->write("quit\n");
        peer->wait_for_exit();
    }
    std::lock_guard guard(lock);
    if (told_after != 0) {
        return std::to_string(told_after) + " observer calls after the last handle went";
    }
    return "";
}

class ServerRelease : public ::testing::TestWithParam<Case> {
protected:
    nx::testing::Temp_dir m_dir{"restsrv_release_"};
};

TEST_P(ServerRelease, TheLastHandleLetGoOnAThreadOfTheServer)
{
    const Case& c = GetParam();
    const std::string id = std::string("srv_release_") + c.name;
    const std::string file = instance_file(m_dir, id);
    // Fresh: a server that waits for the thread it runs on hangs only that run.
    EXPECT_EQ(nx::testing::run_in_fresh_process([&] { return let_go_on_its_own_thread(c, file, id); }, 90s), "");
}

INSTANTIATE_TEST_SUITE_P(Where, ServerRelease, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Run by ExitInAHandlerEndsTheProcess in a process of its own: exit() on the
// run thread destroys this server, of static storage, there.
TEST(ServerReleaseAtExit, DISABLED_ExitInAHandler)
{
    static nx::testing::Temp_dir dir{"restsrv_release_exit_"};
    static std::optional<Server> server;
    server.emplace("srv_release_exit", instance_file(dir, "srv_release_exit"),
                   [](const ServerRequest&, ServerReply&) { std::exit(0); });
    server->Start(StartupPolicy::kDetached);
    try {
        test::get(port_of("srv_release_exit"), "/", "127.0.0.1");
    } catch (const std::exception&) {
        // The process is ending under the request.
    }
    // exit() on the run thread ends the process; this only bounds one that
    // never ends (run_exiting_case stops waiting for it sooner).
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock guard(lock);
    never.wait_for(guard, 60s, [] { return false; });
    std::_Exit(3);
}

TEST(ServerReleaseAtExit, ExitInAHandlerEndsTheProcess)
{
    EXPECT_EQ(nx::testing::run_exiting_case("ServerReleaseAtExit.DISABLED_ExitInAHandler"), "");
}

} // namespace ara::rest::server_release_test
