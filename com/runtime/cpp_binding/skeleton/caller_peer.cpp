// Test-only program: one application process in daemon mode that provides a
// service through the bare binding API (port and method dispatcher), or uses
// it, driven line by line through stdin/stdout. The provider answers who
// called and says when a consumer's connection ended. Not installed.
//
//   comrt_caller_peer provider <daemon socket path>
//   comrt_caller_peer consumer <daemon socket path>
//
// Provider commands: "self" (a consumer inside the provider calls "who"),
// "release" (answers the held calls). Consumer commands: "who", "hold".
// Callers are written "uid U pid P connection N".

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nx/com/runtime/payload.h"
#include "oz/com/connector/caller.h"
#include "oz/com/connector/client.h"
#include "oz/com/connector/service_dispatcher.h"
#include "oz/com/connector/service_dispatcher_factory.h"
#include "oz/com/connector/service_finder.h"
#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"
#include "oz/com/cpp_binding/skeleton/method_processor.h"
#include "oz/com/cpp_binding/skeleton/pport.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/com/runtime/thread_pool_factory.h"

namespace {

using nx::com::runtime::Serialized_payload;
using oz::com::connector::Caller;
using oz::com::runtime::Component_singleton;
namespace skeleton = oz::com::cpp_binding::skeleton;

// Limits each single wait, not a whole command: a call waits once for its handle and once for its
// answer, so it can take up to 60 seconds.
constexpr auto wait_limit = std::chrono::seconds(30);
constexpr const char* service = "caller_peer";
constexpr std::uint16_t method_who = 0;
constexpr std::uint16_t method_hold = 1;

// Keeps lines whole when several threads write at once.
std::mutex output_mutex;

// Lines come from the main thread and from the runtime's threads.
void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(output_mutex);
    // The flush lets the process that reads the pipe see each line at once.
    std::cout << line << std::endl;
}

oz::com::connector::Service_interface_description description()
{
    oz::com::connector::Service_interface_description result;
    // One above method_hold, the highest id in use; a further method needs a higher bound.
    // Provider and consumer both take their description from here.
    result.method_id_bound = 2;
    return result;
}

std::string text_of(const Caller* caller)
{
    // Without a caller the answer is still a text, so the reply can be sent.
    if (caller == nullptr) {
        return "nobody";
    }
    // User and process id are read only for a posix identity; another kind is written as its
    // number with the connection.
    if (caller->identity.kind != oz::com::Identity::Kind::posix) {
        return "kind " + std::to_string(static_cast<int>(caller->identity.kind)) + " connection " +
            std::to_string(caller->connection);
    }
    return "uid " + std::to_string(caller->identity.posix.user_id) + " pid " +
        std::to_string(caller->identity.posix.process_id) + " connection " + std::to_string(caller->connection);
}

Serialized_payload payload_of(const std::string& text)
{
    // The view takes over the shared buffer, so the text passed in may go away after the return.
    auto buffer = std::make_shared<nx::com::runtime::Payload_buffer>(text.begin(), text.end());
    return Serialized_payload{0, nx::com::runtime::Payload_view(std::move(buffer))};
}

std::string text_of(const Serialized_payload& payload)
{
    return std::string(payload.payload.begin, payload.payload.end);
}

// Calls held until the test releases them.
class Held_calls {
public:
    // Blocks the calling thread until release(), or until the wait limit, so a forgotten release
    // cannot block it for good. The caller is not told which of the two ended the wait.
    void hold()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, wait_limit, [this] { return m_released; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag is not set back: after the first release, later calls to hold() return at once.
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released{false};
};

// A consumer of the service in this process, through the connector.
class Consumer final : public oz::com::connector::Client {
public:
    ~Consumer() override
    {
        // The dispatcher was given this object for its callbacks, so it is stopped before the
        // members they use are destroyed. It is null if no provider was found.
        if (m_dispatcher) {
            m_dispatcher->stop().wait_for(wait_limit);
        }
    }

    // Finds the instance, starts a dispatcher on it and waits until the service is seen as
    // offered. It returns false if any of the three does not happen in time.
    bool connect()
    {
        std::vector<nx::com::runtime::Service_handle> found;
        // Each one-shot find waits a while; the provider may still register.
        for (int attempt = 0; attempt < 300 && found.empty(); ++attempt) {
            found = Component_singleton::get_service_finder()->find_service(service, "1");
        }
        if (found.empty()) {
            return false;
        }
        m_dispatcher = Component_singleton::get_service_dispatcher_factory()->create_service_dispatcher(
            *this, found.front(), {0}, description());
        if (m_dispatcher->start().wait_for(wait_limit) != std::future_status::ready) {
            return false;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        // The offer may be reported before this wait begins; the flag remembers it, so the
        // notification is not missed.
        return m_changed.wait_for(lock, wait_limit, [this] { return m_offered; });
    }

    // The answer's text, or none within the wait limit.
    std::optional<std::string> call(std::uint16_t method)
    {
        // Shared with the callback, so an answer that comes after this function has given up still
        // finds its promise.
        auto answer = std::make_shared<std::promise<std::string>>();
        auto answered = answer->get_future();
        // The reply code is ignored, and the payload counts as the answer whatever the code is.
        auto call = m_dispatcher->call_method(
            method, payload_of("?"), [answer](std::uint8_t, Serialized_payload p) { answer->set_value(text_of(p)); });
        if (call.wait_for(wait_limit) != std::future_status::ready) {
            return std::nullopt;
        }
        // Kept until answered: letting go of it withdraws the call.
        const auto handle = call.get();
        if (answered.wait_for(wait_limit) != std::future_status::ready) {
            return std::nullopt;
        }
        return answered.get();
    }

    void service_state_changed(nx::com::runtime::Client::Service_state state, std::uint32_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag follows the service both ways and is false again when the offer ends.
        m_offered = state == nx::com::runtime::Client::Service_state::offered;
        m_changed.notify_all();
    }
    void event_state_changed(std::uint16_t, nx::com::runtime::Event_state) override {}
    void event_updated(std::uint16_t, Serialized_payload, bool) override {}

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_offered{false};
    std::shared_ptr<oz::com::connector::Service_dispatcher> m_dispatcher;
};

int run_provider()
{
    skeleton::Pport port(service, "1", description());
    auto& pool = Component_singleton::get_thread_pool_factory()->get_thread_pool(1);
    auto dispatcher = std::make_shared<skeleton::Method_dispatcher>(
        port, skeleton::make_method_processor(oz::com::cpp_binding::Method_call_processing_mode::event, pool));
    Held_calls held;
    // Set before start(), like the methods below, so no call or ended connection is served without
    // its handler.
    dispatcher->set_consumer_end_handler([](const Caller& caller) { say("ended " + text_of(&caller)); });
    dispatcher->register_method(method_who,
                                [](std::uint16_t, skeleton::Method_dispatcher::Reply reply, Serialized_payload) {
                                    // The caller is asked for inside the handler, while its call
                                    // is being served.
                                    reply(0, payload_of(text_of(oz::com::connector::current_caller())));
                                });
    dispatcher->register_method(method_hold,
                                [&held](std::uint16_t, skeleton::Method_dispatcher::Reply reply, Serialized_payload) {
                                    // The text is made before the wait, so the lines before and
                                    // after it and the reply name the caller the same way, even if
                                    // its process has ended meanwhile.
                                    const auto who = text_of(oz::com::connector::current_caller());
                                    say("holding " + who);
                                    held.hold();
                                    say("released " + who);
                                    reply(0, payload_of(who));
                                });
    dispatcher->start();
    port.start_offer();
    say("offered");
    std::optional<Consumer> inside;
    std::string command;
    // Commands are read word by word, and the end of input ends the program. Unknown words are
    // skipped without an answer.
    while (std::cin >> command) {
        if (command == "self") {
            if (!inside) {
                inside.emplace();
                if (!inside->connect()) {
                    say("self not connected");
                    continue;
                }
            }
            const auto answer = inside->call(method_who);
            say(answer ? "self " + *answer : "self never answered");
        } else if (command == "release") {
            held.release();
        }
    }
    // Calls still held are let go first, so that their handlers can finish before the dispatcher
    // is stopped.
    held.release();
    // The consumer inside goes while the service is still offered, so its dispatcher stops against
    // a live provider.
    inside.reset();
    port.stop_offer();
    // Stopped before the return, because the hold handler refers to the local held object.
    dispatcher->stop();
    return 0;
}

int run_consumer()
{
    // Declared before the future of the held call. That future comes from std::async and its
    // destructor waits for the task, so the task is done with the consumer before it is destroyed.
    Consumer consumer;
    if (!consumer.connect()) {
        say("not connected");
        return 1;
    }
    say("connected");
    // Holds the future of the last "hold" so that the loop can read on. A second "hold" replaces
    // it, and letting go of the first future waits for its task. The end of input with a call
    // outstanding waits in the same way.
    std::optional<std::future<void>> holding;
    std::string command;
    while (std::cin >> command) {
        if (command == "who") {
            const auto answer = consumer.call(method_who);
            say(answer ? "who " + *answer : "who never answered");
        } else if (command == "hold") {
            // Its answer never comes: the test ends this process meanwhile.
            holding = std::async(std::launch::async, [&consumer] { (void)consumer.call(method_hold); });
            say("hold sent");
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s provider|consumer <daemon socket path>\n", argv[0]);
        // Wrong usage ends with 2, a failed connection or an exception with 1, so the starting
        // process can tell them apart.
        return 2;
    }
    const std::string role = argv[1];
    if (role != "provider" && role != "consumer") {
        std::fprintf(stderr, "%s: the role is provider or consumer\n", argv[0]);
        return 2;
    }
    try {
        // The role functions reach the runtime through static getters, so it has to exist before
        // they are called. Declared here, it also outlives all their locals.
        Component_singleton runtime(argv[2], false);
        return role == "provider" ? run_provider() : run_consumer();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "peer: %s\n", failure.what());
        return 1;
    }
}
